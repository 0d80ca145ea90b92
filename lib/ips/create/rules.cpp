/*
 * Answers what the flat layer cost at positions already passed, and opens runs underneath in the
 * planner's slots. flatcost asks stretchcost and then earliercost, unset meaning no cost to be
 * had; openslot builds on flatcost, so q's flat cost must be settled first.
 */
#include <algorithm>

#include "rules.h"

/* ---- Rings of costs and literal starts ---- */

uint32_t planner::stretchcost(uint32_t q)
{
	if (kept.stretches.empty())
		return unset;
	const stretch &last = kept.stretches.back(); /* most often the one */
	if (last.from < q && q <= last.to)
		return last.cost;
	auto s = std::lower_bound(kept.stretches.begin() + static_cast<long>(now.recent),
	                          kept.stretches.end(), q,
	                          [](const stretch &t, uint32_t p) { return t.to < p; });
	return s != kept.stretches.end() && s->from < q ? s->cost : unset;
}

/* An evaluated position's flat cost before the last segment, or unset. The
 * first segment begins at 0, so one holds q. */
uint32_t planner::earliercost(uint32_t q)
{
	size_t g = static_cast<size_t>(
	        std::upper_bound(kept.segments.begin(), kept.segments.end(), q,
	                         [](uint32_t p, const segment &t) { return p < t.first; }) -
	        kept.segments.begin() - 1);
	const segment &s = kept.segments[g];
	size_t i = s.index + (q - s.first);
	// The ring holds the last 65536 evaluated costs: with 70000 steps kept, index 4464 is the
	// oldest not yet overwritten.
	if (q > lastin(g) || kept.steps.size - i > ringsize)
		return unset;
	return now.flatcosts[i & (ringsize - 1)];
}

/* ---- Runs underneath: opened, stepped, dropped ---- */

void planner::openslot(uint32_t q)
{
	uint32_t c = flatcost(q) + runcost;
	unsigned char value = w.byteat(q);
	int spare = -1;
	for (int k = 0; k < slots; k++) {
		slot &u = now.under[k];
		if (islive(k) && u.value == value) {
			// The life goes on, its last step rewritten in place; so the slot's step into q must
			// already be kept.
			if (c < u.ring.cost(q)) {
				u.ring.cost(q) = c;
				u.from[q & (ringsize - 1)] = q;
				kept.slotsteps[k][kept.slotsteps[k].size - 1] = stepopen;
			}
			return;
		}
		if (!islive(k))
			spare = k;
	}
	if (spare < 0) {
		for (int k = 0; k < slots; k++)
			if (spare < 0 || now.under[k].ring.cost(q) > now.under[spare].ring.cost(q))
				spare = k;
		// The costliest slot yields only to a cheaper run: at costs 40, 52, 47 and 45, c = 50
		// takes the second, c = 52 none.
		if (now.under[spare].ring.cost(q) <= c)
			return;
	}
	slot &u = now.under[spare];
	now.live |= 1u << spare;
	u.value = value;
	u.start = u.seen = q;
	u.gain = static_cast<size_t>(
	        std::lower_bound(gains[value].begin(), gains[value].end(), q,
	                         [](const gainstretch &g, uint32_t p) { return g.to <= p; }) -
	        gains[value].begin());
	// Literal starts of the slot's former run carry costs that do not hold over this one.
	u.ring.starts.head = u.ring.starts.tail = 0;
	u.ring.cost(q) = c;
	u.from[q & (ringsize - 1)] = q;
	// Taken before the push, so that the life's index is that of its stepopen.
	kept.lives[spare].push_back({q, static_cast<uint32_t>(kept.slotsteps[spare].size), value});
	kept.slotsteps[spare].push_back(stepopen);
	now.stepskept++;
}

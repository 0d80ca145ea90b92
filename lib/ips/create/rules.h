/* What the planner's files share: the rules of the format, the kept steps,
 * the rings of costs and the runs underneath. Inline here, as they were when
 * the planner was one file: the steps forward are fast only with them
 * inlined. The rest of them is in rules.cpp. */
#ifndef ORVANE_LIB_CREATE_RULES_H
#define ORVANE_LIB_CREATE_RULES_H

#include <algorithm>
#include <vector>

#include "plan.h"

/* ---- Rules of the format ---- */

/* The one rule for where records may start, and what follows from it. */
static inline bool canstart(uint32_t p)
{
	return p <= laststart && p != eofstart;
}

/* The earliest start, from floor on, of a run that ends at q. */
static inline uint32_t runstart(uint32_t q, uint32_t alike, uint32_t floor)
{
	uint32_t p = std::max(q - std::min<uint32_t>(q - alike, maxrun), floor);
	if (p <= laststart && !canstart(p))
		p++;
	return p;
}

/* Where the record after a full piece of a run underneath from o starts; o
 * itself when there is no room for one. */
static inline uint32_t nextpiece(uint32_t o)
{
	uint32_t n = std::min<uint32_t>(o + maxrun, laststart);
	if (!canstart(n))
		n--;
	return n;
}

/* A run underneath longer than a record can hold goes on as a new record. */
static inline bool split(uint32_t q, uint32_t &c, uint32_t &o)
{
	while (q - o > maxrun) {
		uint32_t n = nextpiece(o);
		if (n == o)
			return false;
		o = n;
		c += runcost;
	}
	return true;
}

/* The lowest slot of a set of them, which is not empty. */
static inline int lowest(unsigned set)
{
	static_assert(slots == 4, "a set of slots is 4 bits");
	static constexpr unsigned char first[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
	return first[set & 15];
}

/* ---- Kept steps ---- */

/* A literal from start into q, as the step kept for q. */
static inline unsigned char keepliteral(std::vector<longliteral> &longs, uint32_t q, uint32_t start)
{
	if (q - start <= shortliteral)
		return static_cast<unsigned char>(q - start);
	if (longs.empty() || longs.back().start != start)
		longs.push_back({q, start});
	return steplong;
}

/* The length of the literal kept as the step how into q. */
static inline uint32_t literallength(const std::vector<longliteral> &longs, uint32_t q,
                                     unsigned char how)
{
	if (how <= shortliteral)
		return how;
	return q - (std::upper_bound(longs.begin(), longs.end(), q,
	                             [](uint32_t p, const longliteral &l) { return p < l.from; }) -
	            1)
	                   ->start;
}

/* ---- Rings of costs and literal starts ---- */

/* A literal start p at cost c. */
static inline void pushstart(startring &r, uint32_t p, uint32_t c)
{
	if (!canstart(p) || c == unset)
		return;
	int32_t key = static_cast<int32_t>(int64_t(c) - p);
	size_t t = r.tail;
	while (t > r.head && r.key[(t - 1) & (ringsize - 1)] >= key)
		t--;
	r.key[t & (ringsize - 1)] = key;
	r.positions[t & (ringsize - 1)] = p;
	r.tail = t + 1;
}

/* The cost of a literal into q from the best start kept: cost[p] + 5 +
 * (q - p), from the cost[p] - p kept with it. */
static inline uint32_t bestliteral(const startring &r, uint32_t q)
{
	return static_cast<uint32_t>(r.key[r.head & (ringsize - 1)] + int64_t(q)) + literalcost;
}

static inline void expire(startring &r, uint32_t q)
{
	size_t h = r.head;
	while (r.tail > h && r.positions[h & (ringsize - 1)] + maxliteral < q)
		h++;
	r.head = h;
}

/* The last position evaluated in segment g. */
inline uint32_t planner::lastin(size_t g)
{
	const segment &s = kept.segments[g];
	size_t next = g + 1 < kept.segments.size() ? kept.segments[g + 1].index : kept.steps.size;
	return s.first + static_cast<uint32_t>(next - s.index) - 1;
}

/* A flat cost: an evaluated position's from the ring, where costs are kept
 * in the order evaluated (so that changes far apart share its cache lines),
 * else its stretch's. */
inline uint32_t planner::flatcost(uint32_t q)
{
	if (q == now.lastevaluated)
		return now.lastcost;
	if (q - now.segmentfirst < now.lastevaluated - now.segmentfirst)
		return now.flatcosts[(q + now.segmentshift) & (ringsize - 1)];
	uint32_t c = stretchcost(q);
	return c != unset || q > now.lastevaluated ? c : earliercost(q);
}

/* ---- The next byte that must be written ---- */

/* The first required byte from p below horizon; horizon when there is none. */
inline uint32_t planner::nextrequired(uint32_t p, uint32_t horizon)
{
	if (now.next != unset && now.next >= p)
		return now.next;
	uint32_t from = std::max(p, now.clear);
	if (from >= horizon)
		return horizon;
	uint32_t found = w.findrequired(from, horizon);
	if (found >= horizon) {
		now.clear = horizon;
		return horizon;
	}
	return now.next = found;
}

/* ---- Runs underneath: opened, stepped, dropped ---- */

/* A run underneath may start at a byte that changes, where three alike
 * bytes begin: over unchanged bytes it would serve nothing. */
inline bool planner::canopen(uint32_t q)
{
	return q + 2 < w.modifiedsize && w.byteat(q + 1) == w.byteat(q) &&
	       w.byteat(q + 2) == w.byteat(q) && q < w.end && w.isrequired(q) && canstart(q) &&
	       now.stepskept < stepbudget;
}

/* Whether the run underneath of byte q is open at no more than cost and 8. */
inline bool planner::opened(uint32_t q, uint32_t cost)
{
	unsigned char value = w.byteat(q);
	for (unsigned l = now.live; l != 0; l &= l - 1) {
		const slot &u = now.under[lowest(l)];
		if (u.value == value)
			return u.ring.costs[q & (ringsize - 1)] <= cost + runcost;
	}
	return false;
}

#endif

#include <algorithm>
#include <memory>

#include "rules.h"

/*
 * The smallest set of records, as a shortest path over positions.
 *
 * Records come in two layers, written in this order: runs underneath, each
 * laid over a stretch where its byte shows through the gaps, and on top
 * records that do not overlap one another. cost[q] is the fewest patch
 * bytes that make every byte before q right, with records that end at or
 * before q; one cost is kept with no run underneath (the flat layer) and one
 * for each run underneath that is open (a few at once, in slots). The last
 * step into q is one of:
 *
 *	skip	byte q-1 need not be written (flat only): cost[q-1]
 *	show	byte q-1 is the byte of the run underneath (slot only): cost[q-1]
 *	literal	from p, q-p <= 50000 bytes: cost[p] + 5 + (q-p)
 *	run	from p, the bytes p..q-1 all alike, q-p <= 65535: cost[p] + 8
 *	close	(flat) the run underneath in slot k ends at q: its cost[q]
 *	open	(slot) a run underneath starts at q: flat cost[q] + 8, and 8
 *		more each time it passes 65535 bytes
 *
 * No record may start past 0xFFFFFF or at 0x454F46. Within a layer cost
 * never falls as q grows, so the best run starts as early as it can; the
 * best literal start is kept in a window of the starts whose cost[p] - p
 * rises from the first (the best) to the last. Only the
 * last 65536 costs are needed, so they live in rings (the flat layer's in
 * the order its positions were evaluated). A run underneath is opened only
 * at a byte that changes, where at least three alike bytes begin, and is
 * dropped when it can no longer pay for itself.
 *
 * Between changes the flat layer steps over the unchanged bytes at one
 * cost: only the positions it evaluates keep a cost, a step and their byte,
 * and the walk back from the end jumps the stretches stepped over. The steps
 * forward follow the reading of the files, so that only the last blocks
 * read are held; the walk back and the patch need only what was kept.
 *
 * Bytes from 0xFFFFFF + 50000 on are past every literal's reach, and only a
 * run that starts at or below 0xFFFFFF covers them. When some of them must
 * be written, runs stacked at 0xFFFFFF write them first, the longest first,
 * one for each stretch of alike bytes; the shortest, written last, leaves
 * its byte from 0xFFFFFF up, and the layers above make the rest right;
 * that plan goes on from the planner as it was on reaching 0xFFFFFF.
 */

/*
 * The terms of the code, in the model's words:
 *
 *	now		the layers as the steps forward leave them (plan.h)
 *	kept		what the walk back and the patch read, which only grows
 *	segment		positions evaluated one after another, with their steps
 *			and bytes; segments are what the steps forward keep
 *	stretch		positions stepped over between changes, at one cost
 *	recent		the first stretch that can still be looked back at
 *	clear		how far no required byte was found, so not sought again
 *	slot, life	a run underneath that is open, and one opening of a slot
 *			from its open to its drop
 *	saved		the layers as they were on reaching 0xFFFFFF, for the
 *			stacked plan
 */

/* ---- Back to 0xFFFFFF, for the stacked plan ---- */

void planner::save()
{
	if (saved.state == nullptr)
		saved.state.reset(new layers);
	keepbytes();
	*saved.state = now;
	saved.stretches = kept.stretches.size();
	saved.segments = kept.segments.size();
	saved.steps = kept.steps.size;
	saved.flatlong = kept.flatlong.size();
	for (int k = 0; k < slots; k++) {
		saved.slotsteps[k] = kept.slotsteps[k].size;
		saved.lives[k] = kept.lives[k].size();
		saved.slotlong[k] = kept.slotlong[k].size();
		saved.lastslotstep[k] = kept.slotsteps[k].size == 0
		                                ? 0
		                                : kept.slotsteps[k][kept.slotsteps[k].size - 1];
	}
}

/* Back to 0xFFFFFF as it was first reached, where a run underneath may open. */
void planner::restore()
{
	now = *saved.state;
	kept.stretches.resize(saved.stretches);
	kept.segments.resize(saved.segments);
	kept.steps.size = saved.steps;
	kept.flatlong.resize(saved.flatlong);
	kept.bytes.resize(saved.steps);
	for (int k = 0; k < slots; k++) {
		kept.slotsteps[k].size = saved.slotsteps[k];
		kept.lives[k].resize(saved.lives[k]);
		kept.slotlong[k].resize(saved.slotlong[k]);
		if (kept.slotsteps[k].size != 0)
			kept.slotsteps[k][kept.slotsteps[k].size - 1] = saved.lastslotstep[k];
	}
	now.next = unset;
	now.clear = 0;
	if (canopen(laststart))
		openslot(laststart);
	now.q = laststart + 1;
}

/* ---- Runs stacked at 0xFFFFFF, and the plan ---- */

/* Bytes past 0xFFFFFF are written by records that start at or below it.
 * From split on, runs stacked at 0xFFFFFF write them, the longest first,
 * one for each stretch of alike bytes; the shortest, written last, leaves
 * its byte from 0xFFFFFF up to split, and the layers make the rest right. */
void planner::stacktail(uint32_t split, std::vector<record> &tail)
{
	std::vector<uint32_t> ends;
	for (uint32_t x = split + 1; x < w.end; x++)
		if (w.byteat(x) != w.byteat(x - 1))
			ends.push_back(x);
	ends.push_back(w.end);
	for (size_t i = ends.size(); i-- > 0;)
		tail.push_back({laststart, ends[i] - laststart, true, w.byteat(ends[i] - 1)});
	w.requireunlike(split);
}

/* Where the stacked runs best begin: a run for each stretch from there on,
 * against a literal from 0xFFFFFF up to there (no further than 50000). */
uint32_t planner::stackfrom()
{
	uint32_t best = laststart, stretches = 1;
	uint64_t bestcost = UINT64_MAX;
	for (uint32_t x = w.end - 1; x >= laststart; x--) {
		bool starts = x == laststart || w.byteat(x) != w.byteat(x - 1);
		if (!starts)
			continue;
		uint64_t cost = uint64_t(runcost) * stretches +
		                (x > laststart ? literalcost + (x - laststart) : 0);
		if (x - laststart <= maxliteral && cost <= bestcost) {
			bestcost = cost;
			best = x;
		}
		if (x == laststart)
			break;
		stretches++;
	}
	return best;
}

/* The shortest path over the positions up to end; false when some byte
 * cannot be reached. */
bool planner::planlayers(std::vector<record> &underneath, std::vector<record> &top)
{
	if (w.end == 0)
		return true;
	stepupto(w.end);
	if (now.failed)
		return false;
	/* About one record for each segment when changes are sparse; a little
	 * more room saves copying them all for a few more. */
	top.reserve(kept.segments.size() + kept.segments.size() / 8 + 16);
	walkback(underneath, top);
	return true;
}

static size_t patchsize(const std::vector<record> &rs)
{
	size_t n = 0;
	for (const record &r : rs)
		n += r.run ? size_t(runcost) : size_t(literalcost) + r.length;
	return n;
}

/* Past 0xFFFFFF only records that start at or below it reach, and past
 * 0xFFFFFF + 50000 only runs: when bytes there must be written, the layers
 * alone are tried (they may fail), then runs stacked at 0xFFFFFF with the
 * layers below, and the smaller plan is kept. */
bool planner::finish(std::vector<record> &records)
{
	std::vector<record> underneath, top;
	saved.unneeded = w.end <= laststart + 1;
	now.allread = !now.started;
	bool layered = planlayers(underneath, top);
	if (w.end <= laststart + 1 || saved.state == nullptr) {
		if (!layered)
			return false;
	} else {
		std::vector<record> tail, u, t;
		stacktail(stackfrom(), tail);
		restore();
		planlayers(u, t);
		if (!layered || patchsize(tail) + patchsize(u) + patchsize(t) <
		                        patchsize(underneath) + patchsize(top)) {
			records = tail;
			underneath = u;
			top = t;
		}
	}
	/* The walk back found them last first. */
	std::reverse(underneath.begin(), underneath.end());
	std::reverse(top.begin(), top.end());
	if (records.empty() && underneath.empty()) {
		records.swap(top); /* most often, and then without a copy */
		return true;
	}
	records.insert(records.end(), underneath.begin(), underneath.end());
	records.insert(records.end(), top.begin(), top.end());
	return true;
}

/*
 * The actions, by a shortest path over the target's positions.
 *
 * The model. A patch is any list of BPS actions that writes the target: a
 * source read of any length where the source has the target's bytes at the
 * same positions; a target read of any length; a source copy from any
 * position of the source, and a target copy from any position before the
 * one it writes, for as long as the bytes copied are the target's (a target
 * copy may overlap what it writes). Its cost is its bytes, counted exactly:
 * each action's number, which grows with its length (one byte to 32 bytes,
 * two to 4128, ...), a target read's bytes, and a copy's move from where the
 * last copy of its kind left its cursor, one to ten bytes by its distance.
 *
 * The parse. Positions are stepped through in order. At each, the parse
 * keeps ways to arrive there between two actions (arrivals: the cost and both
 * cursors), and actions under way (pending: each in a lane, the actions of
 * one kind along one offset between source or target and the position, for
 * as long as its bytes match). Each step closes every pending action into an
 * arrival, starts an action in every lane from every arrival, and extends
 * every action over the next byte.
 *
 * Exhaustively: up to 256 bytes of source and target together
 * (exhaustivelimit), every matching position is a lane, and the only ways
 * dropped are those another makes needless: an arrival when another costs
 * no more than it once each cursor that differs is allowed the most a move
 * can cost beyond one byte (only the next copy of each kind feels a cursor);
 * a pending action, when another in its lane costs no more than it once also
 * allowed the growth its number may still have. So that no pair takes long,
 * at most 32 arrivals and 16 pending actions a lane are kept, the cheapest;
 * when neither bound is reached, the patch is the smallest BPS patch of the
 * pair there is. The tests hold it to an exhaustive search over every list
 * of actions on small pairs (deltacreate_test.cpp, bpsoracle.h).
 *
 * Above that the files can be large, and the parse is the same over fewer
 * ways: one arrival (the cheapest; those of the last 32 positions are kept),
 * one pending action a lane (the cheapest), at most 16 lanes of copies (a
 * new one takes the place of the dearest, when starting in it could cost
 * less), and candidates only where they can be had cheaply. First the gaps
 * are found: where the target is not the source's bytes at the same
 * positions for 16 bytes or more; the rest is source reads, which need no
 * search. The candidates: each step, a source read and a run (a target copy
 * of the byte before); where a lane has just ended, for 8 steps, the
 * cursors' own positions and the offsets last used; and in a gap, where no
 * lane runs 16 bytes on, the index (match.cpp), less often where it keeps
 * finding nothing; where the gaps hold less than 1/64 of the target (a few
 * changes), not in gaps shorter than 8 bytes. A copy the index finds begins
 * as far back as its bytes match, up to 31 positions (every window of a run
 * hashes alike, so a copy that a run begins is found where the run ends),
 * from the arrival kept for the position it begins at, when that costs less.
 * When the cheapest action under way is in a lane that runs 6 bytes on, the
 * parse jumps with it and those within 2 bytes of it to where the first of
 * their lanes ends, and drops the rest; on pairs past a quarter of a budget
 * (orvane_bps_create_bounded), those of them that end within 6 bytes are
 * dropped too, rather than holding the jump back. Where the index's buckets
 * are crowded with stretches that match (12 of a probe's 16 on average:
 * text, where a few bytes recur everywhere and the long table of match.cpp
 * finds the long copies), the parse searches only where no lane runs 8
 * bytes on, and jumps with a lane that runs 2 on. The patch is the smallest
 * over what these keep, not the smallest there is.
 */
#include <initializer_list>

#include "create.h"

namespace bps {

namespace {

enum {
	lanesmost = 16,
	near = 2,
	afterend = 8,
	coveredfrom = 16,
	shortgap = 8,
	crowdedat = 12,   /* of a probe's 16 positions that match, on average */
	mostbehind = 1024 /* a thinned index's copy is taken back this far at most */
};
/* Exhaustively, the most ways kept to each position, and in each lane: they
 * bound the time, and with them the tests' pairs still get the smallest
 * patch. */
enum { arrivalsmost = 32, pendingmost = 16 };
const uint32_t unmarked = UINT32_MAX;

unsigned growth(uint64_t length)
{
	return header(length + 1) - header(length);
}

uint64_t least(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

} // namespace

bool parser::dominates(const arrival &a, const arrival &b) const
{
	uint64_t allowed =
	        a.cost + (a.sp != b.sp ? sourcepenalty : 0) + (a.tp != b.tp ? targetpenalty : 0);
	return allowed <= b.cost;
}

bool parser::dominates(const pending &a, const pending &b, uint32_t kind) const
{
	uint64_t allowed = a.cost + headerlimit - header(a.length);
	if (kind != sourcecopy && a.sp != b.sp)
		allowed += sourcepenalty;
	if (kind != targetcopy && a.tp != b.tp)
		allowed += targetpenalty;
	return allowed <= b.cost;
}

void parser::remember(uint32_t kind, int64_t diag)
{
	int64_t *r = recent[kind - sourcecopy];
	int at = 0;
	while (at < recents - 1 && r[at] != diag)
		at++;
	for (; at > 0; at--)
		r[at] = r[at - 1];
	r[0] = diag;
}

size_t parser::laneindex(uint32_t kind, int64_t diag) const
{
	return size_t(kind) * size_t(sourcesize + targetsize + 1) +
	       size_t(diag + int64_t(targetsize));
}

int32_t parser::findlane(uint32_t kind, int64_t diag) const
{
	if (exhaustive)
		return laneat[laneindex(kind, diag)];
	for (size_t i = 0; i < nextlanes.size; i++)
		if (nextlanes[i].diag == diag && nextlanes[i].kind == kind)
			return int32_t(i);
	return -1;
}

/* The cheapest way to be under way at q in a copy along diag begun at begin
 * or later, from the arrivals the parse kept behind q: false when beginning
 * at q costs no more. */
bool parser::resume(uint32_t kind, int64_t diag, uint64_t begin, uint64_t q, pending &p) const
{
	const arrival &a = arrivals[0];
	uint64_t low = a.cost + 1 +
	               movesize(kind == sourcecopy ? a.sp : a.tp, uint64_t(int64_t(q) + diag));
	bool cheaper = false;
	for (uint64_t at = begin; at < q; at++) {
		const passed &b = past[at % behind];
		if (b.at != at)
			continue;
		uint64_t length = q - at, from = uint64_t(int64_t(at) + diag);
		uint64_t cost = b.a.cost + header(length) +
		                movesize(kind == sourcecopy ? b.a.sp : b.a.tp, from);
		if (cost + growth(length) < low) {
			low = cost + growth(length);
			p = {cost, length, b.a.sp, b.a.tp, b.a.entry};
			cheaper = true;
		}
	}
	return cheaper;
}

/* A lane for the stretch from begin to end, unless there is one; the action
 * in it may have begun before q, when that costs less. Past the most lanes
 * of copies, it takes the place of the one whose action costs most, if
 * starting in it could cost less. */
bool parser::addlane(uint32_t kind, int64_t diag, uint64_t end, uint64_t q, uint64_t begin)
{
	if (end <= q || findlane(kind, diag) >= 0)
		return true;
	lane l{kind, diag, end, 0, 0};
	pending p;
	bool early = begin < q && resume(kind, diag, begin, q, p);
	if (early) {
		l.first = uint32_t(pool.size);
		l.count = 1;
		if (!pool.push(p))
			return false;
	}
	if (kind >= sourcecopy && !exhaustive && copies >= lanesmost) {
		size_t dearest = 0;
		uint64_t most = 0;
		for (size_t i = 0; i < nextlanes.size; i++) {
			const lane &o = nextlanes[i];
			if (o.kind >= sourcecopy && o.count > 0 && pool[o.first].cost > most) {
				most = pool[o.first].cost;
				dearest = i;
			}
		}
		const arrival &a = arrivals[0];
		uint64_t from = uint64_t(int64_t(q) + diag);
		uint64_t start =
		        early ? p.cost : a.cost + movesize(kind == sourcecopy ? a.sp : a.tp, from);
		if (most <= start)
			return true;
		nextlanes[dearest] = l;
		return true;
	}
	if (kind >= sourcecopy)
		copies++;
	if (exhaustive)
		laneat[laneindex(kind, diag)] = int32_t(nextlanes.size);
	return nextlanes.push(l);
}

/* A lane for a copy from the source's position from, or the target's, if it
 * matches at q. */
bool parser::tryfrom(uint32_t kind, int64_t from, uint64_t q)
{
	const unsigned char *base = kind == sourcecopy ? source : target;
	uint64_t limit = kind == sourcecopy ? sourcesize : q;
	if (from < 0 || uint64_t(from) >= limit || base[from] != target[q] ||
	    findlane(kind, from - int64_t(q)) >= 0)
		return true;
	uint64_t readable =
	        kind == sourcecopy ? sourcesize - uint64_t(from) : targetsize - uint64_t(from);
	uint64_t m = longmatch(base + from, target + q, least(readable, targetsize - q), &progress);
	return addlane(kind, from - int64_t(q), q + m, q, q);
}

/* What the index finds at q. */
bool parser::search(uint64_t q)
{
	uint64_t floor = exhaustive ? q : q < behind ? 0 : q - (behind - 1);
	if (!match.probe(q, floor, arrivals[0].sp, arrivals[0].tp))
		return false;
	fruitless = match.found.size == 0 ? fruitless + 1 : 0;
	/* Where the buckets are crowded with stretches that match (text), the
	 * long table is made to find the long copies, fewer are kept, and the
	 * parse jumps sooner and searches less. */
	if (match.longbits != 0) {
		crowd = crowd - crowd / 16 + match.matched;
		match.crowded = crowd >= crowdedat * 16;
		jumpat = match.crowded ? 2 : 6;
		nice = match.crowded ? 8 : 16;
	}
	/* Odd steps, so that the positions searched fall on every residue of the
	 * source index's fourth; every position where the budget thinned the
	 * index, which a copy's windows meet only once in so many. */
	nextsearch = q + (fruitless < 32 || match.thinned ? 1 : fruitless < 256 ? 5 : 31);
	for (size_t i = 0; i < match.found.size; i++) {
		const candidate &c = match.found[i];
		if (!addlane(c.kind, c.diag, c.end, q, c.begin))
			return false;
	}
	return true;
}

/* The lanes at q: those whose stretch goes on, and those that begin. */
bool parser::openlanes(uint64_t q)
{
	if (exhaustive)
		for (size_t i = 0; i < lanes.size; i++)
			laneat[laneindex(lanes[i].kind, lanes[i].diag)] = -1;
	nextlanes.size = 0;
	copies = 0;
	bool ended = false, reading = false;
	for (size_t i = 0; i < lanes.size; i++) {
		if (lanes[i].end <= q) {
			ended = true;
			continue;
		}
		reading = reading || lanes[i].kind == sourceread;
		if (exhaustive)
			laneat[laneindex(lanes[i].kind, lanes[i].diag)] = int32_t(nextlanes.size);
		copies += lanes[i].kind >= sourcecopy;
		if (!nextlanes.push(lanes[i]))
			return false;
	}
	/* The target read lane is always there, from the start. */
	if (q == 0 && !addlane(targetread, 0, targetsize, q, q))
		return false;
	const unsigned char *t = target + q;
	if (!reading && q < sourcesize && source[q] == *t &&
	    !addlane(sourceread, 0, readsto(q), q, q))
		return false;
	/* A run: a copy of the byte before, overlapping itself. */
	if (!exhaustive && q > 0 && t[-1] == *t && !tryfrom(targetcopy, int64_t(q) - 1, q))
		return false;
	/* Where a lane ended, the cursors' own positions and the offsets last
	 * used are tried, for a while: that is where a copy picks up after a
	 * change. */
	if (ended)
		eventful = afterend;
	if (exhaustive || eventful > 0) {
		eventful -= eventful > 0;
		for (size_t i = 0; i < arrivals.size; i++)
			if (!tryfrom(sourcecopy, int64_t(arrivals[i].sp), q) ||
			    !tryfrom(targetcopy, int64_t(arrivals[i].tp), q))
				return false;
		for (uint32_t kind : {sourcecopy, targetcopy})
			for (int r = 0; r < recents; r++)
				if (!tryfrom(kind, int64_t(q) + recent[kind - sourcecopy][r], q))
					return false;
	}
	return exhaustive || searchat(q) ? search(q) : true;
}

/* Whether the index is searched at q: only in a gap, where no lane runs far
 * on, and less often where searches keep finding nothing (new bytes). */
bool parser::searchat(uint64_t q)
{
	while (gap < gaps.size && gaps[gap].end <= q)
		gap++;
	if (gap == gaps.size || q < gaps[gap].begin || q < nextsearch)
		return false;
	/* Short gaps, in a pair of few changes, are not searched. */
	if (gaps[gap].end - gaps[gap].begin < shortgap && !dense)
		return false;
	for (size_t i = 0; i < nextlanes.size; i++)
		if (nextlanes[i].kind != targetread && nextlanes[i].end >= q + nice)
			return false;
	return true;
}

/* Where the source read from q ends: at the next gap, when q is not in one. */
uint64_t parser::readsto(uint64_t q) const
{
	uint64_t both = least(sourcesize, targetsize);
	if (!exhaustive) {
		size_t g = gap;
		while (g < gaps.size && gaps[g].end <= q)
			g++;
		if (g == gaps.size || q < gaps[g].begin)
			return g == gaps.size ? both : least(gaps[g].begin, both);
	}
	return q + longmatch(source + q, target + q, both - q, &progress);
}

/* The gaps: where the target is not the source's bytes at the same
 * positions for 16 bytes or more. Past the most the budget allows, each two
 * become one, with what matched between them: more to search, no copy
 * lost. */
bool parser::findgaps()
{
	uint64_t both = least(sourcesize, targetsize), open = UINT64_MAX;
	auto add = [&](span g) {
		if (gaps.size >= gapsmost) {
			size_t kept = 0;
			for (size_t i = 0; i < gaps.size; i += 2)
				gaps[kept++] = {gaps[i].begin,
				                i + 1 < gaps.size ? gaps[i + 1].end : gaps[i].end};
			gaps.size = kept;
		}
		return gaps.push(g);
	};
	for (uint64_t q = 0; q < targetsize;) {
		if (!progress.at(q))
			return false;
		uint64_t m = q < both ? matchlength(source + q, target + q, both - q) : 0;
		if (m >= coveredfrom) {
			if (open != UINT64_MAX && !add({open, q}))
				return false;
			open = UINT64_MAX;
			q += m;
			continue;
		}
		if (open == UINT64_MAX)
			open = q;
		q += m + 1;
	}
	if (open != UINT64_MAX && !add({open, targetsize}))
		return false;
	for (size_t i = 0; i < gaps.size; i++)
		match.gapbytes += gaps[i].end - gaps[i].begin;
	dense = match.gapbytes * 64 >= targetsize;
	return progress.passed(targetsize);
}

/* Keeps c among the closings unless one of them makes it needless, and
 * drops those it makes needless. */
bool parser::admit(const closing &c)
{
	for (size_t k = 0; k < closings.size; k++)
		if (dominates(closings[k].a, c.a))
			return true;
	size_t kept = 0;
	for (size_t k = 0; k < closings.size; k++)
		if (!dominates(c.a, closings[k].a))
			closings[kept++] = closings[k];
	closings.size = kept;
	if (kept < arrivalsmost)
		return closings.push(c);
	size_t dearest = 0;
	for (size_t k = 1; k < kept; k++)
		if (closings[k].a.cost >= closings[dearest].a.cost)
			dearest = k;
	if (closings[dearest].a.cost > c.a.cost)
		closings[dearest] = c;
	return true;
}

/* The arrival the pending action p of lane l makes at q. */
closing parser::closed(const pending &p, const lane &l, uint64_t q) const
{
	closing c{{p.cost, p.sp, p.tp, 0}, {q, p.length, 0, p.prev, l.kind}};
	if (l.kind == sourcecopy) {
		c.a.sp = uint64_t(int64_t(q) + l.diag);
		c.e.from = c.a.sp - p.length;
	} else if (l.kind == targetcopy) {
		c.a.tp = uint64_t(int64_t(q) + l.diag);
		c.e.from = c.a.tp - p.length;
	}
	return c;
}

/* Every action under way becomes an arrival at q; those no other makes
 * needless are kept (only the cheapest, but exhaustively), cheapest first,
 * each with its action in the arena. */
bool parser::close(uint64_t q)
{
	closings.size = 0;
	if (q == 0) {
		if (!closings.push({{0, 0, 0, 0}, {0, 0, 0, 0, 0}}))
			return false;
	} else if (exhaustive) {
		for (size_t i = 0; i < lanes.size; i++)
			for (uint32_t k = 0; k < lanes[i].count; k++)
				if (!admit(closed(pool[lanes[i].first + k], lanes[i], q)))
					return false;
		for (size_t i = 1; i < closings.size; i++) {
			closing c = closings[i];
			size_t k = i;
			for (; k > 0 && closings[k - 1].a.cost > c.a.cost; k--)
				closings[k] = closings[k - 1];
			closings[k] = c;
		}
	} else {
		size_t cheapest = 0;
		uint64_t low = UINT64_MAX;
		for (size_t i = 0; i < lanes.size; i++)
			if (lanes[i].count > 0 && pool[lanes[i].first].cost < low) {
				low = pool[lanes[i].first].cost;
				cheapest = i;
			}
		if (!closings.push(closed(pool[lanes[cheapest].first], lanes[cheapest], q)))
			return false;
	}
	if (!arrivals.reserve(closings.size))
		return false;
	arrivals.size = 0;
	for (size_t i = 0; i < closings.size; i++) {
		closing &c = closings[i];
		c.a.entry = q == 0 ? 0 : uint32_t(arena.size);
		if (q > 0 && !arena.push(c.e))
			return false;
		arrivals.at[arrivals.size++] = c.a;
	}
	if (!exhaustive)
		past[q % behind] = {q, arrivals[0]};
	uint32_t kind = arena[arrivals[0].entry].kind;
	if (q > 0 && kind >= sourcecopy)
		remember(kind, kind == sourcecopy ? int64_t(arrivals[0].sp) - int64_t(q)
		                                  : int64_t(arrivals[0].tp) - int64_t(q));
	return true;
}

/* Adds p to lane l's actions in the new pool, from first on, unless one
 * of them makes it needless, and drops those it makes needless. */
bool parser::admit(const pending &p, const lane &l, size_t first)
{
	for (size_t k = first; k < nextpool.size; k++)
		if (dominates(nextpool[k], p, l.kind))
			return true;
	size_t kept = first;
	for (size_t k = first; k < nextpool.size; k++)
		if (!dominates(p, nextpool[k], l.kind))
			nextpool[kept++] = nextpool[k];
	nextpool.size = kept;
	if (kept - first < pendingmost)
		return nextpool.push(p);
	size_t dearest = first;
	for (size_t k = first + 1; k < kept; k++)
		if (nextpool[k].cost >= nextpool[dearest].cost)
			dearest = k;
	if (nextpool[dearest].cost > p.cost)
		nextpool[dearest] = p;
	return true;
}

/* From q to q + 1: the actions that start at q and those that go on. */
bool parser::step(uint64_t q)
{
	if (arena.size >= collectat && !collect())
		return false;
	if (!openlanes(q))
		return false;
	nextpool.size = 0;
	if (!nextpool.reserve(nextlanes.size))
		return false;
	for (size_t i = 0; i < nextlanes.size; i++) {
		lane &l = nextlanes[i];
		size_t first = nextpool.size;
		unsigned data = l.kind == targetread;
		uint64_t from = uint64_t(int64_t(q) + l.diag);
		if (!exhaustive) {
			/* The cheaper of the action under way and one begun here. */
			const arrival &a = arrivals[0];
			uint64_t fresh = a.cost + 1 + data;
			if (l.kind == sourcecopy)
				fresh += movesize(a.sp, from);
			else if (l.kind == targetcopy)
				fresh += movesize(a.tp, from);
			pending p;
			if (l.count > 0 &&
			    pool[l.first].cost + growth(pool[l.first].length) + data <= fresh) {
				p = pool[l.first];
				p.cost += growth(p.length) + data;
				p.length++;
			} else {
				p = {fresh, 1, a.sp, a.tp, a.entry};
			}
			nextpool.at[nextpool.size++] = p;
			l.first = uint32_t(first);
			l.count = 1;
			continue;
		}
		for (uint32_t k = 0; k < l.count; k++) {
			pending p = pool[l.first + k];
			p.cost += growth(p.length) + data;
			p.length++;
			if (!admit(p, l, first))
				return false;
		}
		for (size_t k = 0; k < arrivals.size; k++) {
			const arrival &a = arrivals[k];
			pending p{a.cost + 1 + data, 1, a.sp, a.tp, a.entry};
			if (l.kind == sourcecopy)
				p.cost += movesize(a.sp, from);
			else if (l.kind == targetcopy)
				p.cost += movesize(a.tp, from);
			if (!admit(p, l, first))
				return false;
		}
		l.first = uint32_t(first);
		l.count = uint32_t(nextpool.size - first);
	}
	pool.swap(nextpool);
	lanes.swap(nextlanes);
	return true;
}

/* At q, when the cheapest action under way is in a lane that runs far on,
 * it and those in other lanes that cost little more go on, all of them to
 * where the first of their lanes ends; the rest are dropped. */
void parser::jump(uint64_t &q)
{
	uint64_t low = UINT64_MAX;
	uint32_t kind = targetread;
	for (size_t i = 0; i < lanes.size; i++)
		if (lanes[i].count > 0 && pool[lanes[i].first].cost < low) {
			low = pool[lanes[i].first].cost;
			kind = lanes[i].kind;
		}
	if (kind == targetread)
		return;
	/* On large pairs, copies about to end do not hold the others back: they
	 * are dropped, which on long stretches of alike bytes (a disc image's
	 * empty space) saves stepping through them byte by byte. */
	uint64_t to = UINT64_MAX;
	for (size_t i = 1; i < lanes.size; i++)
		if (lanes[i].count > 0 && pool[lanes[i].first].cost <= low + near &&
		    lanes[i].end < to && (!match.checked || lanes[i].end >= q + jumpat))
			to = lanes[i].end;
	if (to < q + jumpat || to == UINT64_MAX)
		return;
	/* The target read lane stays, with nothing under way in it. */
	lanes[0].count = 0;
	size_t kept = 1;
	for (size_t i = 1; i < lanes.size; i++) {
		lane l = lanes[i];
		if (l.count == 0 || pool[l.first].cost > low + near || l.end < to)
			continue;
		pending p = pool[l.first];
		uint64_t longer = p.length + (to - q);
		p.cost += header(longer) - header(p.length);
		p.length = longer;
		pool[kept] = p;
		l.first = uint32_t(kept);
		lanes[kept++] = l;
		if (l.kind >= sourcecopy && p.cost == low)
			remember(l.kind, l.diag);
	}
	lanes.size = kept;
	pool.size = kept;
	q = to;
	eventful = afterend;
}

/* Drops the entries no arrival or pending action leads back to. */
bool parser::collect()
{
	if (!marks.fill(arena.size, unmarked))
		return false;
	marks[0] = 0;
	auto mark = [&](uint32_t e) {
		while (marks[e] == unmarked) {
			marks[e] = 0;
			e = arena[e].prev;
		}
	};
	for (size_t i = 0; i < arrivals.size; i++)
		mark(arrivals[i].entry);
	for (size_t i = 0; i < past.size; i++)
		mark(past[i].a.entry);
	for (size_t i = 0; i < lanes.size; i++)
		for (uint32_t k = 0; k < lanes[i].count; k++)
			mark(pool[lanes[i].first + k].prev);
	uint32_t kept = 0;
	for (size_t i = 0; i < arena.size; i++) {
		if (marks[i] == unmarked)
			continue;
		entry e = arena[i];
		e.prev = marks[e.prev];
		marks[i] = kept;
		arena[kept++] = e;
	}
	arena.size = kept;
	for (size_t i = 0; i < arrivals.size; i++)
		arrivals[i].entry = marks[arrivals[i].entry];
	for (size_t i = 0; i < past.size; i++)
		past[i].a.entry = marks[past[i].a.entry];
	for (size_t i = 0; i < lanes.size; i++)
		for (uint32_t k = 0; k < lanes[i].count; k++) {
			pending &p = pool[lanes[i].first + k];
			p.prev = marks[p.prev];
		}
	collectat = 2 * uint64_t(kept) + (1 << 16);
	return true;
}

bool parser::run(const unsigned char *s, uint64_t sn, const unsigned char *t, uint64_t tn)
{
	source = s;
	target = t;
	sourcesize = sn;
	targetsize = tn;
	if (!match.start(s, sn, t, tn))
		return false;
	exhaustive = match.exhaustive;
	/* Of a budget, the gaps take at most a sixteenth (their buffer may
	 * double), the tables three quarters. */
	if (memory != UINT64_MAX) {
		uint64_t most = memory / 32 / sizeof(span);
		gapsmost = most < SIZE_MAX ? size_t(most) : SIZE_MAX;
		match.memory = memory / 4 * 3;
		match.checked = sn + tn > memory / 4;
	}
	match.progress = &progress;
	progress.total = 4 * tn + 2 * sn;
	sourcepenalty = unsigned(numbersize(2 * sn + 1) - 1);
	targetpenalty = unsigned(numbersize(2 * tn + 1) - 1);
	headerlimit = header(tn);
	collectat = 1 << 16;
	if (exhaustive && !laneat.fill(4 * size_t(sn + tn + 1), -1))
		return false;
	if (!exhaustive) {
		if (!findgaps())
			return false;
		match.gaps = &gaps;
		match.plan();
		if (match.thinned) {
			uint64_t late = match.sourceevery_ > match.targetevery_
			                        ? match.sourceevery_
			                        : match.targetevery_;
			behind = size_t(
			        least(least(late, mostbehind), memory / 16 / sizeof(passed)));
			behind = behind < 32 ? 32 : behind;
		}
	} else if (!progress.passed(tn)) {
		return false;
	}
	if (!past.fill(behind, passed{}))
		return false;
	arena.size = lanes.size = pool.size = 0;
	if (!arena.push({0, 0, 0, 0, 0}))
		return false;
	for (uint64_t q = 0;;) {
		if (!close(q))
			return false;
		if (q == tn)
			break;
		if (!step(q))
			return false;
		q++;
		if (!exhaustive)
			jump(q);
		if (!progress.at(q))
			return false;
	}
	if (!progress.beside(sn) || !progress.passed(tn))
		return false;
	best = arrivals[0].entry;
	cost = arrivals[0].cost;
	return true;
}

} // namespace bps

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
 * every action over the next byte. An arrival is dropped when another costs
 * no more than it once each cursor that differs is allowed the most a move can
 * cost beyond one byte (only the next copy of each kind can feel a cursor);
 * a pending action, when another in its lane costs no more than it once also
 * allowed the growth its number may still have.
 *
 * The claim. Below 1 KiB of source and target together (exhaustivelimit),
 * every matching position is a lane, nothing else is dropped, and the patch
 * is the smallest BPS patch of the pair there is; the tests hold it to an
 * exhaustive search over every list of actions. Above that, where the files
 * can be large, the parse is the same but over candidates (match.cpp: the
 * cursors' own offsets, the offsets last used, and what the index finds, the
 * index searched only where no lane runs 32 bytes on), with at most 4
 * arrivals, 4 pending actions a lane and 24 lanes, and it jumps to the end of
 * a lane that runs 48 bytes on when the cheapest action under way is in it,
 * leaving the rest. The patch is then the smallest over what those keep, not
 * the smallest there is.
 */
#include <algorithm>

#include "create.h"

namespace bps {

#ifdef BPSDEBUG
uint64_t dbgsteps, dbglanes, dbgstates, dbgarrivals, dbgjumps, dbgprobes;
#endif

namespace {

enum { arrivalsmost = 4, pendingmost = 4, lanesmost = 24, nice = 32, jumpat = 48 };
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
	while (at < 3 && r[at] != diag)
		at++;
	for (; at > 0; at--)
		r[at] = r[at - 1];
	r[0] = diag;
}

int32_t parser::findlane(uint32_t kind, int64_t diag) const
{
	if (exhaustive) {
		int32_t i = laneat[size_t(kind) * (sourcesize + targetsize + 1) +
		                   size_t(diag + int64_t(targetsize))];
		return i;
	}
	for (size_t i = 0; i < nextlanes.size; i++)
		if (nextlanes[i].kind == kind && nextlanes[i].diag == diag)
			return int32_t(i);
	return -1;
}

bool parser::addlane(uint32_t kind, int64_t diag, uint64_t end, uint64_t q)
{
	if (end <= q || findlane(kind, diag) >= 0)
		return true;
	if (!exhaustive && (kind == sourcecopy || kind == targetcopy)) {
		size_t copies = 0;
		for (size_t i = 0; i < nextlanes.size; i++)
			copies += nextlanes[i].kind >= sourcecopy;
		if (copies >= unsigned(TUNE(1, lanesmost)))
			return true;
	}
	if (exhaustive)
		laneat[size_t(kind) * (sourcesize + targetsize + 1) +
		       size_t(diag + int64_t(targetsize))] = int32_t(nextlanes.size);
	return nextlanes.push({kind, diag, end, 0, 0});
}

/* The lanes at q: those whose stretch goes on, and those that begin. */
bool parser::openlanes(uint64_t q)
{
	if (exhaustive)
		for (size_t i = 0; i < lanes.size; i++)
			laneat[size_t(lanes[i].kind) * (sourcesize + targetsize + 1) +
			       size_t(lanes[i].diag + int64_t(targetsize))] = -1;
	nextlanes.size = 0;
	for (size_t i = 0; i < lanes.size; i++)
		if (lanes[i].end > q) {
			if (exhaustive)
				laneat[size_t(lanes[i].kind) * (sourcesize + targetsize + 1) +
				       size_t(lanes[i].diag + int64_t(targetsize))] =
				        int32_t(nextlanes.size);
			if (!nextlanes.push(lanes[i]))
				return false;
		}
	const unsigned char *t = target + q;
	uint64_t left = targetsize - q;
	if (!addlane(targetread, 0, targetsize, q))
		return false;
	if (q < sourcesize && source[q] == *t &&
	    !addlane(sourceread, 0, q + matchlength(source + q, t, least(sourcesize - q, left)), q))
		return false;
	/* A copy from the source's position from, or the target's. */
	auto tryfrom = [&](uint32_t kind, int64_t from) {
		const unsigned char *base = kind == sourcecopy ? source : target;
		uint64_t limit = kind == sourcecopy ? sourcesize : q;
		if (from < 0 || uint64_t(from) >= limit || base[from] != *t ||
		    findlane(kind, from - int64_t(q)) >= 0)
			return true;
		uint64_t readable = kind == sourcecopy ? sourcesize - uint64_t(from)
		                                       : targetsize - uint64_t(from);
		uint64_t m = matchlength(base + from, t, least(readable, left));
		return addlane(kind, from - int64_t(q), q + m, q);
	};
	for (size_t i = 0; i < arrivals.size; i++) {
		const arrival &a = arrivals[i];
		if (!tryfrom(sourcecopy, int64_t(a.sp)) ||
		    !tryfrom(sourcecopy, int64_t(q) + a.sdiag) ||
		    !tryfrom(targetcopy, int64_t(a.tp)) ||
		    !tryfrom(targetcopy, int64_t(q) + a.tdiag))
			return false;
	}
	for (uint32_t kind : {sourcecopy, targetcopy})
		for (int64_t diag : recent[kind - sourcecopy])
			if (!tryfrom(kind, int64_t(q) + diag))
				return false;
	bool search = exhaustive;
	if (!search) {
		uint64_t reach = 0;
		for (size_t i = 0; i < nextlanes.size; i++)
			if (nextlanes[i].kind != targetread && nextlanes[i].end > reach)
				reach = nextlanes[i].end;
		search = reach < q + TUNE(2, nice) && (reach <= q + 1 || q % TUNE(7, 1) == 0);
	}
	if (search) {
#ifdef BPSDEBUG
		dbgprobes++;
#endif
		if (!match.probe(q, arrivals[0].sp))
			return false;
		for (size_t i = 0; i < match.found.size; i++) {
			const candidate &c = match.found[i];
			if (!addlane(c.kind, c.diag, c.end, q))
				return false;
		}
	}
	return true;
}

/* Every action under way becomes an arrival at q; those no other makes
 * needless are kept. */
bool parser::close(uint64_t q)
{
	closings.size = 0;
	arrivals.size = 0;
	if (q == 0)
		return closings.push({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}) &&
		       arrivals.push(closings[0].a) && keepclosings();
	for (size_t i = 0; i < lanes.size; i++) {
		const lane &l = lanes[i];
		for (uint32_t k = 0; k < l.count; k++) {
			const pending &p = pool[l.first + k];
			closing c{{p.cost, p.sp, p.tp, p.sdiag, p.tdiag, 0},
			          {q, p.length, 0, p.prev, l.kind}};
			if (l.kind == sourcecopy) {
				c.a.sp = uint64_t(int64_t(q) + l.diag);
				c.a.sdiag = l.diag;
				c.e.from = c.a.sp - p.length;
			} else if (l.kind == targetcopy) {
				c.a.tp = uint64_t(int64_t(q) + l.diag);
				c.a.tdiag = l.diag;
				c.e.from = c.a.tp - p.length;
			}
			if (!admit(c))
				return false;
		}
	}
	return keepclosings();
}

/* Keeps c among the closings unless one of them makes it needless, and
 * drops those it makes needless; past the limit, the dearest goes. */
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
	if (!exhaustive && kept == unsigned(TUNE(3, arrivalsmost))) {
		size_t dearest = 0;
		for (size_t k = 1; k < kept; k++)
			if (closings[k].a.cost >= closings[dearest].a.cost)
				dearest = k;
		if (closings[dearest].a.cost <= c.a.cost)
			return true;
		closings[dearest] = c;
		return true;
	}
	return closings.push(c);
}

/* The closings kept become the arrivals, cheapest first, each with its
 * action in the arena. */
bool parser::keepclosings()
{
	for (size_t i = 1; i < closings.size; i++) {
		closing c = closings[i];
		size_t k = i;
		for (; k > 0 && closings[k - 1].a.cost > c.a.cost; k--)
			closings[k] = closings[k - 1];
		closings[k] = c;
	}
	if (!arrivals.reserve(closings.size))
		return false;
	arrivals.size = 0;
	for (size_t i = 0; i < closings.size; i++) {
		closing &c = closings[i];
		if (c.e.end == 0) {
			c.a.entry = 0;
		} else {
			c.a.entry = uint32_t(arena.size);
			if (!arena.push(c.e))
				return false;
		}
		arrivals.at[arrivals.size++] = c.a;
	}
	uint32_t kind = arena[arrivals[0].entry].kind;
	if (arrivals[0].entry != 0 && (kind == sourcecopy || kind == targetcopy))
		remember(kind, kind == sourcecopy ? arrivals[0].sdiag : arrivals[0].tdiag);
	return true;
}

/* Adds p to lane l's actions in the new pool, from first on, unless one
 * of them makes it needless, and drops those it makes needless; past the
 * limit, the dearest goes. */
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
	if (!exhaustive && kept - first == unsigned(TUNE(4, pendingmost))) {
		size_t dearest = first;
		for (size_t k = first + 1; k < kept; k++)
			if (nextpool[k].cost >= nextpool[dearest].cost)
				dearest = k;
		if (nextpool[dearest].cost > p.cost)
			nextpool[dearest] = p;
		return true;
	}
	return nextpool.push(p);
}

/* From q to q + 1: the actions that start at q and those that go on. */
bool parser::step(uint64_t q)
{
#ifdef BPSDEBUG
	dbgsteps++;
	dbglanes += lanes.size;
	dbgstates += pool.size;
	dbgarrivals += arrivals.size;
#endif
	if (arena.size >= collectat && !collect())
		return false;
	if (!openlanes(q))
		return false;
	nextpool.size = 0;
	for (size_t i = 0; i < nextlanes.size; i++) {
		lane &l = nextlanes[i];
		size_t first = nextpool.size;
		unsigned data = l.kind == targetread;
		for (uint32_t k = 0; k < l.count; k++) {
			pending p = pool[l.first + k];
			p.cost += growth(p.length) + data;
			p.length++;
			if (!admit(p, l, first))
				return false;
		}
		uint64_t from = uint64_t(int64_t(q) + l.diag);
		for (size_t k = 0; k < arrivals.size; k++) {
			const arrival &a = arrivals[k];
			pending p{a.cost + 1 + data, 1, a.sp, a.tp, a.sdiag, a.tdiag, a.entry};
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
 * only it goes on, to the lane's end. */
void parser::jump(uint64_t &q)
{
	size_t bestlane = 0;
	uint32_t at = 0;
	uint64_t low = UINT64_MAX;
	for (size_t i = 0; i < lanes.size; i++)
		for (uint32_t k = 0; k < lanes[i].count; k++)
			if (pool[lanes[i].first + k].cost < low) {
				low = pool[lanes[i].first + k].cost;
				bestlane = i;
				at = lanes[i].first + k;
			}
	lane l = lanes[bestlane];
	if (l.kind == targetread || l.end < q + TUNE(5, jumpat))
		return;
	pending p = pool[at];
	uint64_t longer = p.length + (l.end - q);
	p.cost += header(longer) - header(p.length);
	p.length = longer;
	pool[0] = p;
	pool.size = 1;
	l.first = 0;
	l.count = 1;
	lanes[0] = l;
	lanes.size = 1;
	if (l.kind == sourcecopy || l.kind == targetcopy)
		remember(l.kind, l.diag);
	q = l.end;
#ifdef BPSDEBUG
	dbgjumps++;
#endif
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
	sourcepenalty = unsigned(numbersize(2 * sn + 1) - 1);
	targetpenalty = unsigned(numbersize(2 * tn + 1) - 1);
	headerlimit = header(tn);
	collectat = 1 << 16;
	if (exhaustive && !laneat.fill(4 * size_t(sn + tn + 1), -1))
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
	}
	best = arrivals[0].entry;
	cost = arrivals[0].cost;
	return true;
}

} // namespace bps

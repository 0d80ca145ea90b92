#include <algorithm>
#include <array>
#include <memory>

#include "plan.h"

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

/* ---- Rules of the format ---- */

/* The one rule for where records may start, and what follows from it. */
static bool canstart(uint32_t p)
{
	return p <= laststart && p != eofstart;
}

/* The earliest start, from floor on, of a run that ends at q. */
static uint32_t runstart(uint32_t q, uint32_t alike, uint32_t floor)
{
	uint32_t p = std::max(q - std::min<uint32_t>(q - alike, maxrun), floor);
	if (p <= laststart && !canstart(p))
		p++;
	return p;
}

/* Where the record after a full piece of a run underneath from o starts; o
 * itself when there is no room for one. */
static uint32_t nextpiece(uint32_t o)
{
	uint32_t n = std::min<uint32_t>(o + maxrun, laststart);
	if (!canstart(n))
		n--;
	return n;
}

/* A run underneath longer than a record can hold goes on as a new record. */
static bool split(uint32_t q, uint32_t &c, uint32_t &o)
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
static int lowest(unsigned set)
{
	static_assert(slots == 4, "a set of slots is 4 bits");
	static constexpr unsigned char first[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
	return first[set & 15];
}

/* ---- Kept steps ---- */

/* A literal from start into q, as the step kept for q. */
static unsigned char keepliteral(std::vector<longliteral> &longs, uint32_t q, uint32_t start)
{
	if (q - start <= shortliteral)
		return static_cast<unsigned char>(q - start);
	if (longs.empty() || longs.back().start != start)
		longs.push_back({q, start});
	return steplong;
}

/* The length of the literal kept as the step how into q. */
static uint32_t literallength(const std::vector<longliteral> &longs, uint32_t q, unsigned char how)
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
static void pushstart(startring &r, uint32_t p, uint32_t c)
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
static uint32_t bestliteral(const startring &r, uint32_t q)
{
	return static_cast<uint32_t>(r.key[r.head & (ringsize - 1)] + int64_t(q)) + literalcost;
}

static void expire(startring &r, uint32_t q)
{
	size_t h = r.head;
	while (r.tail > h && r.positions[h & (ringsize - 1)] + maxliteral < q)
		h++;
	r.head = h;
}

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

/* The last position evaluated in segment g. */
uint32_t planner::lastin(size_t g)
{
	const segment &s = kept.segments[g];
	size_t next = g + 1 < kept.segments.size() ? kept.segments[g + 1].index : kept.steps.size;
	return s.first + static_cast<uint32_t>(next - s.index) - 1;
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
	if (q > lastin(g) || kept.steps.size - i > ringsize)
		return unset;
	return now.flatcosts[i & (ringsize - 1)];
}

/* A flat cost: an evaluated position's from the ring, where costs are kept
 * in the order evaluated (so that changes far apart share its cache lines),
 * else its stretch's. */
uint32_t planner::flatcost(uint32_t q)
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
uint32_t planner::nextrequired(uint32_t p, uint32_t horizon)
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
bool planner::opened(uint32_t q, uint32_t cost)
{
	unsigned char value = w.byteat(q);
	for (unsigned l = now.live; l != 0; l &= l - 1) {
		const slot &u = now.under[lowest(l)];
		if (u.value == value)
			return u.ring.costs[q & (ringsize - 1)] <= cost + runcost;
	}
	return false;
}

void planner::openslot(uint32_t q)
{
	uint32_t c = flatcost(q) + runcost;
	unsigned char value = w.byteat(q);
	int spare = -1;
	for (int k = 0; k < slots; k++) {
		slot &u = now.under[k];
		if (islive(k) && u.value == value) {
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
	u.ring.starts.head = u.ring.starts.tail = 0;
	u.ring.cost(q) = c;
	u.from[q & (ringsize - 1)] = q;
	kept.lives[spare].push_back({q, static_cast<uint32_t>(kept.slotsteps[spare].size), value});
	kept.slotsteps[spare].push_back(stepopen);
	now.stepskept++;
}

/* ---- The steps forward ---- */

/* Where the bytes equal to byte q-1 begin, as far back as a run reaches. */
uint32_t planner::alikeback(uint32_t q)
{
	/* from goes down from q-1 while the byte before it is byte q-1, and
	 * above 0 and within a run of q */
	uint32_t lowest = q > maxrun ? q - maxrun : 0;
	if (q - 1 <= lowest)
		return q - 1;
	uint32_t unlike = w.lastunlike(lowest, q - 1, w.byteat(q - 1));
	return unlike == q - 1 ? lowest : unlike + 1;
}

/* The bytes of the positions evaluated since the last call, all in the last
 * segment, copied at once from the window, which still holds them: storing
 * them one by one, as bytes that may alias anything, would slow every step. */
void planner::keepbytes()
{
	size_t from = kept.bytes.size(), n = kept.steps.size - from;
	if (n == 0)
		return;
	const segment &s = kept.segments.back();
	uint32_t q = s.first + static_cast<uint32_t>(from - s.index);
	if (q == 0) { /* position 0 has no byte before it */
		kept.bytes.push_back(0);
		q++;
		n--;
	}
	w.copybytes(q - 1, n, kept.bytes);
}

/* The flat layer reaches q at cost by the step how; literal is a literal's
 * start. */
void planner::setflat(uint32_t q, uint32_t cost, unsigned char how, uint32_t literal)
{
	now.flatcosts[kept.steps.size & (ringsize - 1)] = cost;
	if (kept.segments.empty() || q != now.lastevaluated + 1) {
		if (!kept.segments.empty())
			keepbytes();
		/* Filled field by field: a struct built whole on the stack and
		 * copied is read back wider than it was written, which stalls. */
		uint32_t index = static_cast<uint32_t>(kept.steps.size);
		segment &s = kept.segments.emplace_back();
		s.first = q;
		s.index = index;
		s.alike = now.alike;
		now.segmentfirst = q;
		now.segmentshift = index - q;
	}
	now.lastevaluated = q;
	now.lastcost = cost;
	kept.steps.push_back(how == steplong ? keepliteral(kept.flatlong, q, literal) : how);
}

/* Position q is reached: a run underneath may open there. */
void planner::arrive(uint32_t q)
{
	if (q == laststart && saved.state == nullptr && !saved.unneeded)
		save();
	if (canopen(q))
		openslot(q);
}

/* Step over: with no run underneath open, up to the next required byte the
 * cost stays flat, and a literal is best started as late as it can be.
 * Returns where the steps go on, q when there is nothing to step over, or 0
 * when that is not known before more is read. The stretch must be 8 bytes or
 * more (with 4, the size oracle finds smaller patches), and stops at
 * 0xFFFFFF, the last start for the bytes past it. */
uint32_t planner::stepover(uint32_t q, uint32_t readable)
{
	uint32_t p = q - 1;
	if (!now.waiting && (w.isrequired(p) || now.live != 0 || flatcost(p) == unset))
		return q; /* else these held when the wait began */
	uint32_t next = nextrequired(p, readable);
	now.waiting = next == readable && readable <= laststart;
	if (now.waiting)
		return 0;
	uint32_t to = std::min<uint32_t>(next, laststart);
	if (to < p + 8)
		return q;
	uint32_t cost = flatcost(p);
	stretch &s = kept.stretches.emplace_back(); /* field by field: see setflat */
	s.from = p;
	s.to = to;
	s.cost = cost;
	while (kept.stretches[now.recent].to + ringsize < to)
		now.recent++;
	now.flat.head = now.flat.tail = 0;
	pushstart(now.flat, to - 1, cost);
	now.alike = alikeback(to);
	setflat(to, cost, stepskip, 0);
	arrive(to);
	return to;
}

/* Slot k's best way into q: show its byte, a literal or a run on top; or
 * the slot closes when it has none. Offers its cost to the flat layer.
 * alike and byte are those of q-1. Each candidate is offered in that order,
 * and taken when it costs less than those before, with the pieces a run
 * underneath longer than a record needs. The ring's ends are worked on as
 * locals, which the stores into the rings cannot change. */
void planner::stepslot(int k, uint32_t q, uint32_t alike, unsigned char byte, uint32_t *best,
                       unsigned char *how)
{
	slot &u = now.under[k];
	const uint32_t p = q - 1, mask = ringsize - 1;
	uint32_t *const costs = u.ring.costs, *const froms = u.from;
	uint32_t *const positions = u.ring.starts.positions;
	int32_t *const keys = u.ring.starts.key;
	const uint32_t start = u.start, before = costs[p & mask];
	size_t head = u.ring.starts.head, tail = u.ring.starts.tail;
	if (canstart(p)) { /* pushstart */
		int32_t key = static_cast<int32_t>(int64_t(before) - p);
		while (tail > head && keys[(tail - 1) & mask] >= key)
			tail--;
		keys[tail & mask] = key;
		positions[tail & mask] = p;
		tail++;
	}
	while (tail > head && positions[head & mask] + maxliteral < q) /* expire */
		head++;
	u.ring.starts.head = head;
	u.ring.starts.tail = tail;
	uint32_t c = unset, o = 0, s = 0;
	unsigned char h = stepskip;
	auto offer = [&](uint32_t cand, uint32_t candfrom, unsigned char candhow) {
		if (cand == unset || (q - candfrom > maxrun && !split(q, cand, candfrom)) ||
		    cand >= c)
			return;
		c = cand;
		o = candfrom;
		h = candhow;
	};
	if (byte == u.value) {
		offer(before, froms[p & mask], stepskip);
		u.seen = p;
	}
	if (tail > head) {
		s = positions[head & mask];
		offer(static_cast<uint32_t>(keys[head & mask] + int64_t(q)) + literalcost,
		      froms[s & mask], steplong);
	}
	uint32_t rr = runstart(q, alike, start);
	if (rr < q && canstart(rr))
		offer(costs[rr & mask] + runcost, froms[rr & mask], steprun);
	if (c == unset) {
		now.live &= ~(1u << k);
		return;
	}
	costs[q & mask] = c;
	froms[q & mask] = o;
	kept.slotsteps[k].push_back(h == steplong ? keepliteral(kept.slotlong[k], q, s) : h);
	now.stepskept++;
	if (c < *best) {
		*best = c;
		*how = static_cast<unsigned char>(stepclose + k);
	}
}

static uint32_t stretchrecord(uint32_t from, uint32_t to)
{
	return std::min<uint32_t>(literalcost + (to - from), runcost);
}

void planner::findgains()
{
	for (uint32_t x = 0; x < w.end; x++) {
		if (!w.isrequired(x))
			continue;
		std::vector<gainstretch> &g = gains[w.byteat(x)];
		if (x > 0 && w.isrequired(x - 1) && w.byteat(x - 1) == w.byteat(x))
			g.back().to = x + 1;
		else
			g.push_back({x, x + 1, 0});
	}
	for (auto &g : gains)
		for (size_t i = g.size(); i-- > 0;)
			g[i].after = stretchrecord(g[i].from, g[i].to) +
			             (i + 1 < g.size() ? g[i + 1].after : 0);
}

/* The most that a run underneath can still save from q on: what records on
 * top would cost for the bytes of its value that must be written. */
uint32_t planner::payback(slot &u, uint32_t q)
{
	const std::vector<gainstretch> &g = gains[u.value];
	while (u.gain < g.size() && g[u.gain].to <= q)
		u.gain++;
	if (u.gain == g.size())
		return 0;
	const gainstretch &s = g[u.gain];
	if (s.from >= q)
		return s.after;
	return s.after - stretchrecord(s.from, s.to) + stretchrecord(q, s.to);
}

/* Runs underneath that can no longer pay for themselves are closed. */
void planner::dropslots(uint32_t q, uint32_t best)
{
	for (unsigned live = now.live; live != 0; live &= live - 1) {
		const int k = lowest(live);
		slot &u = now.under[k];
		uint32_t c = u.ring.cost(q);
		if (now.wholefile ? c >= best + runcost + payback(u, q)
		                  : c >= best + dropafter ||
		                            (c >= best + runcost && q - u.seen > unseenfor))
			now.live &= ~(1u << k);
	}
}

/*
 * With no run underneath open, where no run can help, the flat layer's
 * steps need only its skips and its literals: from q on while
 *
 *	byte q'-1 ends no four alike bytes (a run of three or fewer costs no
 *	less than the literal from the best start, which is no later, nor
 *	than a skip),
 *	a byte that need not be written has one that must within 8 bytes
 *	and below readable (no step over, nor a wait for one),
 *	no run underneath opens at q', and
 *	q' stays below 0xFFFFFF and off 0x454F46, where the rules change.
 *
 * Where every byte must be written the best start also stays, as long as
 * it is within a literal's reach: the cost is its cost[p] - p, + 5 + q',
 * and each start kept after it costs more, each the same, so that each
 * takes the place of the one before it. Those steps are kept 56 at a time
 * without trying each candidate; the others one by one, as the loop below
 * would. The step into q has its literal start kept already. Returns the
 * last position stepped into, q - 1 when there is none.
 */
uint32_t planner::steadyliterals(uint32_t q, uint32_t readable)
{
	const uint32_t mask = ringsize - 1;
	startring &flat = now.flat;
	uint32_t limit = std::min<uint32_t>(readable, laststart - 1);
	if (eofstart >= q)
		limit = std::min<uint32_t>(limit, eofstart);
	const bool opens = now.stepskept < stepbudget;
	enum { chunk = 56 };
	uint32_t x = q, cost = now.lastcost;
	size_t index = kept.steps.size;
	unsigned char steps[chunk];
	while (x <= limit) {
		uint32_t n = std::min<uint32_t>(chunk, limit + 1 - x);
		/* A bit for each step i into x + i: required, byte x-1+i; same,
		 * bytes x-3+j and x-4+j alike; below, positions x-1+j below
		 * readable. */
		uint64_t below = readable - (x - 1) >= 64
		                         ? ~uint64_t(0)
		                         : (uint64_t(1) << (readable - (x - 1))) - 1;
		uint64_t required = w.requiredbits(x - 1) & below;
		uint64_t same = w.samebits(x - 3, w.modifiedsize);
		uint64_t gap = ~required;
		for (int k = 1; k < 8; k++)
			gap &= ~required >> k;
		uint64_t stop = (same & same >> 1 & same >> 2) | gap;
		if (x == q)
			stop &= ~uint64_t(1); /* the loop below found neither at q */
		uint64_t within = (uint64_t(1) << n) - 1;
		stop &= within;
		uint64_t open = opens ? required >> 1 & same >> 4 & same >> 5 : 0;
		open &= within & (stop == 0 ? within : (stop & (~stop + 1)) - 1);
		for (; open != 0; open &= open - 1) {
			uint32_t i = lowestbit(open);
			if (canopen(x + i)) {
				stop |= uint64_t(1) << i;
				break;
			}
		}
		const uint32_t allowed = stop == 0 ? n : lowestbit(stop);
		if (allowed == 0)
			break;
		uint32_t e = allowed;
		if (x > q) { /* the start at x-1, for the step into x */
			pushstart(flat, x - 1, cost);
			expire(flat, x);
		}
		/* Up to the first byte that need not be written, the best start
		 * stays; from it, one by one: all those allowed where there are
		 * more such bytes, else the one. */
		uint64_t free = ~required & ((uint64_t(1) << e) - 1);
		if (free & 1)
			e = (free & (free - 1)) != 0 ? e : 1;
		else if (free != 0)
			e = lowestbit(free);
		const uint32_t start = flat.positions[flat.head & mask];
		const int32_t key = flat.key[flat.head & mask];
		if (flat.tail > flat.head && (free & 1) == 0 && x + e - 1 <= start + maxliteral) {
			for (uint32_t i = 0; i < e; i++) {
				uint32_t at = x + i;
				now.flatcosts[(index + i) & mask] =
				        static_cast<uint32_t>(key + int64_t(at)) + literalcost;
				steps[i] = at - start <= shortliteral
				                   ? static_cast<unsigned char>(at - start)
				                   : static_cast<unsigned char>(steplong);
			}
			if (x + e - 1 - start > shortliteral)
				keepliteral(kept.flatlong,
				            std::max<uint32_t>(x, start + shortliteral + 1), start);
			if (e > 1) {
				pushstart(flat, x,
				          static_cast<uint32_t>(key + int64_t(x)) + literalcost);
				flat.positions[(flat.tail - 1) & mask] = x + e - 2;
			}
			cost = static_cast<uint32_t>(key + int64_t(x + e - 1)) + literalcost;
		} else {
			for (uint32_t i = 0; i < e; i++) {
				uint32_t at = x + i;
				if (i > 0) {
					pushstart(flat, at - 1, cost);
					expire(flat, at);
				}
				uint32_t best = required >> i & 1 ? unset : cost;
				unsigned char how = stepskip;
				if (flat.tail > flat.head) {
					uint32_t c = bestliteral(flat, at);
					if (c < best) {
						best = c;
						how = keepliteral(kept.flatlong, at,
						                  flat.positions[flat.head & mask]);
					}
				}
				now.flatcosts[(index + i) & mask] = best;
				steps[i] = how;
				cost = best;
			}
		}
		kept.steps.append(steps, e);
		index += e;
		x += e;
		if (e == allowed && allowed < n)
			break; /* at a stop */
	}
	uint32_t to = x - 1;
	if (to < q)
		return to;
	for (uint32_t y = to - 1; y >= q && y + 4 >= to; y--)
		if (w.byteat(y) != w.byteat(y - 1)) {
			now.alike = y;
			break;
		}
	now.lastevaluated = to;
	now.lastcost = cost;
	return to;
}

/* n entries of a ring from position from on are value. */
static void ringfill(uint32_t *ring, uint32_t from, uint32_t n, uint32_t value)
{
	uint32_t at = from & (ringsize - 1), k = std::min<uint32_t>(n, ringsize - at);
	std::fill_n(ring + at, k, value);
	std::fill_n(ring, n - k, value);
}

/* Whether a literal into q from the best of r's starts, once p is kept at
 * cost c, costs less than bound. */
static bool literalbelow(const startring &r, uint32_t p, uint32_t c, uint32_t q, uint32_t bound)
{
	int64_t key = canstart(p) ? int64_t(c) - p : INT64_MAX;
	for (size_t h = r.head; h < r.tail; h++)
		if (r.positions[h & (ringsize - 1)] + maxliteral >= q) {
			key = std::min<int64_t>(key, r.key[h & (ringsize - 1)]);
			break;
		}
	return key != INT64_MAX && key + q + literalcost < bound;
}

/*
 * Inside a stretch of one byte, with the run underneath of that byte open
 * in one slot and no other, the layers soon stop changing: the run
 * underneath shows its byte at one cost, and the flat layer stays at its
 * own, by a skip where the byte need not be written, else by a run on top
 * or by closing the run underneath, whichever costs that. From q on that
 * holds while
 *
 *	the bytes q'-1 and q' are the byte (q' itself, so that an open at q'
 *	finds the run underneath and changes nothing, as it costs at most 8
 *	more than the flat layer),
 *	the flat layer's runs cost no less than its cost, and one of them or
 *	the run underneath costs that,
 *	the runs on top of the slot cost no less than the run underneath,
 *	the run underneath needs no new piece (65535 bytes from its last),
 *	and q' stays below 0xFFFFFF and off 0x454F46;
 *
 * the literals cost more than the flat layer and no less than the run
 * underneath at q, and more after: each start kept later costs less than
 * the ones before, so only the last stays. The run underneath is not
 * dropped while its byte shows, nor opened again at 8 above the flat
 * layer. Returns the last position stepped into, q - 1 when there is none.
 */
uint32_t planner::steadyrun(uint32_t q, uint32_t readable)
{
	const uint32_t mask = ringsize - 1, p = q - 1;
	const int k = lowest(now.live);
	slot &u = now.under[k];
	const unsigned char value = u.value;
	const uint32_t cost = now.lastcost, under = u.ring.costs[p & mask], from = u.from[p & mask];
	if (under < cost || under > cost + runcost)
		return p;
	startring &flat = now.flat;
	if (flat.tail > flat.head && bestliteral(flat, q) <= cost)
		return p;
	if (literalbelow(u.ring.starts, p, under, q, under))
		return p;
	/* Up to where the byte stops, and no further back than q for the runs:
	 * the costs they read are in the rings before the steps begin. */
	uint32_t limit =
	        std::min<uint32_t>({readable, from + maxrun, laststart - 1, q + maxrun - 1});
	if (eofstart + 1 >= q)
		limit = std::min<uint32_t>(limit, eofstart - 1);
	if (limit < q)
		return p;
	limit = w.firstunlike(q, limit + 1, value) - 1;
	const uint32_t alike = now.alike, first = now.segmentfirst, shift = now.segmentshift;
	uint32_t *flatcosts = now.flatcosts, *costs = u.ring.costs;
	/* A run on top from r: of the flat layer's, or the slot's, unset when
	 * none can start there. */
	auto flatrun = [&](uint32_t r, uint32_t x) {
		if (r >= x || !canstart(r))
			return unset;
		return (r - first < x - 1 - first ? flatcosts[(r + shift) & mask] : flatcost(r)) +
		       runcost;
	};
	auto slotrun = [&](uint32_t rr, uint32_t x) {
		return rr < x && canstart(rr) ? costs[rr & mask] + runcost : unset;
	};
	enum { batch = 256, word = 64 };
	unsigned char how[batch];
	uint32_t x = q, n = 0;
	auto keep = [&](unsigned char h) {
		how[n++] = h;
		if (n == batch) {
			kept.steps.append(how, n);
			n = 0;
		}
	};
	/* While x is within a run's reach of alike, both runs start where
	 * they started at q; past it, a run's length back. */
	const uint32_t reached = alike + maxrun;
	uint32_t run = flatrun(runstart(q, alike, 0), q);
	uint32_t ontop = slotrun(runstart(q, alike, u.start), q);
	auto step = [&](uint32_t x) {
		if (x > reached) {
			uint32_t r = x - maxrun;
			if (r != eofstart && r >= first && r >= u.start) {
				run = flatcosts[(r + shift) & mask] + runcost;
				ontop = costs[r & mask] + runcost;
			} else {
				run = flatrun(runstart(x, alike, 0), x);
				ontop = slotrun(runstart(x, alike, u.start), x);
			}
		}
		if (run < cost || ontop < under)
			return false;
		if (!w.isrequired(x - 1))
			keep(stepskip);
		else if (run == cost)
			keep(steprun);
		else if (under == cost)
			keep(static_cast<unsigned char>(stepclose + k));
		else
			return false;
		return true;
	};
	/* Most often the runs cost as much for 64 positions: within reach of
	 * alike, as at q; past it, where a run's length back the flat layer
	 * cost 8 less all along and the slot no less than 8 less. Then the
	 * flat layer's step is one where the byte must be written (a run, or
	 * else the close), and a skip where not, 64 at a time. */
	auto alongside = [&](uint32_t x) {
		if (x + word - 1 > limit)
			return false;
		unsigned char written;
		if (x + word - 1 <= reached) {
			if (run == cost)
				written = steprun;
			else if (under == cost)
				written = static_cast<unsigned char>(stepclose + k);
			else
				return false;
		} else {
			uint32_t r = x - maxrun, fi = (r + shift) & mask, si = r & mask;
			if (x <= reached || r < first || r < u.start ||
			    (eofstart >= r && eofstart < r + word) || fi + word > ringsize ||
			    si + word > ringsize || cost < runcost)
				return false;
			uint32_t differ = 0, least = UINT32_MAX;
			for (uint32_t i = 0; i < word; i++) {
				differ |= flatcosts[fi + i] ^ (cost - runcost);
				least = std::min(least, costs[si + i]);
			}
			if (differ != 0 || least + runcost < under)
				return false;
			written = steprun;
		}
		if (n + word > batch) {
			kept.steps.append(how, n);
			n = 0;
		}
		uint64_t required = w.requiredbits(x - 1);
		for (uint32_t i = 0; i < word; i++)
			how[n + i] =
			        required >> i & 1 ? written : static_cast<unsigned char>(stepskip);
		n += word;
		if (n == batch) {
			kept.steps.append(how, n);
			n = 0;
		}
		return true;
	};
	while (x <= limit) {
		if (alongside(x)) {
			x += word;
			continue;
		}
		uint32_t end = std::min(limit, x + word - 1);
		while (x <= end && step(x))
			x++;
		if (x <= end)
			break;
	}
	kept.steps.append(how, n);
	ringfill(flatcosts, q + shift, x - q, cost);
	ringfill(costs, q, x - q, under);
	ringfill(u.from, q, x - q, from);
	kept.slotsteps[k].fill(stepskip, x - q);
	now.stepskept += x - q;
	now.lastevaluated = x - 1;
	uint32_t to = x - 1;
	if (to < q)
		return to;
	if (to > q) {
		pushstart(flat, to - 1, cost);
		expire(flat, to);
	}
	pushstart(u.ring.starts, to - 1, under);
	expire(u.ring.starts, to);
	u.seen = to - 1;
	return to;
}

/* The steps forward, as far as the bytes read below readable + 3 tell, and
 * up to end; past it while runs underneath are open, and a step over, which
 * waits for the next change. So the steps are never more than 65540 bytes
 * (a step over's look back) behind what is read, or waiting. Past the last
 * change that costs little: the flat cost stays, a run underneath costs 8
 * more each 65535 bytes and is dropped at 18 more (8 when the file was read
 * whole), within four pieces. */
void planner::stepupto(uint32_t readable)
{
	if (!now.started) {
		now.started = true;
		now.next = unset;
		/* Room for the most the modified file can need, which costs no
		 * memory until used; where memory is committed when it is asked
		 * for, a small file asks for little. */
		size_t most = static_cast<size_t>(std::min<uint64_t>(sizehint, reach)) + 1;
		kept.steps.reserve(most);
		kept.bytes.reserve(most);
		kept.segments.reserve(most / 8 + 2);
		kept.stretches.reserve(most / 8 + 2);
		if (now.wholefile)
			findgains();
		setflat(0, 0, stepskip, 0);
		arrive(0);
		now.q = 1;
	}
	if (now.failed)
		return;
	const uint32_t last = w.end, mask = ringsize - 1;
	uint32_t q = now.q;
	for (; q <= readable; q++) {
		const uint32_t p = q - 1; /* the last position evaluated */
		const bool required = w.isrequired(p);
		if (now.waiting || (!required && now.live == 0)) {
			uint32_t to = stepover(q, readable);
			if (to == 0)
				break;
			if (to != q) {
				q = to;
				continue;
			}
		}
		if (q > last && now.live == 0)
			break;
		const uint32_t cp = now.lastcost;
		startring &flat = now.flat;
		pushstart(flat, p, cp);
		expire(flat, q);
		const unsigned char byte = w.byteat(p);
		uint32_t alike = now.alike;
		if (p > 0 && byte != w.byteat(p - 1))
			now.alike = alike = p;
		if (shortcuts && p > 0 && byte == w.byteat(p - 1) && q - alike >= 16 &&
		    !now.wholefile && now.live != 0 && (now.live & (now.live - 1)) == 0 &&
		    now.under[lowest(now.live)].value == byte) {
			uint32_t to = steadyrun(q, readable);
			if (to >= q) {
				q = to;
				continue;
			}
		}
		if (shortcuts && now.live == 0 && q - alike <= 3 && q >= 3 &&
		    (w.requiredbits(p) & 0xFF) != 0 && (w.requiredbits(p + 8) & 0xFF) != 0) {
			uint32_t to = steadyliterals(q, readable);
			if (to >= q) {
				q = to;
				continue;
			}
		}
		/* The flat layer's best way into q: skip, a literal or a run. */
		uint32_t best = required ? unset : cp, literal = 0;
		unsigned char how = stepskip;
		if (flat.tail > flat.head) {
			uint32_t c = bestliteral(flat, q);
			if (c < best) {
				best = c;
				how = steplong;
				literal = flat.positions[flat.head & mask];
			}
		}
		uint32_t r = runstart(q, alike, 0);
		if (r < q && canstart(r)) {
			uint32_t c = r == p ? cp : flatcost(r);
			if (c != unset && c + runcost < best) {
				best = c + runcost;
				how = steprun;
			}
		}
		const unsigned live = now.live;
		for (unsigned l = live; l != 0; l &= l - 1)
			stepslot(lowest(l), q, alike, byte, &best, &how);
		if (best == unset) {
			now.failed = true;
			break;
		}
		/* setflat, for the position after the last evaluated */
		size_t index = kept.steps.size;
		now.flatcosts[index & mask] = best;
		now.lastevaluated = q;
		now.lastcost = best;
		kept.steps.push_back(how == steplong ? keepliteral(kept.flatlong, q, literal)
		                                     : how);
		if (live != 0)
			dropslots(q, best);
		if (q == laststart && saved.state == nullptr && !saved.unneeded)
			save();
		/* An open where the run underneath of the byte is open already, and
		 * costs no more than the flat layer and 8, changes nothing. */
		if (canopen(q) && !opened(q, best))
			openslot(q);
	}
	now.q = q;
	keepbytes();
}

uint64_t planner::keptsum() const
{
	uint64_t sum = 14695981039346656037u; /* FNV-1a, by value */
	auto add = [&](uint64_t v) {
		sum ^= v;
		sum *= 1099511628211u;
	};
	for (size_t i = 0; i < kept.steps.size; i++)
		add(kept.steps.data[i]);
	for (unsigned char b : kept.bytes)
		add(b);
	for (const segment &g : kept.segments)
		for (uint64_t v : {g.first, g.index, g.alike})
			add(v);
	for (const stretch &t : kept.stretches)
		for (uint64_t v : {t.from, t.to, t.cost})
			add(v);
	for (const longliteral &l : kept.flatlong)
		for (uint64_t v : {l.from, l.start})
			add(v);
	for (int k = 0; k < slots; k++) {
		for (size_t i = 0; i < kept.slotsteps[k].size; i++)
			add(kept.slotsteps[k].chunks[i >> chunkshift][i & (chunksize - 1)]);
		for (const life &l : kept.lives[k])
			for (uint64_t v : {uint64_t(l.start), uint64_t(l.index), uint64_t(l.value)})
				add(v);
		for (const longliteral &l : kept.slotlong[k])
			for (uint64_t v : {l.from, l.start})
				add(v);
	}
	add(now.stepskept);
	add(now.live);
	return sum;
}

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

/* ---- The walk back, over what was kept ---- */

/* The segment that holds evaluated position q. The walk back and the patch
 * look in order, so the last one found and its neighbours are tried first. */
const segment &planner::segmentof(uint32_t q)
{
	size_t &last = lastsegment;
	auto holds = [this, q](size_t i) {
		return i < kept.segments.size() && kept.segments[i].first <= q &&
		       (i + 1 == kept.segments.size() || q < kept.segments[i + 1].first);
	};
	if (holds(last + 1))
		last++;
	else if (last > 0 && holds(last - 1))
		last--;
	else if (!holds(last))
		last = static_cast<size_t>(
		        std::upper_bound(kept.segments.begin(), kept.segments.end(), q,
		                         [](uint32_t p, const segment &s) { return p < s.first; }) -
		        kept.segments.begin() - 1);
	return kept.segments[last];
}

/* Byte q-1, kept for evaluated position q. */
unsigned char planner::keptbyte(uint32_t q)
{
	const segment &s = segmentof(q);
	return kept.bytes[s.index + (q - s.first)];
}

/* Where the bytes equal to byte q-1 begin, from the kept bytes. */
uint32_t planner::alikeat(uint32_t q)
{
	const segment &s = segmentof(q);
	/* Byte x is kept at index(x), for x from first-1 on. Going down from
	 * q-1, the first byte unlike byte q-1 above what a run reaches ends the
	 * search; below first, the segment says. */
	auto index = [&](uint32_t x) { return s.index + (x + 1 - s.first); };
	const uint32_t bound = q > maxrun ? q - maxrun + 1 : 1; /* from no lower */
	const uint32_t lowest =
	        std::max(bound, s.first); /* of the from whose byte before is read */
	if (q >= 2 && q - 1 >= lowest) {
		const unsigned char *bytes = kept.bytes.data();
		const unsigned char b = bytes[index(q - 1)];
		size_t lo = index(lowest - 1), i = index(q - 2) + 1;
		const uint64_t all = uint64_t(b) * 0x0101010101010101;
		while (i > lo) {
			if (i - lo >= 8) {
				uint64_t x = 0;
				for (int k = 7; k >= 0; k--)
					x = x << 8 | bytes[i - 8 + k];
				if ((x ^ all) == 0) {
					i -= 8;
					continue;
				}
			}
			if (bytes[i - 1] != b)
				return static_cast<uint32_t>(i - 1 - s.index) + s.first; /* from */
			i--;
		}
	}
	return s.first > bound ? s.alike : bound - 1;
}

void planner::literalbytes(uint32_t offset, uint32_t length, unsigned char *to)
{
	if (offset >= lastblocks) {
		for (uint32_t i = 0; i < length; i++)
			to[i] = w.byteat(offset + i);
		return;
	}
	const segment &s = segmentof(offset + 1);
	std::copy_n(&kept.bytes[s.index + (offset + 1 - s.first)], length, to);
}

/* Slot k's last life that began at or before since. */
const life &planner::lifeof(int k, uint32_t since)
{
	const std::vector<life> &lives = kept.lives[k];
	return *(std::upper_bound(lives.begin(), lives.end(), since,
	                          [](uint32_t p, const life &t) { return p < t.start; }) -
	         1);
}

/* The step into q of the flat layer; *jump is where a stepped-over stretch
 * that holds q begins. */
unsigned char planner::flatstepat(uint32_t q, size_t *segment, uint32_t *jump)
{
	while (*segment > 0 && kept.segments[*segment].first > q)
		--*segment;
	const auto &s = kept.segments[*segment];
	uint32_t last = lastin(*segment);
	if (s.first <= q && q <= last) {
		*jump = q;
		return kept.steps[s.index + (q - s.first)];
	}
	*jump = last; /* stepped over, down to the evaluated position below */
	return stepskip;
}

/* From the end back to 0, the records that the steps chose: those of the
 * runs underneath, in order, then those on top. */
void planner::walkback(std::vector<record> &underneath, std::vector<record> &top)
{
	int in = -1;        /* the slot whose run underneath the walk is in, or -1: flat */
	uint32_t bgend = 0; /* where that run underneath ends: the walk entered it there */
	const life *inlife = nullptr; /* of that slot, which the walk stays in to its open */
	size_t segment = kept.segments.size() - 1;
	for (uint32_t q = w.end; q > 0 || in >= 0;) {
		uint32_t floor = 0; /* where the slot's life began: its runs start no earlier */
		uint32_t jump = q;
		unsigned char how;
		if (in < 0) {
			how = flatstepat(q, &segment, &jump);
		} else {
			how = kept.slotsteps[in][inlife->index + (q - inlife->start)];
			floor = inlife->start;
		}
		if (in < 0 && how >= stepclose && how < stepclose + slots) {
			in = how - stepclose;
			bgend = q;
			/* The slot may have begun a new life at q; the walk is in
			 * the one that closed there. */
			inlife = &lifeof(in, q - 1);
		} else if (in >= 0 && how == stepopen) {
			for (uint32_t s = q; s < bgend;) {
				uint32_t e = bgend - s <= maxrun ? bgend : nextpiece(s);
				underneath.push_back({s, e - s, true, inlife->value});
				s = e;
			}
			in = -1;
		} else if (how == stepskip) {
			q = in < 0 && jump < q ? jump : q - 1;
		} else if (how == steprun) {
			uint32_t r = runstart(q, alikeat(q), floor);
			top.push_back({r, q - r, true, keptbyte(q)});
			q = r;
		} else {
			uint32_t n =
			        literallength(in < 0 ? kept.flatlong : kept.slotlong[in], q, how);
			top.push_back({q - n, n, false, 0});
			q -= n;
		}
	}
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
	now.wholefile = !now.started;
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

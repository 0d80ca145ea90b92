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
	while (r.tail > r.head && r.key[(r.tail - 1) & (ringsize - 1)] >= key)
		r.tail--;
	r.key[r.tail & (ringsize - 1)] = key;
	r.positions[r.tail++ & (ringsize - 1)] = p;
}

/* The cost of a literal into q from the best start kept: cost[p] + 5 +
 * (q - p), from the cost[p] - p kept with it. */
static uint32_t bestliteral(const startring &r, uint32_t q)
{
	return static_cast<uint32_t>(r.key[r.head & (ringsize - 1)] + int64_t(q)) + literalcost;
}

static void expire(startring &r, uint32_t q)
{
	while (r.tail > r.head && r.positions[r.head & (ringsize - 1)] + maxliteral < q)
		r.head++;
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
	size_t next = g + 1 < kept.segments.size() ? kept.segments[g + 1].index : kept.steps.size();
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
	if (q > lastin(g) || kept.steps.size() - i > ringsize)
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
bool planner::canopen(uint32_t q)
{
	return q + 2 < w.modifiedsize && q < w.end && w.isrequired(q) &&
	       w.byteat(q + 1) == w.byteat(q) && w.byteat(q + 2) == w.byteat(q) && canstart(q) &&
	       now.stepskept < stepbudget;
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
	uint32_t from = q - 1;
	while (from > 0 && q - from < maxrun && w.byteat(from - 1) == w.byteat(q - 1))
		from--;
	return from;
}

/* The bytes of the positions evaluated since the last call, all in the last
 * segment, copied at once from the window, which still holds them: storing
 * them one by one, as bytes that may alias anything, would slow every step. */
void planner::keepbytes()
{
	size_t from = kept.bytes.size(), n = kept.steps.size() - from;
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
	now.flatcosts[kept.steps.size() & (ringsize - 1)] = cost;
	if (kept.segments.empty() || q != now.lastevaluated + 1) {
		if (!kept.segments.empty())
			keepbytes();
		/* Filled field by field: a struct built whole on the stack and
		 * copied is read back wider than it was written, which stalls. */
		uint32_t index = static_cast<uint32_t>(kept.steps.size());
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

/* The flat layer's best way into q: skip, a literal or a run. */
uint32_t planner::stepflat(uint32_t q, unsigned char *how, uint32_t *literal)
{
	uint32_t p = q - 1, best = unset;
	*how = stepskip;
	if (!w.isrequired(p))
		best = flatcost(p);
	if (now.flat.tail > now.flat.head) {
		uint32_t s = now.flat.positions[now.flat.head & (ringsize - 1)];
		uint32_t c = bestliteral(now.flat, q);
		if (c < best) {
			best = c;
			*how = steplong;
			*literal = s;
		}
	}
	uint32_t r = runstart(q, now.alike, 0);
	if (r < q && canstart(r)) {
		uint32_t c = flatcost(r);
		if (c != unset && c + runcost < best) {
			best = c + runcost;
			*how = steprun;
		}
	}
	return best;
}

/* Slot k's best way into q: show its byte, a literal or a run on top; or
 * the slot closes when it has none. Offers its cost to the flat layer. */
void planner::stepslot(int k, uint32_t q, uint32_t *best, unsigned char *how)
{
	slot &u = now.under[k];
	uint32_t p = q - 1;
	pushstart(u.ring.starts, p, u.ring.cost(p));
	expire(u.ring.starts, q);
	uint32_t c = unset, o = 0, s = 0;
	unsigned char h = stepskip;
	auto offer = [&](uint32_t cand, uint32_t candfrom, unsigned char candhow) {
		if (cand == unset || !split(q, cand, candfrom) || cand >= c)
			return;
		c = cand;
		o = candfrom;
		h = candhow;
	};
	if (w.byteat(p) == u.value) {
		offer(u.ring.cost(p), u.from[p & (ringsize - 1)], stepskip);
		u.seen = p;
	}
	if (u.ring.starts.tail > u.ring.starts.head) {
		s = u.ring.starts.positions[u.ring.starts.head & (ringsize - 1)];
		offer(bestliteral(u.ring.starts, q), u.from[s & (ringsize - 1)], steplong);
	}
	uint32_t rr = runstart(q, now.alike, u.start);
	if (rr < q && canstart(rr))
		offer(u.ring.cost(rr) + runcost, u.from[rr & (ringsize - 1)], steprun);
	if (c == unset) {
		now.live &= ~(1u << k);
		return;
	}
	u.ring.cost(q) = c;
	u.from[q & (ringsize - 1)] = o;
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
	unsigned live = now.live;
	for (int k = 0; k < slots; k++) {
		slot &u = now.under[k];
		if ((live >> k & 1) == 0)
			continue;
		uint32_t c = u.ring.cost(q);
		if (now.wholefile ? c >= best + runcost + payback(u, q)
		                  : c >= best + dropafter ||
		                            (c >= best + runcost && q - u.seen > unseenfor))
			now.live &= ~(1u << k);
	}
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
	uint32_t q = now.q, last = w.end;
	for (; q <= readable; q++) {
		uint32_t to = stepover(q, readable);
		if (to == 0)
			break;
		if (to != q) {
			q = to;
			continue;
		}
		if (q > last && now.live == 0)
			break;
		uint32_t p = q - 1;
		pushstart(now.flat, p, flatcost(p));
		expire(now.flat, q);
		if (p > 0 && w.byteat(p) != w.byteat(p - 1))
			now.alike = p;
		unsigned char how;
		uint32_t literal = 0;
		uint32_t best = stepflat(q, &how, &literal);
		if (unsigned live = now.live)
			for (int k = 0; k < slots; k++)
				if (live >> k & 1)
					stepslot(k, q, &best, &how);
		if (best == unset) {
			now.failed = true;
			break;
		}
		setflat(q, best, how, literal);
		if (now.live != 0)
			dropslots(q, best);
		arrive(q);
	}
	now.q = q;
	keepbytes();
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
	saved.steps = kept.steps.size();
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
	kept.steps.resize(saved.steps);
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
	auto byte = [&](uint32_t x) { return kept.bytes[s.index + (x + 1 - s.first)]; };
	uint32_t from = q - 1;
	while (from > 0 && q - from < maxrun) {
		if (from < s.first) /* alike from byte first-1 on */
			return s.alike;
		if (byte(from - 1) != byte(q - 1))
			break;
		from--;
	}
	return from;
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

#include <algorithm>
#include <array>
#include <memory>

#include "create.h"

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

/* ---- Kept steps, packed a byte each ---- */

/*
 * The terms of the code, in the model's words:
 *
 *	now		the layers as the steps forward leave them (create.h)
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
static unsigned char &slotstepof(stepchunks &s, size_t i)
{
	return s.chunks[i >> chunkshift][i & (chunksize - 1)];
}

void orvane_creator::keepslotstep(stepchunks &s, unsigned char how)
{
	if (s.size >> chunkshift == s.chunks.size())
		s.chunks.emplace_back(new unsigned char[chunksize]);
	slotstepof(s, s.size++) = how;
}

/* The step into q as kept. */
static unsigned char packstep(std::vector<longliteral> &longs, uint32_t q, uint16_t how)
{
	if (how <= shortliteral)
		return static_cast<unsigned char>(how);
	if (how <= maxliteral) {
		if (longs.empty() || longs.back().start != q - how)
			longs.push_back({q, q - how});
		return packedlong;
	}
	if (how == flatrun)
		return packedrun;
	return static_cast<unsigned char>(how == slotopen ? packedother
	                                                  : packedother + (how - flatclose));
}

/* The step into q of the flat layer (or of a slot) as it was chosen. */
static uint16_t unpackstep(const std::vector<longliteral> &longs, uint32_t q, unsigned char b,
                           bool slot)
{
	if (b <= shortliteral)
		return b;
	if (b == packedlong)
		return static_cast<uint16_t>(
		        q - (std::upper_bound(
		                     longs.begin(), longs.end(), q,
		                     [](uint32_t p, const longliteral &l) { return p < l.from; }) -
		             1)
		                    ->start);
	if (b == packedrun)
		return flatrun;
	return static_cast<uint16_t>(slot ? slotopen : flatclose + (b - packedother));
}

/* ---- Rings of costs and literal starts ---- */

/* The one rule for where records may start, and what follows from it. */
bool orvane_creator::canstart(uint32_t p)
{
	return p <= laststart && p != eofstart;
}

/* The earliest start, from floor on, of a run that ends at q. */
uint32_t orvane_creator::runstart(uint32_t q, uint32_t alike, uint32_t floor)
{
	uint32_t p = std::max(q - std::min<uint32_t>(q - alike, maxrun), floor);
	if (p <= laststart && !canstart(p))
		p++;
	return p;
}

/* Where the record after a full piece of a run underneath from o starts; o
 * itself when there is no room for one. */
uint32_t orvane_creator::nextpiece(uint32_t o)
{
	uint32_t n = std::min<uint32_t>(o + maxrun, laststart);
	if (!canstart(n))
		n--;
	return n;
}

bool orvane_creator::islive(int k)
{
	return now.live >> k & 1;
}

uint32_t &orvane_creator::at(costring &r, uint32_t q)
{
	return r.cost[q & (ringsize - 1)];
}

uint32_t orvane_creator::stretchcost(uint32_t q)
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
uint32_t orvane_creator::lastin(size_t g)
{
	const segment &s = kept.segments[g];
	size_t next = g + 1 < kept.segments.size() ? kept.segments[g + 1].index : kept.steps.size();
	return s.first + static_cast<uint32_t>(next - s.index) - 1;
}

/* An evaluated position's flat cost before the last segment, or unset. The
 * first segment begins at 0, so one holds q. */
uint32_t orvane_creator::earliercost(uint32_t q)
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
uint32_t orvane_creator::flatcost(uint32_t q)
{
	if (q == now.lastevaluated)
		return now.lastcost;
	if (q - now.segmentfirst < now.lastevaluated - now.segmentfirst)
		return now.flatcosts[(q + now.segmentshift) & (ringsize - 1)];
	uint32_t c = stretchcost(q);
	return c != unset || q > now.lastevaluated ? c : earliercost(q);
}

/* A literal start p at cost c. */
void orvane_creator::pushstart(startring &r, uint32_t p, uint32_t c)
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
uint32_t orvane_creator::bestliteral(const startring &r, uint32_t q)
{
	return static_cast<uint32_t>(r.key[r.head & (ringsize - 1)] + int64_t(q)) + literalcost;
}

void orvane_creator::expire(startring &r, uint32_t q)
{
	while (r.tail > r.head && r.positions[r.head & (ringsize - 1)] + maxliteral < q)
		r.head++;
}

/* ---- The next byte that must be written ---- */

/* The index of the lowest bit set in bits, which is not 0, without a loop
 * of unpredictable length: the lowest bit times a de Bruijn sequence has a
 * different top six bits for each index. */
unsigned orvane_creator::lowestbit(uint64_t bits)
{
	constexpr uint64_t debruijn = 0x03F79D71B4CB0A89;
	static constexpr auto indexes = [] {
		std::array<unsigned char, 64> t{};
		for (unsigned i = 0; i < 64; i++)
			t[(debruijn << i) >> 58] = static_cast<unsigned char>(i);
		return t;
	}();
	return indexes[((bits & (~bits + 1)) * debruijn) >> 58];
}

/* The first word from w below last whose bits may not all be 0; last when
 * there is none. */
uint32_t orvane_creator::nextword(uint32_t w, uint32_t last)
{
	uint32_t s = w >> 6;
	uint64_t bits = windowwords[s & (windowsize / 4096 - 1)] & (~uint64_t(0) << (w & 63));
	while (bits == 0) {
		if (++s >= (last + 63) >> 6)
			return last;
		bits = windowwords[s & (windowsize / 4096 - 1)];
	}
	return std::min(s * 64 + lowestbit(bits), last);
}

/* The first required byte from p below horizon; horizon when there is none. */
uint32_t orvane_creator::nextrequired(uint32_t p, uint32_t horizon)
{
	if (now.next != unset && now.next >= p)
		return now.next;
	uint32_t from = std::max(p, now.clear);
	if (from >= horizon)
		return horizon;
	uint32_t word = from >> 6, last = (horizon + 63) >> 6;
	uint64_t bits = requiredword(word) & (~uint64_t(0) << (from & 63));
	while (bits == 0) {
		word = nextword(word + 1, last);
		if (word >= last) {
			now.clear = horizon;
			return horizon;
		}
		bits = requiredword(word);
	}
	uint32_t found = word * 64 + lowestbit(bits);
	if (found >= horizon) {
		now.clear = horizon;
		return horizon;
	}
	return now.next = found;
}

/* A run underneath longer than a record can hold goes on as a new record. */
bool orvane_creator::split(uint32_t q, uint32_t &c, uint32_t &o)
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

/* ---- Runs underneath: opened, stepped, dropped ---- */

/* A run underneath may start at a byte that changes, where three alike
 * bytes begin: over unchanged bytes it would serve nothing. */
bool orvane_creator::canopen(uint32_t q)
{
	return q + 2 < modifiedsize && q < end && isrequired(q) && byteat(q + 1) == byteat(q) &&
	       byteat(q + 2) == byteat(q) && canstart(q) && now.stepskept < stepbudget;
}

void orvane_creator::openslot(uint32_t q)
{
	uint32_t c = flatcost(q) + runcost;
	unsigned char value = byteat(q);
	int spare = -1;
	for (int k = 0; k < slots; k++) {
		slot &l = now.under[k];
		if (islive(k) && l.value == value) {
			if (c < at(l.ring, q)) {
				at(l.ring, q) = c;
				l.from[q & (ringsize - 1)] = q;
				slotstepof(kept.slotsteps[k], kept.slotsteps[k].size - 1) =
				        packedother;
			}
			return;
		}
		if (!islive(k))
			spare = k;
	}
	if (spare < 0) {
		for (int k = 0; k < slots; k++)
			if (spare < 0 || at(now.under[k].ring, q) > at(now.under[spare].ring, q))
				spare = k;
		if (at(now.under[spare].ring, q) <= c)
			return;
	}
	slot &l = now.under[spare];
	now.live |= 1u << spare;
	l.value = value;
	l.start = l.seen = q;
	l.gain = static_cast<size_t>(
	        std::lower_bound(gains[value].begin(), gains[value].end(), q,
	                         [](const gainstretch &g, uint32_t p) { return g.to <= p; }) -
	        gains[value].begin());
	l.ring.starts.head = l.ring.starts.tail = 0;
	at(l.ring, q) = c;
	l.from[q & (ringsize - 1)] = q;
	kept.lives[spare].push_back({q, static_cast<uint32_t>(kept.slotsteps[spare].size), value});
	keepslotstep(kept.slotsteps[spare], packedother);
	now.stepskept++;
}

/* ---- The steps forward ---- */

/* Where the bytes equal to byte q-1 begin, as far back as a run reaches. */
uint32_t orvane_creator::alikeback(uint32_t q)
{
	uint32_t from = q - 1;
	while (from > 0 && q - from < maxrun && byteat(from - 1) == byteat(q - 1))
		from--;
	return from;
}

/* The bytes of the positions evaluated since the last call, all in the last
 * segment, copied at once from the window, which still holds them: storing
 * them one by one, as bytes that may alias anything, would slow every step. */
void orvane_creator::keepbytes()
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
	for (uint32_t x = q - 1; n > 0;) {
		size_t at = x & (windowsize - 1), k = std::min<size_t>(n, windowsize - at);
		kept.bytes.insert(kept.bytes.end(), window + at, window + at + k);
		x += static_cast<uint32_t>(k);
		n -= k;
	}
}

void orvane_creator::setflat(uint32_t q, uint32_t cost, uint16_t how)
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
	kept.steps.push_back(packstep(kept.flatlong, q, how));
}

/* Position q is reached: a run underneath may open there. */
void orvane_creator::arrive(uint32_t q)
{
	if (q == laststart && saved.at == nullptr && !saved.unneeded)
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
uint32_t orvane_creator::stepover(uint32_t q, uint32_t readable)
{
	uint32_t p = q - 1;
	if (!now.waiting && (isrequired(p) || now.live != 0 || flatcost(p) == unset))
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
	setflat(to, cost, flatskip);
	arrive(to);
	return to;
}

/* The flat layer's best way into q: skip, a literal or a run. */
uint32_t orvane_creator::flatstep(uint32_t q, uint16_t *how)
{
	uint32_t p = q - 1, best = unset;
	*how = flatskip;
	if (!isrequired(p))
		best = flatcost(p);
	if (now.flat.tail > now.flat.head) {
		uint32_t s = now.flat.positions[now.flat.head & (ringsize - 1)];
		uint32_t c = bestliteral(now.flat, q);
		if (c < best) {
			best = c;
			*how = static_cast<uint16_t>(q - s);
		}
	}
	uint32_t r = runstart(q, now.alike, 0);
	if (r < q && canstart(r)) {
		uint32_t c = flatcost(r);
		if (c != unset && c + runcost < best) {
			best = c + runcost;
			*how = flatrun;
		}
	}
	return best;
}

/* Slot k's best way into q: show its byte, a literal or a run on top; or
 * the slot closes when it has none. Offers its cost to the flat layer. */
void orvane_creator::slotstep(int k, uint32_t q, uint32_t *best, uint16_t *how)
{
	slot &l = now.under[k];
	uint32_t p = q - 1;
	pushstart(l.ring.starts, p, at(l.ring, p));
	expire(l.ring.starts, q);
	uint32_t c = unset, o = 0;
	uint16_t h = slotshow;
	auto offer = [&](uint32_t cand, uint32_t candfrom, uint16_t candhow) {
		if (cand == unset || !split(q, cand, candfrom) || cand >= c)
			return;
		c = cand;
		o = candfrom;
		h = candhow;
	};
	if (byteat(p) == l.value) {
		offer(at(l.ring, p), l.from[p & (ringsize - 1)], slotshow);
		l.seen = p;
	}
	if (l.ring.starts.tail > l.ring.starts.head) {
		uint32_t s = l.ring.starts.positions[l.ring.starts.head & (ringsize - 1)];
		offer(bestliteral(l.ring.starts, q), l.from[s & (ringsize - 1)],
		      static_cast<uint16_t>(q - s));
	}
	uint32_t rr = runstart(q, now.alike, l.start);
	if (rr < q && canstart(rr))
		offer(at(l.ring, rr) + runcost, l.from[rr & (ringsize - 1)], slotrun);
	if (c == unset) {
		now.live &= ~(1u << k);
		return;
	}
	at(l.ring, q) = c;
	l.from[q & (ringsize - 1)] = o;
	keepslotstep(kept.slotsteps[k], packstep(kept.slotlong[k], q, h));
	now.stepskept++;
	if (c < *best) {
		*best = c;
		*how = static_cast<uint16_t>(flatclose + k);
	}
}

uint32_t orvane_creator::stretchrecord(uint32_t from, uint32_t to)
{
	return std::min<uint32_t>(literalcost + (to - from), runcost);
}

void orvane_creator::findgains()
{
	for (uint32_t x = 0; x < end; x++) {
		if (!isrequired(x))
			continue;
		std::vector<gainstretch> &g = gains[byteat(x)];
		if (x > 0 && isrequired(x - 1) && byteat(x - 1) == byteat(x))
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
uint32_t orvane_creator::payback(slot &l, uint32_t q)
{
	const std::vector<gainstretch> &g = gains[l.value];
	while (l.gain < g.size() && g[l.gain].to <= q)
		l.gain++;
	if (l.gain == g.size())
		return 0;
	const gainstretch &s = g[l.gain];
	if (s.from >= q)
		return s.after;
	return s.after - stretchrecord(s.from, s.to) + stretchrecord(q, s.to);
}

/* Runs underneath that can no longer pay for themselves are closed. */
void orvane_creator::dropslots(uint32_t q, uint32_t best)
{
	unsigned live = now.live;
	for (int k = 0; k < slots; k++) {
		slot &l = now.under[k];
		if ((live >> k & 1) == 0)
			continue;
		uint32_t c = at(l.ring, q);
		if (now.wholefile ? c >= best + runcost + payback(l, q)
		                  : c >= best + dropafter ||
		                            (c >= best + runcost && q - l.seen > unseenfor))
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
void orvane_creator::stepupto(uint32_t readable)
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
		setflat(0, 0, flatskip);
		arrive(0);
		now.q = 1;
	}
	if (now.failed)
		return;
	uint32_t q = now.q, last = end;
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
		if (p > 0 && byteat(p) != byteat(p - 1))
			now.alike = p;
		uint16_t how;
		uint32_t best = flatstep(q, &how);
		if (unsigned live = now.live)
			for (int k = 0; k < slots; k++)
				if (live >> k & 1)
					slotstep(k, q, &best, &how);
		if (best == unset) {
			now.failed = true;
			break;
		}
		setflat(q, best, how);
		if (now.live != 0)
			dropslots(q, best);
		arrive(q);
	}
	now.q = q;
	keepbytes();
}

/* ---- Back to 0xFFFFFF, for the stacked plan ---- */

void orvane_creator::save()
{
	if (saved.at == nullptr)
		saved.at = new layers;
	keepbytes();
	*saved.at = now;
	saved.stretches = kept.stretches.size();
	saved.segments = kept.segments.size();
	saved.steps = kept.steps.size();
	saved.flatlong = kept.flatlong.size();
	for (int k = 0; k < slots; k++) {
		saved.slotsteps[k] = kept.slotsteps[k].size;
		saved.lives[k] = kept.lives[k].size();
		saved.slotlong[k] = kept.slotlong[k].size();
		saved.lastslotstep[k] =
		        kept.slotsteps[k].size == 0
		                ? 0
		                : slotstepof(kept.slotsteps[k], kept.slotsteps[k].size - 1);
	}
}

/* Back to 0xFFFFFF as it was first reached, where a run underneath may open. */
void orvane_creator::restore()
{
	now = *saved.at;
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
			slotstepof(kept.slotsteps[k], kept.slotsteps[k].size - 1) =
			        saved.lastslotstep[k];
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
const segment &orvane_creator::segmentof(uint32_t q)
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
unsigned char orvane_creator::keptbyte(uint32_t q)
{
	const segment &s = segmentof(q);
	return kept.bytes[s.index + (q - s.first)];
}

/* Where the bytes equal to byte q-1 begin, from the kept bytes. */
uint32_t orvane_creator::alikeat(uint32_t q)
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

void orvane_creator::literalbytes(uint32_t offset, uint32_t length, unsigned char *to)
{
	if (offset >= lastblocks) {
		for (uint32_t i = 0; i < length; i++)
			to[i] = byteat(offset + i);
		return;
	}
	const segment &s = segmentof(offset + 1);
	std::copy_n(&kept.bytes[s.index + (offset + 1 - s.first)], length, to);
}

/* Slot k's last life that began at or before since. */
const life &orvane_creator::lifeof(int k, uint32_t since)
{
	const std::vector<life> &lives = kept.lives[k];
	return *(std::upper_bound(lives.begin(), lives.end(), since,
	                          [](uint32_t p, const life &t) { return p < t.start; }) -
	         1);
}

/* The step into q of the flat layer; *jump is where a stepped-over stretch
 * that holds q begins. */
uint16_t orvane_creator::flatstepat(uint32_t q, size_t *segment, uint32_t *jump)
{
	while (*segment > 0 && kept.segments[*segment].first > q)
		--*segment;
	const auto &s = kept.segments[*segment];
	uint32_t last = lastin(*segment);
	if (s.first <= q && q <= last) {
		*jump = q;
		return unpackstep(kept.flatlong, q, kept.steps[s.index + (q - s.first)], false);
	}
	*jump = last; /* stepped over, down to the evaluated position below */
	return flatskip;
}

/* From the end back to 0, the records that the steps chose: those of the
 * runs underneath, in order, then those on top. */
void orvane_creator::walkback(std::vector<record> &underneath, std::vector<record> &top)
{
	int in = -1;             /* the slot whose run underneath the walk is in, or -1: flat */
	uint32_t bgend = 0;      /* where that run underneath ends: the walk entered it there */
	const life *l = nullptr; /* of that slot, which the walk stays in to its open */
	size_t segment = kept.segments.size() - 1;
	for (uint32_t q = end; q > 0 || in >= 0;) {
		uint32_t floor = 0; /* where the slot's life began: its runs start no earlier */
		uint32_t jump = q;
		uint16_t how;
		if (in < 0) {
			how = flatstepat(q, &segment, &jump);
		} else {
			how = unpackstep(kept.slotlong[in], q,
			                 slotstepof(kept.slotsteps[in], l->index + (q - l->start)),
			                 true);
			floor = l->start;
		}
		if (in < 0 && how >= flatclose && how < flatclose + slots) {
			in = how - flatclose;
			bgend = q;
			/* The slot may have begun a new life at q; the walk is in
			 * the one that closed there. */
			l = &lifeof(in, q - 1);
		} else if (in >= 0 && how == slotopen) {
			for (uint32_t s = q; s < bgend;) {
				uint32_t e = bgend - s <= maxrun ? bgend : nextpiece(s);
				underneath.push_back({s, e - s, true, l->value});
				s = e;
			}
			in = -1;
		} else if (how == flatskip) { /* or slotshow */
			q = in < 0 && jump < q ? jump : q - 1;
		} else if (how == flatrun) { /* or slotrun */
			uint32_t r = runstart(q, alikeat(q), floor);
			top.push_back({r, q - r, true, keptbyte(q)});
			q = r;
		} else {
			top.push_back({q - how, how, false, 0});
			q -= how;
		}
	}
}

/* ---- Runs stacked at 0xFFFFFF, and the plan ---- */

/* Bytes past 0xFFFFFF are written by records that start at or below it.
 * From split on, runs stacked at 0xFFFFFF write them, the longest first,
 * one for each stretch of alike bytes; the shortest, written last, leaves
 * its byte from 0xFFFFFF up to split, and the layers make the rest right. */
void orvane_creator::stacktail(uint32_t split, std::vector<record> &tail)
{
	std::vector<uint32_t> ends;
	for (uint32_t x = split + 1; x < end; x++)
		if (byteat(x) != byteat(x - 1))
			ends.push_back(x);
	ends.push_back(end);
	for (size_t i = ends.size(); i-- > 0;)
		tail.push_back({laststart, ends[i] - laststart, true, byteat(ends[i] - 1)});
	end = lowend;
	for (uint32_t x = laststart; x < split; x++) {
		requiredword(x >> 6) &= ~(uint64_t(1) << (x & 63));
		if (byteat(x) != byteat(split)) {
			markrequired(x >> 6, uint64_t(1) << (x & 63));
			end = x + 1;
		}
	}
}

/* Where the stacked runs best begin: a run for each stretch from there on,
 * against a literal from 0xFFFFFF up to there (no further than 50000). */
uint32_t orvane_creator::stackfrom()
{
	uint32_t best = laststart, stretches = 1;
	uint64_t bestcost = UINT64_MAX;
	for (uint32_t x = end - 1; x >= laststart; x--) {
		bool starts = x == laststart || byteat(x) != byteat(x - 1);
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
bool orvane_creator::planlayers(std::vector<record> &underneath, std::vector<record> &top)
{
	if (end == 0)
		return true;
	stepupto(end);
	if (now.failed)
		return false;
	/* About one record for each segment when changes are sparse; a little
	 * more room saves copying them all for a few more. */
	top.reserve(kept.segments.size() + kept.segments.size() / 8 + 16);
	walkback(underneath, top);
	return true;
}

size_t orvane_creator::patchsize(const std::vector<record> &rs)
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
void orvane_creator::planrecords()
{
	std::vector<record> underneath, top;
	saved.unneeded = end <= laststart + 1;
	now.wholefile = !now.started;
	bool layered = planlayers(underneath, top);
	if (end <= laststart + 1 || saved.at == nullptr) {
		if (!layered)
			return refuse(end - 1);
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
		return;
	}
	records.insert(records.end(), underneath.begin(), underneath.end());
	records.insert(records.end(), top.begin(), top.end());
}

#include <algorithm>

#include "rules.h"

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
		if (now.allread ? c >= best + runcost + payback(u, q)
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
		if (now.allread)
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
		    !now.allread && now.live != 0 && (now.live & (now.live - 1)) == 0 &&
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

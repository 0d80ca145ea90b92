#include <algorithm>

#include "orvane-diff.h"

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
 * best literal start is kept in a window of falling cost[p] - p. Only the
 * last 65536 costs are needed, so they live in rings. A run underneath is
 * opened only at a byte that changes, where at least three alike bytes
 * begin, and is dropped when it can no longer pay for itself.
 *
 * Between changes the flat layer steps over the unchanged bytes at one
 * cost: only the positions it evaluates keep a cost and a step, and the
 * walk back from the end jumps the stretches stepped over.
 *
 * Bytes from 0xFFFFFF + 50000 on are past every literal's reach, and only a
 * run that starts at or below 0xFFFFFF covers them. When some of them must
 * be written, runs stacked at 0xFFFFFF write them first, the longest first,
 * one for each stretch of alike bytes; the shortest, written last, leaves
 * its byte from 0xFFFFFF up, and the layers above make the rest right.
 */
enum { literalcost = 5, runcost = 8 };
enum { ringsize = 1 << 16 }; /* no step looks back further than a run's 65535 bytes */

/* Heuristics, which the exhaustive size oracle of the tests checks on small
 * pairs: at most four runs underneath at once; one is dropped once it costs
 * 18 (two records and more) above the flat layer, or 8 above it with its byte
 * unseen for 256 bytes. */
enum { slots = 4, dropafter = 18, unseenfor = 256 };
/* Steps kept for runs underneath, in all slots: past this (only patterned
 * data gets there) no more are opened, which keeps memory bounded. */
static const size_t stepbudget = size_t(1) << 24;
static size_t stepskept;
static const uint32_t unset = UINT32_MAX;

/* How a position was reached: a literal's length (1 to 50000) or one of
 * these, by layer. */
enum flatstep : uint16_t { flatskip = 0, flatclose = 60000 /* + the slot */, flatrun = 65535 };
enum slotstep : uint16_t { slotshow = 0, slotopen = 65534, slotrun = 65535 };
static_assert(int(maxliteral) < int(flatclose) && flatclose + slots < int(flatrun),
              "flat steps overlap");
static_assert(int(maxliteral) < int(slotopen) && slotopen < slotrun, "slot steps overlap");

/* The costs of the last positions, and the literal starts worth keeping. */
struct costring {
	uint32_t cost[ringsize];
	uint32_t window[ringsize]; /* literal starts, their cost[p] - p rising */
	int32_t key[ringsize];     /* their cost[p] - p, which never changes */
	uint32_t head, tail;       /* window[head..tail) */
};

struct stretch {
	uint32_t from, to; /* stepped over: (from, to] */
	uint32_t cost;
};

static struct {
	costring ring;
	uint32_t evaluated[ringsize]; /* the position whose cost is in the ring */
	std::vector<stretch> stretches;
	size_t recent; /* stretches before it are too far back to be read */
	/* The steps of the evaluated positions, consecutive ones in a segment:
	 * (first position, its index in steps). */
	std::vector<std::pair<uint32_t, uint32_t>> segments;
	std::vector<uint16_t> steps;
} flat;

struct slot {
	costring ring;
	uint32_t from[ringsize]; /* where the run underneath began, or last split */
	bool live;
	unsigned char value;                              /* of the run underneath */
	uint32_t start;                                   /* where this life of the slot opened */
	uint32_t seen;                                    /* the last byte where value showed */
	std::vector<uint16_t> steps;                      /* by position within each life */
	std::vector<std::pair<uint32_t, uint32_t>> lives; /* (start, its first step) */
};
static slot under[slots];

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

static uint32_t &at(costring &r, uint32_t q)
{
	return r.cost[q & (ringsize - 1)];
}

static uint32_t stretchcost(uint32_t q)
{
	auto s = std::lower_bound(flat.stretches.begin() + static_cast<long>(flat.recent),
	                          flat.stretches.end(), q,
	                          [](const stretch &t, uint32_t p) { return t.to < p; });
	return s != flat.stretches.end() && s->from < q ? s->cost : unset;
}

/* A flat cost: an evaluated position's from the ring, else its stretch's. */
static inline uint32_t flatcost(uint32_t q)
{
	if (flat.evaluated[q & (ringsize - 1)] == q)
		return flat.ring.cost[q & (ringsize - 1)];
	return stretchcost(q);
}

/* A literal start p at cost c. */
static void pushstart(costring &r, uint32_t p, uint32_t c)
{
	if (!canstart(p) || c == unset)
		return;
	int32_t key = static_cast<int32_t>(int64_t(c) - p);
	while (r.tail > r.head && r.key[(r.tail - 1) & (ringsize - 1)] >= key)
		r.tail--;
	r.key[r.tail & (ringsize - 1)] = key;
	r.window[r.tail++ & (ringsize - 1)] = p;
}

static void expire(costring &r, uint32_t q)
{
	while (r.tail > r.head && r.window[r.head & (ringsize - 1)] + maxliteral < q)
		r.head++;
}

/* The first required byte at or after p; there is one before end. */
static uint32_t nextrequired(uint32_t p)
{
	uint32_t word = p >> 6;
	uint64_t bits = required[word] & (~uint64_t(0) << (p & 63));
	while (bits == 0)
		bits = required[++word];
	uint32_t found = word * 64;
	for (; (bits & 1) == 0; bits >>= 1)
		found++;
	return found;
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

/* A run underneath may start at a byte that changes, where three alike
 * bytes begin: over unchanged bytes it would serve nothing. */
static inline bool canopen(uint32_t q)
{
	return q + 2 < modifiedsize && q < end && isrequired(q) && modified[q + 1] == modified[q] &&
	       modified[q + 2] == modified[q] && canstart(q) && stepskept < stepbudget;
}

static void open(uint32_t q)
{
	uint32_t c = flatcost(q) + runcost;
	slot *free = nullptr;
	for (slot &l : under) {
		if (l.live && l.value == modified[q]) {
			if (c < at(l.ring, q)) {
				at(l.ring, q) = c;
				l.from[q & (ringsize - 1)] = q;
				l.steps.back() = slotopen;
			}
			return;
		}
		if (!l.live)
			free = &l;
	}
	if (free == nullptr) {
		for (slot &l : under)
			if (free == nullptr || at(l.ring, q) > at(free->ring, q))
				free = &l;
		if (at(free->ring, q) <= c)
			return;
	}
	free->live = true;
	free->value = modified[q];
	free->start = free->seen = q;
	free->ring.head = free->ring.tail = 0;
	at(free->ring, q) = c;
	free->from[q & (ringsize - 1)] = q;
	free->lives.push_back({q, static_cast<uint32_t>(free->steps.size())});
	free->steps.push_back(slotopen);
	stepskept++;
}

/* Where the bytes equal to byte q-1 begin, as far back as a run reaches. */
static uint32_t alikeback(uint32_t q)
{
	uint32_t from = q - 1;
	while (from > 0 && q - from < maxrun && modified[from - 1] == modified[q - 1])
		from--;
	return from;
}

static uint32_t lastevaluated = unset;

static inline void setflat(uint32_t q, uint32_t cost, uint16_t how)
{
	flat.ring.cost[q & (ringsize - 1)] = cost;
	flat.evaluated[q & (ringsize - 1)] = q;
	if (flat.segments.empty() || q != lastevaluated + 1)
		flat.segments.push_back({q, static_cast<uint32_t>(flat.steps.size())});
	lastevaluated = q;
	flat.steps.push_back(how);
}

/* The planner's state between positions. */
static uint32_t alike; /* where the bytes equal to byte q-1 begin */
static uint32_t next;  /* the next required byte, once found */

/* Step over: with no run underneath open, up to the next required byte the
 * cost stays flat, and a literal is best started as late as it can be.
 * Returns where the steps go on, or q when there is nothing to step over.
 * The stretch must be 8 bytes or more (with 4, the size oracle finds smaller
 * patches), and stops at 0xFFFFFF, the last start for the bytes past it. */
static uint32_t stepover(uint32_t q)
{
	uint32_t p = q - 1;
	if (isrequired(p) || flatcost(p) == unset)
		return q;
	for (const slot &l : under)
		if (l.live)
			return q;
	if (next < p)
		next = nextrequired(p);
	uint32_t to = std::min<uint32_t>(next, laststart);
	if (to < p + 8)
		return q;
	flat.stretches.push_back({p, to, flatcost(p)});
	while (flat.stretches[flat.recent].to + ringsize < to)
		flat.recent++;
	flat.ring.head = flat.ring.tail = 0;
	pushstart(flat.ring, to - 1, flatcost(to - 1));
	alike = alikeback(to);
	if (canopen(to))
		open(to);
	return to;
}

/* The flat layer's best way into q: skip, a literal or a run. */
static uint32_t flatstep(uint32_t q, uint16_t *how)
{
	uint32_t p = q - 1, best = unset;
	*how = flatskip;
	if (!isrequired(p))
		best = flatcost(p);
	if (flat.ring.tail > flat.ring.head) {
		uint32_t s = flat.ring.window[flat.ring.head & (ringsize - 1)];
		uint32_t c = flatcost(s) + literalcost + (q - s);
		if (c < best) {
			best = c;
			*how = static_cast<uint16_t>(q - s);
		}
	}
	uint32_t r = runstart(q, alike, 0);
	if (r < q && canstart(r) && flatcost(r) != unset && flatcost(r) + runcost < best) {
		best = flatcost(r) + runcost;
		*how = flatrun;
	}
	return best;
}

/* Slot k's best way into q: show its byte, a literal or a run on top; or
 * the slot closes when it has none. Offers its cost to the flat layer. */
static void slotstep(int k, uint32_t q, uint32_t *best, uint16_t *how)
{
	slot &l = under[k];
	uint32_t p = q - 1;
	pushstart(l.ring, p, at(l.ring, p));
	expire(l.ring, q);
	uint32_t c = unset, o = 0;
	uint16_t h = slotshow;
	auto offer = [&](uint32_t cand, uint32_t candfrom, uint16_t candhow) {
		if (cand == unset || !split(q, cand, candfrom) || cand >= c)
			return;
		c = cand;
		o = candfrom;
		h = candhow;
	};
	if (modified[p] == l.value) {
		offer(at(l.ring, p), l.from[p & (ringsize - 1)], slotshow);
		l.seen = p;
	}
	if (l.ring.tail > l.ring.head) {
		uint32_t s = l.ring.window[l.ring.head & (ringsize - 1)];
		offer(at(l.ring, s) + literalcost + (q - s), l.from[s & (ringsize - 1)],
		      static_cast<uint16_t>(q - s));
	}
	uint32_t rr = runstart(q, alike, l.start);
	if (rr < q && canstart(rr))
		offer(at(l.ring, rr) + runcost, l.from[rr & (ringsize - 1)], slotrun);
	if (c == unset) {
		l.live = false;
		return;
	}
	at(l.ring, q) = c;
	l.from[q & (ringsize - 1)] = o;
	l.steps.push_back(h);
	stepskept++;
	if (c < *best) {
		*best = c;
		*how = static_cast<uint16_t>(flatclose + k);
	}
}

/* Runs underneath that can no longer pay for themselves are closed. */
static void dropslots(uint32_t q, uint32_t best)
{
	for (slot &l : under)
		if (l.live && (at(l.ring, q) >= best + dropafter ||
		               (at(l.ring, q) >= best + runcost && q - l.seen > unseenfor)))
			l.live = false;
}

/* The step of a slot at q, in its last life that began at or before since:
 * a run underneath that closes at q may share its slot with one opened at q. */
static uint16_t stepat(const slot &l, uint32_t q, uint32_t since, uint32_t *start)
{
	auto life = std::upper_bound(l.lives.begin(), l.lives.end(),
	                             std::make_pair(since, UINT32_MAX)) -
	            1;
	*start = life->first;
	return l.steps[life->second + (q - life->first)];
}

/* The step into q of the flat layer; *jump is where a stepped-over stretch
 * that holds q begins. */
static uint16_t flatstepat(uint32_t q, size_t *segment, uint32_t *jump)
{
	while (*segment > 0 && flat.segments[*segment].first > q)
		--*segment;
	const auto &s = flat.segments[*segment];
	uint32_t last = s.first +
	                static_cast<uint32_t>((*segment + 1 < flat.segments.size()
	                                               ? flat.segments[*segment + 1].second
	                                               : flat.steps.size()) -
	                                      s.second) -
	                1;
	if (s.first <= q && q <= last) {
		*jump = q;
		return flat.steps[s.second + (q - s.first)];
	}
	*jump = last; /* stepped over, down to the evaluated position below */
	return flatskip;
}

/* From the end back to 0, the records that the steps chose: those of the
 * runs underneath, in order, then those on top. */
static void walkback(std::vector<record> &underneath, std::vector<record> &top)
{
	int in = -1;        /* the slot whose run underneath the walk is in, or -1: flat */
	uint32_t bgend = 0; /* where that run underneath ends: the walk entered it there */
	size_t segment = flat.segments.size() - 1;
	for (uint32_t q = end; q > 0 || in >= 0;) {
		uint32_t floor = 0; /* where the slot's life began: its runs start no earlier */
		uint32_t jump = q;
		uint16_t how;
		if (in < 0) {
			how = flatstepat(q, &segment, &jump);
		} else {
			/* At bgend the slot may have begun a new life; look in the one
			 * that closed there. */
			uint32_t since = q == bgend ? q - 1 : q;
			how = stepat(under[in], q, since, &floor);
		}
		if (in < 0 && how >= flatclose && how < flatclose + slots) {
			in = how - flatclose;
			bgend = q;
		} else if (in >= 0 && how == slotopen) {
			for (uint32_t s = q; s < bgend;) {
				uint32_t e = bgend - s <= maxrun ? bgend : nextpiece(s);
				underneath.push_back({s, e - s, true, modified[q]});
				s = e;
			}
			in = -1;
		} else if (how == flatskip) { /* or slotshow */
			q = in < 0 && jump < q ? jump : q - 1;
		} else if (how == flatrun) { /* or slotrun */
			uint32_t r = runstart(q, alikeback(q), floor);
			top.push_back({r, q - r, true, modified[r]});
			q = r;
		} else {
			top.push_back({q - how, how, false, 0});
			q -= how;
		}
	}
}

/* One past the last required byte below x, or 0. */
static uint32_t requiredend(uint32_t x)
{
	while (x > 0) {
		uint32_t w = (x - 1) >> 6, n = x - w * 64; /* bits [0, n) of word w */
		uint64_t bits = required[w] & (n < 64 ? (uint64_t(1) << n) - 1 : ~uint64_t(0));
		if (bits != 0) {
			uint32_t b = 63;
			while ((bits >> b & 1) == 0)
				b--;
			return w * 64 + b + 1;
		}
		x = w * 64;
	}
	return 0;
}

/* Bytes past 0xFFFFFF are written by records that start at or below it.
 * From split on, runs stacked at 0xFFFFFF write them, the longest first,
 * one for each stretch of alike bytes; the shortest, written last, leaves
 * its byte from 0xFFFFFF up to split, and the layers make the rest right. */
static void stacktail(uint32_t split, std::vector<record> &tail)
{
	std::vector<uint32_t> ends;
	for (uint32_t x = split + 1; x < end; x++)
		if (modified[x] != modified[x - 1])
			ends.push_back(x);
	ends.push_back(end);
	for (size_t i = ends.size(); i-- > 0;)
		tail.push_back({laststart, ends[i] - laststart, true, modified[ends[i] - 1]});
	for (uint32_t x = laststart; x < split; x++) {
		uint64_t bit = uint64_t(1) << (x & 63);
		required[x >> 6] &= ~bit;
		if (modified[x] != modified[split])
			required[x >> 6] |= bit;
	}
	end = requiredend(split);
}

/* Where the stacked runs best begin: a run for each stretch from there on,
 * against a literal from 0xFFFFFF up to there (no further than 50000). */
static uint32_t stackfrom()
{
	uint32_t best = laststart, stretches = 1;
	uint64_t bestcost = UINT64_MAX;
	for (uint32_t x = end - 1; x >= laststart; x--) {
		bool starts = x == laststart || modified[x] != modified[x - 1];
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
static bool planlayers(std::vector<record> &underneath, std::vector<record> &top)
{
	if (end == 0)
		return true;
	/* Room for the most there can be, which costs no memory until used. */
	flat.steps.reserve(end + 1);
	flat.segments.reserve(end / 8 + 2);
	flat.stretches.reserve(end / 8 + 2);
	setflat(0, 0, flatskip);
	if (canopen(0))
		open(0);
	for (uint32_t q = 1; q <= end; q++) {
		uint32_t to = stepover(q);
		if (to != q) {
			q = to;
			continue;
		}
		uint32_t p = q - 1;
		pushstart(flat.ring, p, flatcost(p));
		expire(flat.ring, q);
		if (p > 0 && modified[p] != modified[p - 1])
			alike = p;
		uint16_t how;
		uint32_t best = flatstep(q, &how);
		for (int k = 0; k < slots; k++)
			if (under[k].live)
				slotstep(k, q, &best, &how);
		if (best == unset)
			return false;
		setflat(q, best, how);
		dropslots(q, best);
		if (q < end && canopen(q))
			open(q);
	}
	walkback(underneath, top);
	return true;
}

static void resetlayers()
{
	flat.ring.head = flat.ring.tail = 0;
	std::fill(std::begin(flat.evaluated), std::end(flat.evaluated), unset);
	flat.stretches.clear();
	flat.recent = 0;
	flat.segments.clear();
	flat.steps.clear();
	for (slot &l : under) {
		l.live = false;
		l.steps.clear();
		l.lives.clear();
	}
	stepskept = 0;
	alike = next = 0;
	lastevaluated = unset;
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
void planrecords()
{
	std::vector<record> underneath, top;
	if (end <= laststart + 1) {
		if (!planlayers(underneath, top))
			unreachable(end - 1);
	} else {
		bool layered = planlayers(underneath, top);
		std::vector<uint64_t> kept(required.begin() + laststart / 64, required.end());
		uint32_t keptend = end;
		std::vector<record> tail, u, t;
		resetlayers();
		stacktail(stackfrom(), tail);
		planlayers(u, t);
		if (!layered || patchsize(tail) + patchsize(u) + patchsize(t) <
		                        patchsize(underneath) + patchsize(top)) {
			records = tail;
			underneath = u;
			top = t;
		} else {
			std::copy(kept.begin(), kept.end(), required.begin() + laststart / 64);
			end = keptend;
		}
	}
	records.insert(records.end(), underneath.rbegin(), underneath.rend());
	records.insert(records.end(), top.rbegin(), top.rend());
}

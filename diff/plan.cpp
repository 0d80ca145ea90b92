#include <algorithm>

#include "orvane-diff.h"

/*
 * The smallest set of records, as a shortest path over positions.
 *
 * Records come in two layers, written in this order: runs underneath, each
 * laid over a stretch where its byte shows through the gaps, and on top
 * records that do not overlap one another. cost[q] is the fewest patch
 * bytes that make every byte before q right, with records that end at or
 * before q; one cost is kept with no run underneath (flat) and one for each
 * run underneath that is open (a few at once, in slots). The last step into
 * q is one of:
 *
 *	skip	byte q-1 need not be written (flat only): cost[q-1]
 *	show	byte q-1 is the byte of the run underneath: cost[q-1]
 *	literal	from p, q-p <= 50000 bytes: cost[p] + 5 + (q-p)
 *	run	from p, the bytes p..q-1 all alike, q-p <= 65535: cost[p] + 8
 *	close	(flat) the run underneath ends at q: its cost[q]
 *	open	(a slot) a run underneath starts at q: flat cost[q] + 8, and 8
 *		more each time it passes 65535 bytes
 *
 * No record may start past 0xFFFFFF or at 0x454F46. Within a layer cost
 * never falls as q grows, so the best run starts as early as it can; the
 * best literal start is kept in a window of falling cost[p] - p. Only the
 * last 65536 costs are needed, so they live in rings. A run underneath is
 * opened only at a byte that changes, where at least three alike bytes
 * begin, and is dropped when it can no longer pay for itself.
 */
enum { literalcost = 5, runcost = 8, ringsize = 1 << 17, slots = 4 };
enum { dropafter = 18, unseenfor = 256 };
/* Steps kept for runs underneath, in all slots: past this (only patterned
 * data gets there) no more are opened, which keeps memory bounded. */
static const size_t stepbudget = size_t(1) << 24;
static size_t stepskept;
static const uint32_t unset = UINT32_MAX;
/* How q was reached, beside a literal's length. */
static const uint16_t skipped = 0, shown = 0, closedfrom = 60000, opened = 65534, ranover = 65535;

struct layer {
	uint32_t cost[ringsize];
	uint32_t from[ringsize];   /* where the run underneath began, or last split */
	uint32_t window[ringsize]; /* literal starts, their cost[p] - p rising */
	uint32_t head, tail;       /* window[head..tail) */
	bool live;
	unsigned char value; /* of the run underneath */
	uint32_t start;      /* where this slot's run underneath opened */
	uint32_t seen;       /* the last byte where value showed */
	std::vector<uint16_t> steps;
	std::vector<std::pair<uint32_t, uint32_t>> lives; /* (start, its first step) */
};
static layer flat;
static layer under[slots];

static bool canstart(uint32_t p)
{
	return p <= laststart && p != eofstart;
}

/* The earliest start, from floor on, of a run that ends at q. */
static uint32_t runstart(uint32_t q, uint32_t alike, uint32_t floor)
{
	uint32_t p = std::max(q - std::min<uint32_t>(q - alike, maxrun), floor);
	if (p == eofstart)
		p++;
	return p;
}

static uint32_t &at(layer &l, uint32_t q)
{
	return l.cost[q & (ringsize - 1)];
}

static uint32_t &origin(layer &l, uint32_t q)
{
	return l.from[q & (ringsize - 1)];
}

static void pushstart(layer &l, uint32_t p)
{
	if (!canstart(p) || at(l, p) == unset)
		return;
	auto key = [&](uint32_t s) { return int64_t(at(l, s)) - s; };
	while (l.tail > l.head && key(l.window[(l.tail - 1) & (ringsize - 1)]) >= key(p))
		l.tail--;
	l.window[l.tail++ & (ringsize - 1)] = p;
}

static void expire(layer &l, uint32_t q)
{
	while (l.tail > l.head && l.window[l.head & (ringsize - 1)] + maxliteral < q)
		l.head++;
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
		o += maxrun;
		if (o == eofstart)
			o--;
		if (o > laststart)
			return false;
		c += runcost;
	}
	return true;
}

/* A run underneath may start at a byte that changes, where three alike
 * bytes begin: over unchanged bytes it would serve nothing. */
static bool canopen(uint32_t q)
{
	return q + 2 < modified.size() && q < end && isrequired(q) &&
	       modified[q + 1] == modified[q] && modified[q + 2] == modified[q] && canstart(q) &&
	       stepskept < stepbudget;
}

static void open(uint32_t q)
{
	uint32_t c = at(flat, q) + runcost;
	layer *slot = nullptr;
	for (layer &l : under) {
		if (l.live && l.value == modified[q]) {
			if (c < at(l, q)) {
				at(l, q) = c;
				origin(l, q) = q;
				l.steps.back() = opened;
			}
			return;
		}
		if (!l.live)
			slot = &l;
	}
	if (slot == nullptr) {
		for (layer &l : under)
			if (slot == nullptr || at(l, q) > at(*slot, q))
				slot = &l;
		if (at(*slot, q) <= c)
			return;
	}
	slot->live = true;
	slot->value = modified[q];
	slot->start = slot->seen = q;
	slot->head = slot->tail = 0;
	at(*slot, q) = c;
	origin(*slot, q) = q;
	slot->lives.push_back({q, static_cast<uint32_t>(slot->steps.size())});
	slot->steps.push_back(opened);
	stepskept++;
}

/* The step of a slot at q, in its last life that began at or before since:
 * a run underneath that closes at q may share its slot with one opened at q. */
static uint16_t stepat(layer &l, uint32_t q, uint32_t since, uint32_t *start)
{
	auto life = std::upper_bound(l.lives.begin(), l.lives.end(),
	                             std::make_pair(since, UINT32_MAX)) -
	            1;
	*start = life->first;
	return l.steps[life->second + (q - life->first)];
}

/* Where the bytes equal to byte q-1 begin, as far back as a run reaches. */
static uint32_t alikeback(uint32_t q)
{
	uint32_t from = q - 1;
	while (from > 0 && q - from < maxrun && modified[from - 1] == modified[q - 1])
		from--;
	return from;
}

void planrecords()
{
	if (end == 0)
		return;
	flat.steps.assign(end + 1, skipped);
	at(flat, 0) = 0;
	uint32_t alike = 0; /* where the bytes equal to byte q-1 begin */
	uint32_t next = 0;  /* the next required byte, once found */
	if (canopen(0))
		open(0);
	for (uint32_t q = 1; q <= end; q++) {
		uint32_t p = q - 1;
		bool layered = std::any_of(std::begin(under), std::end(under),
		                           [](const layer &l) { return l.live; });
		if (!layered && !isrequired(p) && at(flat, p) != unset) {
			/* Up to the next required byte the cost stays flat, and a
			 * literal is best started as late as it can be: step over,
			 * stopping short of where a record cannot start. */
			if (next < p)
				next = nextrequired(p);
			uint32_t to = std::min<uint32_t>(next, laststart);
			if (p <= eofstart && eofstart < to)
				to = eofstart;
			if (to >= p + 8) {
				uint32_t from =
				        std::max(p + 1, to >= ringsize ? to - ringsize + 1 : 0);
				for (uint32_t s = from; s <= to; s++)
					at(flat, s) = at(flat, p);
				flat.head = flat.tail = 0;
				flat.window[flat.tail++] = to - 1;
				alike = alikeback(to);
				if (canopen(to))
					open(to);
				q = to;
				continue;
			}
		}
		pushstart(flat, p);
		expire(flat, q);
		if (p > 0 && modified[p] != modified[p - 1])
			alike = p;

		uint32_t best = unset;
		uint16_t how = skipped;
		if (!isrequired(p))
			best = at(flat, p);
		if (flat.tail > flat.head) {
			uint32_t s = flat.window[flat.head & (ringsize - 1)];
			uint32_t c = at(flat, s) + literalcost + (q - s);
			if (c < best) {
				best = c;
				how = static_cast<uint16_t>(q - s);
			}
		}
		uint32_t r = runstart(q, alike, 0);
		if (r < q && canstart(r) && at(flat, r) != unset && at(flat, r) + runcost < best) {
			best = at(flat, r) + runcost;
			how = ranover;
		}

		for (int k = 0; k < slots; k++) {
			layer &l = under[k];
			if (!l.live)
				continue;
			pushstart(l, p);
			expire(l, q);
			uint32_t c = unset, o = 0;
			uint16_t h = shown;
			auto offer = [&](uint32_t cand, uint32_t candfrom, uint16_t candhow) {
				if (cand == unset || !split(q, cand, candfrom) || cand >= c)
					return;
				c = cand;
				o = candfrom;
				h = candhow;
			};
			if (modified[p] == l.value) {
				offer(at(l, p), origin(l, p), shown);
				l.seen = p;
			}
			if (l.tail > l.head) {
				uint32_t s = l.window[l.head & (ringsize - 1)];
				offer(at(l, s) + literalcost + (q - s), origin(l, s),
				      static_cast<uint16_t>(q - s));
			}
			uint32_t rr = runstart(q, alike, l.start);
			if (rr < q && canstart(rr))
				offer(at(l, rr) + runcost, origin(l, rr), ranover);
			if (c == unset) {
				l.live = false;
				continue;
			}
			at(l, q) = c;
			origin(l, q) = o;
			l.steps.push_back(h);
			stepskept++;
			if (c < best) {
				best = c;
				how = static_cast<uint16_t>(closedfrom + k);
			}
		}
		if (best == unset)
			unreachable(p);
		at(flat, q) = best;
		flat.steps[q] = how;

		for (layer &l : under)
			if (l.live && (at(l, q) >= best + dropafter ||
			               (at(l, q) >= best + runcost && q - l.seen > unseenfor)))
				l.live = false;
		if (q < end)
			if (canopen(q))
				open(q);
	}

	std::vector<record> top;
	int in = -1; /* the slot whose run underneath the walk is in, or flat */
	uint32_t bgend = 0;
	for (uint32_t q = end; q > 0 || in >= 0;) {
		uint32_t floor = 0;
		uint16_t how = in < 0 ? flat.steps[q]
		                      : stepat(under[in], q, q == bgend ? q - 1 : q, &floor);
		if (in < 0 && how >= closedfrom && how < closedfrom + slots) {
			in = how - closedfrom;
			bgend = q;
		} else if (in >= 0 && how == opened) {
			for (uint32_t s = q; s < bgend;) {
				records.push_back({s, std::min<uint32_t>(maxrun, bgend - s), true,
				                   modified[q]});
				s += maxrun;
				if (s == eofstart)
					s--;
			}
			in = -1;
		} else if (how == skipped) { /* or shown */
			q--;
		} else if (how == ranover) {
			uint32_t r = runstart(q, alikeback(q), floor);
			top.push_back({r, q - r, true, modified[r]});
			q = r;
		} else {
			top.push_back({q - how, how, false, 0});
			q -= how;
		}
	}
	std::reverse(records.begin(), records.end());
	std::reverse(top.begin(), top.end());
	records.insert(records.end(), top.begin(), top.end());
}

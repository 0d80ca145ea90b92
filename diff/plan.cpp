#include <algorithm>

#include "orvane-diff.h"

/*
 * The smallest set of records, as a shortest path over positions. cost[q] is
 * the fewest patch bytes that write every required byte before q with
 * records that end at or before q. The last step into q is one of:
 *
 *	skip	byte q-1 need not be written: cost[q-1]
 *	literal	from p, q-p <= 50000 bytes: cost[p] + 5 + (q-p)
 *	run	from p, the bytes p..q-1 all alike, q-p <= 65535: cost[p] + 8
 *
 * No record may start past 0xFFFFFF or at 0x454F46. cost never falls as q
 * grows, so the best run starts as early as it can; the best literal start is
 * kept in a window of falling cost[p] - p. Only the last 65536 costs are
 * needed, so they live in a ring.
 */
enum { literalcost = 5, runcost = 8, ringsize = 1 << 17 };
static const uint32_t unset = UINT32_MAX;
static const uint16_t skipped = 0, ranover = UINT16_MAX;

static uint32_t cost[ringsize];
static uint32_t window[ringsize];  /* literal starts, their cost[p] - p rising */
static std::vector<uint16_t> step; /* how q was reached: skipped, a literal length, ranover */

static bool canstart(uint32_t p)
{
	return p <= laststart && p != eofstart;
}

/* The earliest start of a run that ends at q. */
static uint32_t runfrom(uint32_t q, uint32_t alike)
{
	uint32_t p = q - std::min<uint32_t>(q - alike, maxrun);
	if (p == eofstart)
		p++;
	return p;
}

static uint32_t &at(uint32_t q)
{
	return cost[q & (ringsize - 1)];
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

void planrecords()
{
	if (end == 0)
		return;
	step.assign(end + 1, skipped);
	at(0) = 0;
	uint32_t head = 0, tail = 0; /* window[head..tail) */
	uint32_t alike = 0;          /* where the bytes equal to byte q-1 begin */
	uint32_t next = 0;           /* the next required byte, once found */
	for (uint32_t q = 1; q <= end; q++) {
		uint32_t p = q - 1;
		auto key = [](uint32_t s) { return int64_t(at(s)) - s; };
		if (!isrequired(p) && at(p) != unset) {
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
					at(s) = at(p);
				head = tail = 0;
				window[tail++] = to - 1;
				alike = to - 1;
				while (alike > 0 && to - alike <= maxrun &&
				       modified[alike - 1] == modified[to - 1])
					alike--;
				q = to;
				continue;
			}
		}
		if (canstart(p) && at(p) != unset) {
			while (tail > head && key(window[(tail - 1) & (ringsize - 1)]) >= key(p))
				tail--;
			window[tail++ & (ringsize - 1)] = p;
		}
		while (tail > head && window[head & (ringsize - 1)] + maxliteral < q)
			head++;
		if (p > 0 && modified[p] != modified[p - 1])
			alike = p;

		uint32_t best = unset;
		uint16_t how = skipped;
		if (!isrequired(p))
			best = at(p);
		if (tail > head) {
			uint32_t s = window[head & (ringsize - 1)];
			uint32_t c = at(s) + literalcost + (q - s);
			if (c < best) {
				best = c;
				how = static_cast<uint16_t>(q - s);
			}
		}
		uint32_t r = runfrom(q, alike);
		if (r < q && canstart(r) && at(r) != unset && at(r) + runcost < best) {
			best = at(r) + runcost;
			how = ranover;
		}
		if (best == unset)
			unreachable(p);
		at(q) = best;
		step[q] = how;
	}

	for (uint32_t q = end; q > 0;) {
		uint16_t how = step[q];
		if (how == skipped) {
			q--;
		} else if (how == ranover) {
			uint32_t from = q - 1;
			while (from > 0 && q - from < maxrun &&
			       modified[from - 1] == modified[q - 1])
				from--;
			uint32_t r = runfrom(q, from);
			records.push_back({r, q - r, true});
			q = r;
		} else {
			records.push_back({q - how, how, false});
			q -= how;
		}
	}
	std::reverse(records.begin(), records.end());
}

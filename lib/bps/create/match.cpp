/* Where the target's bytes can be copied from. Exhaustively (small pairs),
 * every position of the source and of the target before q whose byte is
 * the target's at q; otherwise hash chains of six bytes, walked to a depth,
 * of which the longest and those cheapest to move to are kept. The source
 * is indexed at the first probe and the target as the probes move on, so
 * that a pair the source reads cover alone never pays for either. */
#include "create.h"

namespace bps {

namespace {

enum { hashed = 6, depth = 24, sourcekept = 4, targetkept = 3, shortest = 4 };
const uint32_t none = UINT32_MAX;

uint32_t hash(const unsigned char *p, unsigned bits)
{
	uint64_t v = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
	             uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40;
	return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/* Positions past this are not indexed: the chains hold 32 bits. */
uint64_t indexable(uint64_t size)
{
	return size < none ? size : none;
}

} // namespace

bool matcher::start(const unsigned char *s, uint64_t sn, const unsigned char *t, uint64_t tn)
{
	source = s;
	target = t;
	sourcesize = sn;
	targetsize = tn;
	exhaustive = sn + tn <= uint64_t(TUNE(8, exhaustivelimit));
	if (exhaustive) {
		bits = 8;
	} else {
		uint64_t larger = sn > tn ? sn : tn;
		bits = 10;
		while (bits < 22 && uint64_t(1) << bits < larger)
			bits++;
	}
	return targethead.fill(size_t(1) << bits, none) &&
	       targetchain.fill(size_t(indexable(tn)), none);
}

bool matcher::indexsource()
{
	sourceindexed = true;
	uint64_t n = indexable(sourcesize);
	if (!sourcehead.fill(size_t(1) << bits, none) || !sourcechain.fill(size_t(n), none))
		return false;
	uint64_t every = exhaustive ? 1 : uint64_t(TUNE(6, 1));
	for (uint64_t i = 0; i < n; i += every) {
		if (!exhaustive && i + hashed > sourcesize)
			break;
		uint32_t h = exhaustive ? source[i] : hash(source + i, bits);
		sourcechain[i] = sourcehead[h];
		sourcehead[h] = uint32_t(i);
	}
	return true;
}

bool matcher::indextarget(uint64_t upto)
{
	if (upto > indexable(targetsize))
		upto = indexable(targetsize);
	for (; targetindexed < upto; targetindexed++) {
		uint64_t i = targetindexed;
		if (!exhaustive && i + hashed > targetsize)
			break;
		uint32_t h = exhaustive ? target[i] : hash(target + i, bits);
		targetchain[i] = targethead[h];
		targethead[h] = uint32_t(i);
	}
	return true;
}

/* Keeps c among the most best candidates so far, by value. */
void matcher::keep(const candidate &c, long v, candidate *best, long *value, unsigned &n,
                   unsigned most)
{
	unsigned at = n;
	while (at > 0 && value[at - 1] < v)
		at--;
	if (at >= most)
		return;
	if (n < most)
		n++;
	for (unsigned k = n - 1; k > at; k--) {
		best[k] = best[k - 1];
		value[k] = value[k - 1];
	}
	best[at] = c;
	value[at] = v;
}

bool matcher::probe(uint64_t q, uint64_t cursor)
{
	found.size = 0;
	if (q >= targetsize)
		return true;
	if (!sourceindexed && !indexsource())
		return false;
	if (!indextarget(q))
		return false;
	const unsigned char *t = target + q;
	uint64_t left = targetsize - q;
	if (exhaustive) {
		for (uint32_t c = sourcehead[*t]; c != none; c = sourcechain[c]) {
			uint64_t m = matchlength(source + c, t,
			                         sourcesize - c < left ? sourcesize - c : left);
			if (!found.push({sourcecopy, int64_t(c) - int64_t(q), q + m}))
				return false;
		}
		for (uint32_t c = targethead[*t]; c != none; c = targetchain[c]) {
			uint64_t m = matchlength(target + c, t,
			                         targetsize - c < left ? targetsize - c : left);
			if (!found.push({targetcopy, int64_t(c) - int64_t(q), q + m}))
				return false;
		}
		return true;
	}
	if (left < hashed)
		return true;
	uint32_t h = hash(t, bits);
	candidate best[sourcekept + targetkept];
	long value[sourcekept + targetkept];
	unsigned n = 0;
	int walked = 0;
	for (uint32_t c = sourcehead[h]; c != none && walked < TUNE(0, depth);
	     c = sourcechain[c], walked++) {
		uint64_t limit = sourcesize - c < left ? sourcesize - c : left;
		uint64_t m = matchlength(source + c, t, limit);
		if (m < shortest)
			continue;
		/* Long matches are worth their length; short ones the bytes they
		 * save over a target read, less the move. */
		long v = long(m > 1 << 20 ? 1 << 20 : m) - long(movesize(cursor, c));
		keep({sourcecopy, int64_t(c) - int64_t(q), q + m}, v, best, value, n, sourcekept);
	}
	unsigned sources = n;
	walked = 0;
	for (uint32_t c = targethead[h]; c != none && walked < TUNE(0, depth);
	     c = targetchain[c], walked++) {
		uint64_t limit = targetsize - c < left ? targetsize - c : left;
		uint64_t m = matchlength(target + c, t, limit);
		if (m < shortest)
			continue;
		long v = long(m > 1 << 20 ? 1 << 20 : m);
		unsigned k = n - sources;
		keep({targetcopy, int64_t(c) - int64_t(q), q + m}, v, best + sources,
		     value + sources, k, targetkept);
		n = sources + k;
	}
	return found.append(best, n);
}

} // namespace bps

/* Where the target's bytes can be copied from. Exhaustively (small pairs),
 * every position of the source, and of the target before q, whose byte is
 * the target's at q, by chains of positions per byte value. Otherwise by
 * hash tables of six bytes whose buckets hold the last eight positions that
 * hash alike: the source's every fourth position (up to every 64th where the
 * gaps are few), and the target's in the gaps, so a stretch is found at most
 * a few bytes after it begins. A
 * probe reads one bucket of each and then all their positions' bytes at
 * once, takes each stretch back to where it begins (to a floor), and keeps
 * the longest and those cheapest to move to. The source is
 * indexed at the first probe and the target as the probes move on, so a
 * pair that source reads cover alone never pays for either. */
#include "create.h"

namespace bps {

namespace {

enum {
	hashed = 6,
	slots = 8,
	sourceevery = 4,
	sparsest = 64,
	targetevery = 1,
	sourcekept = 4,
	targetkept = 3,
	shortest = 4
};
const uint32_t none = UINT32_MAX;

uint32_t hash(const unsigned char *p, unsigned bits)
{
	uint64_t v = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
	             uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40;
	return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/* Positions past this are not indexed: the tables hold 32 bits. */
uint64_t indexable(uint64_t size)
{
	return size < none ? size : none;
}

/* Buckets for at least load slots a position, and less than twice that:
 * the source's table takes under 4 bytes for each byte of the source (load
 * 2, a position in 4), the target's under 8 for each byte in the gaps (load
 * 1). */
unsigned bitsfor(uint64_t positions, unsigned load)
{
	unsigned bits = 8;
	while (bits < 24 && uint64_t(slots) << bits < load * positions)
		bits++;
	return bits;
}

/* The latest first: each moves one slot on, the oldest drops out. */
void remember(uint32_t *bucket, uint32_t at)
{
	uint32_t moved[slots - 1];
	for (unsigned k = 0; k < slots - 1; k++)
		moved[k] = bucket[k];
	for (unsigned k = 0; k < slots - 1; k++)
		bucket[k + 1] = moved[k];
	bucket[0] = at;
}

inline void prefetch(const void *p)
{
#ifdef __GNUC__
	__builtin_prefetch(p);
#else
	(void)p;
#endif
}

} // namespace

bool matcher::start(const unsigned char *s, uint64_t sn, const unsigned char *t, uint64_t tn)
{
	source = s;
	target = t;
	sourcesize = sn;
	targetsize = tn;
	exhaustive = sn + tn <= exhaustivelimit;
	if (exhaustive)
		return targethead.fill(256, none) && targetchain.fill(size_t(tn), none);
	return true;
}

bool matcher::indexsource()
{
	sourceindexed = true;
	uint64_t n = indexable(sourcesize);
	if (exhaustive) {
		if (!sourcehead.fill(256, none) || !sourcechain.fill(size_t(n), none))
			return false;
		for (uint64_t i = 0; i < n; i++) {
			sourcechain[i] = sourcehead[source[i]];
			sourcehead[source[i]] = uint32_t(i);
		}
		return true;
	}
	/* Where the gaps are few, the copies worth finding for them are long, and
	 * fewer of the source's positions find them. */
	uint64_t every = sourceevery, gapped = gaps != nullptr ? gapbytes : targetsize;
	while (every < sparsest && gapped * 16 * every < n)
		every *= 2;
	sourcebits = bitsfor(n / every, 2);
	targetbits = bitsfor(indexable(gapped) / targetevery, 1);
	if (!sourcehead.fill(size_t(slots) << sourcebits, none) ||
	    !targethead.fill(size_t(slots) << targetbits, none))
		return false;
	/* The buckets are fetched a few positions ahead of their turn. */
	const uint64_t early = 8 * every;
	for (uint64_t i = 0; i + hashed <= n; i += every) {
		if (i + early + hashed <= n)
			prefetch(&sourcehead[size_t(hash(source + i + early, sourcebits)) * slots]);
		remember(&sourcehead[size_t(hash(source + i, sourcebits)) * slots], uint32_t(i));
	}
	return true;
}

void matcher::indextarget(uint64_t upto)
{
	if (upto > indexable(targetsize))
		upto = indexable(targetsize);
	if (exhaustive) {
		for (; targetindexed < upto; targetindexed++) {
			uint64_t i = targetindexed;
			targetchain[i] = targethead[target[i]];
			targethead[target[i]] = uint32_t(i);
		}
		return;
	}
	const uint64_t early = 8 * targetevery;
	while (targetindexed < upto) {
		uint64_t from = targetindexed, to = upto;
		if (gaps != nullptr) {
			while (gap < gaps->size && (*gaps)[gap].end <= from)
				gap++;
			if (gap < gaps->size && from < (*gaps)[gap].begin)
				from = (*gaps)[gap].begin;
			if (gap < gaps->size && to > (*gaps)[gap].end)
				to = (*gaps)[gap].end;
			if (gap == gaps->size || from >= to) {
				targetindexed = upto;
				break;
			}
		}
		for (uint64_t i = from; i < to && i + hashed <= targetsize; i += targetevery) {
			if (i + early < to && i + early + hashed <= targetsize)
				prefetch(&targethead[size_t(hash(target + i + early, targetbits)) *
				                     slots]);
			remember(&targethead[size_t(hash(target + i, targetbits)) * slots],
			         uint32_t(i));
		}
		targetindexed = to;
	}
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

/* Keeps the stretches that the bucket's positions of kind give at q. */
void matcher::gather(uint32_t kind, const uint32_t *bucket, uint64_t q, uint64_t floor,
                     uint64_t cursor, candidate *best, long *value, unsigned &n, unsigned most)
{
	const unsigned char *base = kind == sourcecopy ? source : target, *t = target + q;
	uint64_t size = kind == sourcecopy ? sourcesize : targetsize, left = targetsize - q;
	for (unsigned k = 0; k < slots && bucket[k] != none; k++) {
		uint64_t c = bucket[k];
		uint64_t m = matchlength(base + c, t, size - c < left ? size - c : left);
		if (m < shortest)
			continue;
		/* Back to where the stretch begins: the source's index holds a
		 * position in four or fewer, and the windows of a run all hash
		 * alike, so a stretch that a run begins is found where it ends. */
		uint64_t back = 0, reach = c < q - floor ? c : q - floor;
		while (back < reach && base[c - back - 1] == target[q - back - 1])
			back++;
		/* Long matches are worth their length; short ones what they save
		 * over a target read, less the move. */
		uint64_t length = m + back;
		long v = long(length > 1 << 20 ? 1 << 20 : length) -
		         long(movesize(cursor, c - back));
		keep({kind, int64_t(c) - int64_t(q), q - back, q + m}, v, best, value, n, most);
	}
}

bool matcher::probe(uint64_t q, uint64_t floor, uint64_t sp, uint64_t tp)
{
	found.size = 0;
	if (q >= targetsize)
		return true;
	if (!sourceindexed && !indexsource())
		return false;
	indextarget(q);
	const unsigned char *t = target + q;
	uint64_t left = targetsize - q;
	if (exhaustive) {
		for (uint32_t c = sourcehead[*t]; c != none; c = sourcechain[c]) {
			uint64_t m = matchlength(source + c, t,
			                         sourcesize - c < left ? sourcesize - c : left);
			if (!found.push({sourcecopy, int64_t(c) - int64_t(q), q, q + m}))
				return false;
		}
		for (uint32_t c = targethead[*t]; c != none; c = targetchain[c]) {
			uint64_t m = matchlength(target + c, t,
			                         targetsize - c < left ? targetsize - c : left);
			if (!found.push({targetcopy, int64_t(c) - int64_t(q), q, q + m}))
				return false;
		}
		return true;
	}
	if (left < hashed)
		return true;
	const uint32_t *sb = &sourcehead[size_t(hash(t, sourcebits)) * slots];
	const uint32_t *tb = &targethead[size_t(hash(t, targetbits)) * slots];
	for (unsigned k = 0; k < slots; k++) {
		if (sb[k] != none)
			prefetch(source + sb[k]);
		if (tb[k] != none)
			prefetch(target + tb[k]);
	}
	candidate best[sourcekept + targetkept];
	long value[sourcekept + targetkept];
	unsigned sources = 0, targets = 0;
	gather(sourcecopy, sb, q, floor, sp, best, value, sources, sourcekept);
	gather(targetcopy, tb, q, floor, tp, best + sources, value + sources, targets, targetkept);
	if (q + 1 + hashed <= targetsize) {
		prefetch(&sourcehead[size_t(hash(t + 1, sourcebits)) * slots]);
		prefetch(&targethead[size_t(hash(t + 1, targetbits)) * slots]);
	}
	return found.append(best, sources + targets);
}

} // namespace bps

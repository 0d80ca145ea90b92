/* Where the target's bytes can be copied from. Exhaustively (small pairs),
 * every position of the source, and of the target before q, whose byte is
 * the target's at q, by chains of positions per byte value. Otherwise by
 * hash tables of six bytes whose buckets hold the last eight positions that
 * hash alike: the source's every fourth position (up to every 64th where the
 * gaps are few), and the target's in the gaps, so a stretch is found at most
 * a few bytes after it begins. A
 * probe reads one bucket of each and then all their positions' bytes at
 * once, takes each stretch back to where it begins (to a floor), and keeps
 * the few worth most of each table, by length less move (one of each where
 * the buckets are crowded with stretches that match, as on text: more cost
 * lanes to step through and made no smaller patch there). The source is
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
	sourcekept = 4,
	targetkept = 3,
	shortest = 4,
	longwindow = 16,
	longevery = 2
};
const uint64_t longmost = uint64_t(64) << 20;
const uint32_t none = UINT32_MAX;

uint64_t window(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
	       uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40;
}

uint32_t hash(const unsigned char *p, unsigned bits)
{
	return uint32_t((window(p) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/* The long table's hash, of longwindow bytes. */
uint32_t longhash(const unsigned char *p, unsigned bits)
{
	uint64_t h = 0;
	for (unsigned k = 0; k < longwindow; k += 8) {
		uint64_t v = 0;
		for (unsigned b = 0; b < 8; b++)
			v |= uint64_t(p[k + b]) << (8 * b);
		h = (h ^ v) * 0x9E3779B97F4A7C15ull;
	}
	return uint32_t(h >> (64 - bits));
}

/* Another hash of the window, kept beside its position where the tables are
 * checked. */
uint32_t check(const unsigned char *p)
{
	return uint32_t((window(p) * 0xC2B2AE3D27D4EB4Full) >> 32);
}

/* Positions past this are not indexed: the tables hold 32 bits, a position
 * divided by how often they are taken. */
uint64_t indexable(uint64_t size, uint64_t every)
{
	return size / every < none ? size : every * uint64_t(none);
}

/* Buckets for at least load slots a position, and less than twice that,
 * up to 2 to the most: the source's table takes under 4 bytes for each byte
 * of the source (load 2, a position in 4), the target's under 8 for each
 * byte in the gaps (load 1). */
unsigned bitsfor(uint64_t positions, unsigned load, unsigned most)
{
	unsigned bits = 8;
	while (bits < most && uint64_t(slots) << bits < load * positions)
		bits++;
	return bits;
}

uint64_t tablesize(unsigned bits, bool checked)
{
	return (uint64_t(slots) * sizeof(uint32_t) * (checked ? 2 : 1)) << bits;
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

/* remember, and the window's check in the same slot of checks, if any. */
void remember(buffer<uint32_t> &head, buffer<uint32_t> &checks, size_t bucket, uint32_t at,
              const unsigned char *p)
{
	remember(&head[bucket * slots], at);
	if (checks.size > 0)
		remember(&checks[bucket * slots], check(p));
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

/* The tables' sizes and how often each takes a position, once the gaps are
 * known. */
void matcher::plan()
{
	/* Where the gaps are few, the copies worth finding for them are long, and
	 * fewer of the source's positions find them. */
	uint64_t gapped = gaps != nullptr ? gapbytes : targetsize;
	sourceevery_ = sourceevery;
	while (sourceevery_ < sparsest && gapped * 16 * sourceevery_ < sourcesize)
		sourceevery_ *= 2;
	targetevery_ = 1;
	if (memory == UINT64_MAX) {
		sourcebits = bitsfor(indexable(sourcesize, sourceevery_) / sourceevery_, 2, 24);
		targetbits = bitsfor(indexable(gapped, 1), 1, 24);
	} else {
		/* Within the budget: the larger table halves until both fit, and
		 * then each takes its positions further apart, so that no bucket
		 * holds more than its share and a copy from anywhere stays
		 * findable. */
		sourcebits = bitsfor(sourcesize / sourceevery_, 2, 40);
		targetbits = bitsfor(gapped, 1, 40);
		while (tablesize(sourcebits, checked) + tablesize(targetbits, checked) > memory &&
		       (sourcebits > 8 || targetbits > 8)) {
			if (sourcebits >= targetbits)
				sourcebits--;
			else
				targetbits--;
		}
		while (bitsfor(sourcesize / sourceevery_, 2, 40) > sourcebits)
			sourceevery_ *= 2;
		while (bitsfor(gapped / targetevery_, 1, 40) > targetbits)
			targetevery_ *= 2;
	}
	thinned = sourceevery_ > sourceevery || targetevery_ > 1;
	/* The long table, under 4 bytes for each byte of the source: only where
	 * it fits beside the others as they are, unthinned and unchecked. */
	longbits = 0;
	if (!thinned && !checked && sourcesize >= longwindow && sourcesize <= longmost) {
		unsigned bits = 8;
		while (uint64_t(1) << bits < sourcesize / longevery)
			bits++;
		uint64_t all = tablesize(sourcebits, false) + tablesize(targetbits, false) +
		               (uint64_t(sizeof(uint32_t)) << bits);
		if (memory == UINT64_MAX || all <= memory)
			longbits = bits;
	}
}

bool matcher::indexsource()
{
	sourceindexed = true;
	if (exhaustive) {
		uint64_t n = sourcesize;
		if (!sourcehead.fill(256, none) || !sourcechain.fill(size_t(n), none))
			return false;
		for (uint64_t i = 0; i < n; i++) {
			sourcechain[i] = sourcehead[source[i]];
			sourcehead[source[i]] = uint32_t(i);
		}
		return true;
	}
	if (!sourcehead.fill(size_t(slots) << sourcebits, none) ||
	    !targethead.fill(size_t(slots) << targetbits, none))
		return false;
	if (checked && (!sourcechecks.fill(size_t(slots) << sourcebits, 0) ||
	                !targetchecks.fill(size_t(slots) << targetbits, 0)))
		return false;
	/* The buckets are fetched a few positions ahead of their turn. */
	const uint64_t every = sourceevery_, n = indexable(sourcesize, every);
	const uint64_t early = 8 * every;
	for (uint64_t i = 0; i + hashed <= n; i += every) {
		if (i + early + hashed <= n)
			prefetch(&sourcehead[size_t(hash(source + i + early, sourcebits)) * slots]);
		remember(sourcehead, sourcechecks, hash(source + i, sourcebits),
		         uint32_t(i / every), source + i);
		if (i % reporter::every < every && progress != nullptr && !progress->beside(i))
			return false;
	}
	return progress == nullptr || progress->beside(sourcesize);
}

void matcher::indextarget(uint64_t upto)
{
	if (exhaustive) {
		if (upto > targetsize)
			upto = targetsize;
		for (; targetindexed < upto; targetindexed++) {
			uint64_t i = targetindexed;
			targetchain[i] = targethead[target[i]];
			targethead[target[i]] = uint32_t(i);
		}
		return;
	}
	const uint64_t every = targetevery_, early = 8 * every;
	if (upto > indexable(targetsize, every))
		upto = indexable(targetsize, every);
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
		/* On multiples of every, wherever the indexing stopped. */
		for (uint64_t i = (from + every - 1) / every * every;
		     i < to && i + hashed <= targetsize; i += every) {
			if (i + early < to && i + early + hashed <= targetsize)
				prefetch(&targethead[size_t(hash(target + i + early, targetbits)) *
				                     slots]);
			remember(targethead, targetchecks, hash(target + i, targetbits),
			         uint32_t(i / every), target + i);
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
void matcher::gather(uint32_t kind, const uint32_t *bucket, const uint32_t *checks, uint64_t q,
                     uint64_t floor, uint64_t cursor, candidate *best, long *value, unsigned &n,
                     unsigned most)
{
	uint32_t wanted = checks != nullptr ? check(target + q) : 0;
	const unsigned char *base = kind == sourcecopy ? source : target, *t = target + q;
	uint64_t size = kind == sourcecopy ? sourcesize : targetsize, left = targetsize - q;
	uint64_t every = kind == sourcecopy ? sourceevery_ : targetevery_;
	for (unsigned k = 0; k < slots && bucket[k] != none; k++) {
		if (checks != nullptr && checks[k] != wanted)
			continue;
		uint64_t c = bucket[k] * every, limit = size - c < left ? size - c : left;
		if (limit < shortest || std::memcmp(base + c, t, shortest) != 0)
			continue;
		matched++;
		/* Back to where the stretch begins: the source's index holds a
		 * position in four or fewer, and the windows of a run all hash
		 * alike, so a stretch that a run begins is found where it ends. */
		uint64_t back = 0, reach = c < q - floor ? c : q - floor;
		while (back < reach && base[c - back - 1] == target[q - back - 1])
			back++;
		/* Long matches are worth their length; short ones what they save
		 * over a target read, less the move. Once the kept are full, a
		 * stretch must be longer than the last of them is worth: when the
		 * byte that would make it so differs, it is not read through. */
		long moving = long(movesize(cursor, c - back));
		if (n == most) {
			long beat = value[most - 1] + moving;
			if (beat >= 1 << 20)
				continue;
			if (beat + 1 - long(back) > long(shortest)) {
				uint64_t need = uint64_t(beat + 1 - long(back));
				if (need > limit || base[c + need - 1] != t[need - 1])
					continue;
			}
		}
		uint64_t m = longmatch(base + c, t, limit, progress);
		uint64_t length = m + back;
		long v = long(length > 1 << 20 ? 1 << 20 : length) - moving;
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
	size_t sh = size_t(hash(t, sourcebits)) * slots, th = size_t(hash(t, targetbits)) * slots;
	const uint32_t *sb = &sourcehead[sh], *tb = &targethead[th];
	const uint32_t *sc = checked ? &sourcechecks[sh] : nullptr;
	const uint32_t *tc = checked ? &targetchecks[th] : nullptr;
	if (!checked)
		for (unsigned k = 0; k < slots; k++) {
			if (sb[k] != none)
				prefetch(source + sb[k] * sourceevery_);
			if (tb[k] != none)
				prefetch(target + tb[k] * targetevery_);
		}
	candidate best[sourcekept + targetkept];
	long value[sourcekept + targetkept];
	unsigned sources = 0, targets = 0;
	matched = 0;
	gather(sourcecopy, sb, sc, q, floor, sp, best, value, sources, crowded ? 1 : sourcekept);
	gather(targetcopy, tb, tc, q, floor, tp, best + sources, value + sources, targets,
	       crowded ? 1 : targetkept);
	if (q + 1 + hashed <= targetsize) {
		prefetch(&sourcehead[size_t(hash(t + 1, sourcebits)) * slots]);
		prefetch(&targethead[size_t(hash(t + 1, targetbits)) * slots]);
		if (checked) {
			prefetch(&sourcechecks[size_t(hash(t + 1, sourcebits)) * slots]);
			prefetch(&targetchecks[size_t(hash(t + 1, targetbits)) * slots]);
		}
	}
	if (!found.append(best, sources + targets))
		return false;
	if (crowded && longbits != 0 && longhead.size == 0 && !indexlong())
		return false;
	return longhead.size == 0 || left < longwindow || longprobe(q, floor);
}

/* The long table, made the first time the buckets are crowded. */
bool matcher::indexlong()
{
	if (!longhead.fill(size_t(1) << longbits, none))
		return false;
	for (uint64_t i = 0; i + longwindow <= sourcesize; i += longevery)
		longhead[longhash(source + i, longbits)] = uint32_t(i / longevery);
	return true;
}

/* What the long table finds at q, when it is not the source's best. */
bool matcher::longprobe(uint64_t q, uint64_t floor)
{
	uint32_t at = longhead[longhash(target + q, longbits)];
	if (at == none)
		return true;
	uint64_t c = uint64_t(at) * longevery, left = targetsize - q;
	uint64_t limit = sourcesize - c < left ? sourcesize - c : left;
	if (limit < longwindow || std::memcmp(source + c, target + q, longwindow) != 0)
		return true;
	for (size_t k = 0; k < found.size; k++)
		if (found[k].kind == sourcecopy && found[k].diag == int64_t(c) - int64_t(q))
			return true;
	uint64_t m = longmatch(source + c, target + q, limit, progress);
	uint64_t back = 0, reach = c < q - floor ? c : q - floor;
	while (back < reach && source[c - back - 1] == target[q - back - 1])
		back++;
	return found.push({sourcecopy, int64_t(c) - int64_t(q), q - back, q + m});
}

} // namespace bps

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../orvane.h"

struct orvane_survey {
	bool dryrun;
	uint64_t *written; /* a bit for each byte below ORVANE_REACH */
	orvane_figures f;
	/* The dry run: the file's bytes that records can reach, before and as
	 * patched so far. */
	unsigned char *before, *after;
	size_t held;                /* bytes of the file in before */
	size_t beforecap, aftercap; /* the room each has */
	uint64_t size;              /* the file's size so far as patched */
};

enum { words = ORVANE_REACH / 64 + 1 };

orvane_survey *orvane_ips_survey_new(int dryrun)
{
	orvane_survey *s = new (std::nothrow) orvane_survey();
	if (s == nullptr)
		return nullptr;
	s->dryrun = dryrun != 0;
	s->f.dryrun = dryrun != 0;
	s->written = static_cast<uint64_t *>(calloc(words, sizeof(uint64_t)));
	if (s->written == nullptr) {
		delete s;
		return nullptr;
	}
	return s;
}

void orvane_ips_survey_free(orvane_survey *s)
{
	if (s == nullptr)
		return;
	free(s->written);
	free(s->before);
	free(s->after);
	delete s;
}

/* Room for n bytes in *buf, which has *capacity; doubling, up to the reach. */
static bool room(unsigned char **buf, size_t *capacity, size_t n)
{
	if (n <= *capacity)
		return true;
	size_t c = std::min<size_t>(std::max<size_t>(n, *capacity * 2), ORVANE_REACH);
	void *more = realloc(*buf, c);
	if (more == nullptr)
		return false;
	*buf = static_cast<unsigned char *>(more);
	*capacity = c;
	return true;
}

int orvane_ips_survey_file(orvane_survey *s, const unsigned char *block, size_t n)
{
	uint64_t keep = s->f.oldsize < ORVANE_REACH
	                        ? std::min<uint64_t>(n, ORVANE_REACH - s->f.oldsize)
	                        : 0;
	if (keep > 0) {
		if (!room(&s->before, &s->beforecap, s->held + keep))
			return ORVANE_ENOMEM;
		memcpy(s->before + s->held, block, keep);
		s->held += keep;
	}
	s->f.oldsize += n;
	s->size = s->f.oldsize;
	s->f.headerhint = s->f.oldsize % 1024 == 512;
	return ORVANE_OK;
}

static uint64_t ones(uint64_t x)
{
	x = x - (x >> 1 & 0x5555555555555555u);
	x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
	return x * 0x0101010101010101u >> 56;
}

/* Whole words at a time: a run can cover 65535 bytes. */
static void mark(orvane_survey *s, const orvane_record *rec)
{
	uint32_t from = rec->offset, to = rec->offset + rec->length; /* [from, to) */
	bool over = false;
	uint64_t fresh = 0;
	for (uint32_t w = from / 64; w <= (to - 1) / 64; w++) {
		uint64_t mask = ~uint64_t(0);
		if (w == from / 64)
			mask &= ~uint64_t(0) << (from % 64);
		if (w == (to - 1) / 64 && to % 64 != 0)
			mask &= ~(~uint64_t(0) << (to % 64));
		over = over || (s->written[w] & mask) != 0;
		fresh += ones(mask & ~s->written[w]);
		s->written[w] |= mask;
	}
	orvane_figures &f = s->f;
	f.overlaps += over;
	if (f.written == 0 || from < f.lowest)
		f.lowest = from;
	if (f.written == 0 || to - 1 > f.highest)
		f.highest = to - 1;
	f.written += fresh;
}

/* Eight bytes at a time: 1 in each byte whose byte in x is not 0. */
static uint64_t nonzero(uint64_t x)
{
	const uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
	return ((((x & low) + low) | x) & ~low) >> 7;
}

/* The sum of eight counts of up to 255, one in each byte. */
static uint64_t total(uint64_t lanes)
{
	const uint64_t even = 0x00FF00FF00FF00FFu;
	return ((lanes & even) + (lanes >> 8 & even)) * 0x0001000100010001u >> 48;
}

static uint64_t load(const unsigned char *p)
{
	uint64_t x;
	memcpy(&x, p, sizeof x);
	return x;
}

/* The bytes of a[0, n) that differ from b's, or from value's when b is null. */
static uint64_t differing(const unsigned char *a, const unsigned char *b, unsigned char value,
                          size_t n)
{
	const uint64_t repeated = value * 0x0101010101010101u;
	uint64_t c = 0;
	size_t i = 0;
	while (n - i >= 8) {
		uint64_t lanes = 0;
		size_t stop = i + 8 * std::min<size_t>(255, (n - i) / 8);
		if (b != nullptr)
			for (; i < stop; i += 8)
				lanes += nonzero(load(a + i) ^ load(b + i));
		else
			for (; i < stop; i += 8)
				lanes += nonzero(load(a + i) ^ repeated);
		c += total(lanes);
	}
	for (; i < n; i++)
		c += a[i] != (b != nullptr ? b[i] : value);
	return c;
}

/* The dry run's copy of the file as patched starts as the file. */
static int64_t tryrecord(orvane_survey *s, const orvane_record *rec)
{
	orvane_figures &f = s->f;
	uint32_t end = rec->offset + rec->length;
	if (rec->offset > s->size && f.gaps++ == 0) {
		f.firstgap = f.literals + f.runs;
		f.gapat = rec->offset;
		f.gapend = static_cast<uint32_t>(s->size);
	}
	if (s->after == nullptr) {
		if (!room(&s->after, &s->aftercap, std::max<size_t>(s->held, 1)))
			return ORVANE_ENOMEM;
		if (s->held > 0)
			memcpy(s->after, s->before, s->held);
	}
	size_t have = std::min<uint64_t>(s->size, ORVANE_REACH);
	if (end > have) {
		if (!room(&s->after, &s->aftercap, end))
			return ORVANE_ENOMEM;
		memset(s->after + have, 0, end - have);
	}
	/* Every byte at or past the end so far is a change. */
	uint32_t inside = static_cast<uint32_t>(
	        std::min<uint64_t>(std::max<uint64_t>(s->size, rec->offset), end));
	unsigned char *at = s->after + rec->offset;
	uint64_t changes =
	        differing(at, rec->run ? nullptr : rec->data, rec->value, inside - rec->offset) +
	        (end - inside);
	if (rec->run)
		memset(at, rec->value, rec->length);
	else
		memcpy(at, rec->data, rec->length);
	s->size = std::max<uint64_t>(s->size, end);
	return static_cast<int64_t>(changes);
}

int64_t orvane_ips_survey_record(orvane_survey *s, const orvane_record *rec)
{
	if (rec->run)
		s->f.runs++;
	else
		s->f.literals++;
	if (rec->length == 0)
		return 0;
	int64_t changes = s->dryrun ? tryrecord(s, rec) : 0;
	if (changes >= 0)
		mark(s, rec);
	return changes;
}

/* Bytes of the result that differ from the file: every byte past its old
 * end, and those before it that now differ, looked for only in the stretches
 * of 64 where records wrote (the rest of the copy is the file's). */
void orvane_ips_survey_figures(const orvane_survey *s, orvane_figures *out)
{
	*out = s->f;
	if (!s->dryrun)
		return;
	uint64_t c = s->size - s->f.oldsize;
	size_t held = s->held, w = 0;
	while (w * 64 < held) {
		if (s->written[w] == 0) {
			w++;
			continue;
		}
		size_t from = w * 64;
		while (w * 64 < held && s->written[w] != 0)
			w++;
		size_t to = std::min(w * 64, held);
		c += differing(s->before + from, s->after + from, 0, to - from);
	}
	out->newsize = s->size;
	out->changed = c;
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reader.h"

/*
 * A patch held whole in memory is walked here by the reader's rules, each
 * record read where it lies: the reader's blocks and the buffer for a record
 * across two of them are not needed, and a record costs a few tests.
 */
struct walked {
	orvane_ending ending = ORVANE_NOTIPS;
	uint64_t accepted = 0;
	uint32_t refusedsize = 0;
};

/* Calls take(offset, length, run, value, data) for each record orvane would
 * apply, in order (data is past the record's head: a literal's bytes, a
 * run's length and byte), and returns how the patch ends, as orvane_ips_reader_next would.
 * take is worked on as a copy, which stays in registers, and given back. */
template <class Take> static walked walk(const unsigned char *patch, size_t size, Take &given)
{
	walked w;
	if (size < ipsheadersize || memcmp(patch, ipsheader, ipsheadersize) != 0)
		return w;
	Take take = given;
	const unsigned char *p = patch + ipsheadersize, *end = patch + size;
	for (;;) {
		size_t left = static_cast<size_t>(end - p);
		if (left < 5) {
			w.ending =
			        left == 0 ? ORVANE_ATEND
			        : left >= ipsmarkersize && memcmp(p, ipsmarker, ipsmarkersize) == 0
			                ? ORVANE_ATMARKER
			                : ORVANE_TRUNCATED;
			break;
		}
		if (memcmp(p, ipsmarker, ipsmarkersize) == 0) {
			w.ending = ORVANE_ATMARKER;
			break;
		}
		uint32_t offset = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
		uint32_t n = uint32_t(p[3]) << 8 | p[4];
		if (n == 0) {
			if (left < 8) {
				w.ending = ORVANE_TRUNCATED;
				break;
			}
			take(offset, uint32_t(p[5]) << 8 | p[6], true, p[7], p + 5);
			p += 8;
		} else if (n > ORVANE_MAXLITERAL) {
			w.ending = ORVANE_REFUSED;
			w.refusedsize = n;
			break;
		} else {
			if (left - 5 < n) {
				w.ending = ORVANE_TRUNCATED;
				break;
			}
			take(offset, n, false, 0, p + 5);
			p += 5 + n;
		}
		w.accepted++;
	}
	given = take;
	return w;
}

/* A record that writes nothing leaves the size alone, wherever it starts. */
static uint64_t grown(uint64_t size, uint32_t offset, uint32_t length)
{
	return length == 0 ? size : std::max<uint64_t>(size, uint64_t(offset) + length);
}

/* The size so far, as each record grows it. */
struct sizing {
	uint64_t size;
	void operator()(uint32_t offset, uint32_t length, bool, unsigned char,
	                const unsigned char *)
	{
		size = grown(size, offset, length);
	}
};

uint64_t orvane_ips_patched_size(uint64_t filesize, const unsigned char *patch, size_t patchsize)
{
	sizing s = {filesize};
	walk(patch, patchsize, s);
	return s.size;
}

/* Most records are short: these copy and fill them with a few loads and
 * stores, where a call of memcpy or memset would cost more than the bytes.
 * n bytes, from w to 2w of them, as the first w and the last w. */
template <size_t w> static void ends(unsigned char *to, const unsigned char *from, size_t n)
{
	unsigned char a[w], b[w];
	memcpy(a, from, w);
	memcpy(b, from + n - w, w);
	memcpy(to, a, w);
	memcpy(to + n - w, b, w);
}

static void copy(unsigned char *to, const unsigned char *from, size_t n)
{
	if (n > 16)
		memcpy(to, from, n);
	else if (n >= 8)
		ends<8>(to, from, n);
	else if (n >= 4)
		ends<4>(to, from, n);
	else
		for (size_t i = 0; i < n; i++)
			to[i] = from[i];
}

static void fill(unsigned char *to, unsigned char value, size_t n)
{
	if (n > 16) {
		memset(to, value, n);
	} else if (n >= 8) {
		unsigned char a[8];
		memset(a, value, 8);
		memcpy(to, a, 8);
		memcpy(to + n - 8, a, 8);
	} else {
		for (size_t i = 0; i < n; i++)
			to[i] = value;
	}
}

/* Each record written into buf as orvane writes it to the file; now is
 * the file's size so far. */
struct applying {
	unsigned char *buf;
	uint64_t now;
	void operator()(uint32_t offset, uint32_t length, bool run, unsigned char value,
	                const unsigned char *data)
	{
		if (length == 0)
			return;
		if (offset > now)
			memset(buf + now, 0, offset - now);
		if (run)
			fill(buf + offset, value, length);
		else
			copy(buf + offset, data, length);
		now = grown(now, offset, length);
	}
};

/* No record writes at or past ORVANE_REACH, so a buffer that holds that
 * much and the file needs no walk to be known large enough. */
int orvane_ips_apply(unsigned char *buf, size_t size, size_t capacity, const unsigned char *patch,
                     size_t patchsize, orvane_result *result)
{
	if (result == nullptr || (buf == nullptr && capacity > 0) ||
	    (patch == nullptr && patchsize > 0) || size > capacity ||
	    (capacity < ORVANE_REACH &&
	     orvane_ips_patched_size(size, patch, patchsize) > capacity)) {
		if (result != nullptr)
			std::memset(result, 0, sizeof *result);
		return ORVANE_ERANGE;
	}
	applying a = {buf, size};
	walked w = walk(patch, patchsize, a);
	result->ending = w.ending;
	result->status = orvane_ips_whole(w.ending) ? 0 : w.ending == ORVANE_REFUSED ? 1 : 255;
	result->records = w.accepted;
	result->size = a.now;
	result->refusedsize = w.refusedsize;
	result->message[0] = '\0';
	if (result->status != 0)
		orvane_ips_ending_text(w.ending, w.accepted, 0, w.refusedsize, result->message,
		                       sizeof result->message);
	return ORVANE_OK;
}

/*
 * Applying in order, block by block. The records are surveyed first: each
 * block of the result that a record reaches gets the record's place in the
 * patch, in the patch's order (a record is shorter than a block, so it
 * reaches one block or two; none reaches past ORVANE_REACH). Each block is
 * then the file's bytes (zeros past its end), with its records written over
 * them in order, clipped to it.
 */
namespace {

enum { blocks = (ORVANE_REACH + ORVANE_BLOCK - 1) / ORVANE_BLOCK };

/* Each record's place, by block: first the counts, then the places. */
struct survey {
	const unsigned char *patch;
	uint64_t *count;
	uint64_t *places; /* null while counting */
	uint64_t size;    /* the file's size so far */
	void operator()(uint32_t offset, uint32_t length, bool, unsigned char,
	                const unsigned char *data)
	{
		size = grown(size, offset, length);
		if (length == 0)
			return;
		uint64_t first = offset / ORVANE_BLOCK;
		uint64_t last = (uint64_t(offset) + length - 1) / ORVANE_BLOCK;
		for (uint64_t b = first; b <= last; b++) {
			if (places != nullptr)
				places[count[b]] = uint64_t(data - 5 - patch);
			count[b]++;
		}
	}
};

/* The record whose head is at p, clipped to the block at base (size bytes). */
void overlay(unsigned char *block, uint64_t base, size_t size, const unsigned char *p)
{
	uint64_t offset = uint64_t(p[0]) << 16 | uint64_t(p[1]) << 8 | p[2];
	uint32_t n = uint32_t(p[3]) << 8 | p[4];
	bool run = n == 0;
	uint64_t length = run ? uint32_t(p[5]) << 8 | p[6] : n;
	uint64_t from = offset > base ? offset : base;
	uint64_t to = std::min<uint64_t>(offset + length, base + size);
	if (from >= to)
		return;
	if (run)
		fill(block + (from - base), p[7], size_t(to - from));
	else
		copy(block + (from - base), p + 5 + (from - offset), size_t(to - from));
}

int iofailed(orvane_result *result, const char *what, size_t n, uint64_t at)
{
	snprintf(result->message, sizeof result->message, "%s %llu byte%s of the %s at %llu failed",
	         what[0] == 's' ? "reading" : "handing out", (unsigned long long)n,
	         n == 1 ? "" : "s", what[0] == 's' ? "source" : "result", (unsigned long long)at);
	return ORVANE_ECALLBACK;
}

struct held {
	uint64_t *places = nullptr;
	unsigned char *block = nullptr;
	~held()
	{
		std::free(places);
		std::free(block);
	}
};

} // namespace

int orvane_ips_apply_io(const unsigned char *patch, size_t patchsize, const orvane_io *io,
                        orvane_result *result)
{
	if (result == nullptr)
		return ORVANE_ERANGE;
	std::memset(result, 0, sizeof *result);
	if (io == nullptr || (patch == nullptr && patchsize > 0) ||
	    (io->source == nullptr && io->readsource == nullptr && io->sourcesize > 0) ||
	    io->write == nullptr) {
		snprintf(result->message, sizeof result->message, "%s",
		         io == nullptr ? "no io given" : "an argument is missing: source or write");
		return ORVANE_ERANGE;
	}
	uint64_t count[blocks] = {}, start[blocks];
	survey s = {patch, count, nullptr, io->sourcesize};
	walked w = walk(patch, patchsize, s);
	uint64_t total = 0;
	for (unsigned b = 0; b < blocks; b++) {
		start[b] = total;
		total += count[b];
		count[b] = start[b];
	}
	held h;
	size_t blocksize = size_t(std::min<uint64_t>(s.size > 0 ? s.size : 1, ORVANE_BLOCK));
	h.block = static_cast<unsigned char *>(std::malloc(blocksize));
	h.places = static_cast<uint64_t *>(
	        std::malloc(size_t(total > 0 ? total : 1) * sizeof(uint64_t)));
	if (h.block == nullptr || h.places == nullptr) {
		snprintf(result->message, sizeof result->message, "out of memory");
		return ORVANE_ENOMEM;
	}
	s.places = h.places;
	s.size = io->sourcesize;
	walk(patch, patchsize, s);
	result->ending = w.ending;
	result->status = orvane_ips_whole(w.ending) ? 0 : w.ending == ORVANE_REFUSED ? 1 : 255;
	result->records = w.accepted;
	result->size = s.size;
	result->refusedsize = w.refusedsize;
	for (uint64_t base = 0, b = 0; base < s.size; base += blocksize, b++) {
		size_t size = size_t(std::min<uint64_t>(blocksize, s.size - base));
		size_t kept = base >= io->sourcesize
		                      ? 0
		                      : size_t(std::min<uint64_t>(size, io->sourcesize - base));
		if (io->source != nullptr)
			std::memcpy(h.block, io->source + base, kept);
		else if (kept > 0 && io->readsource(io->user, base, h.block, kept) != 0)
			return iofailed(result, "source", kept, base);
		std::memset(h.block + kept, 0, size - kept);
		if (b < blocks)
			for (uint64_t k = start[b]; k < count[b]; k++)
				overlay(h.block, base, size, patch + h.places[k]);
		if (io->write(io->user, h.block, size) != 0)
			return iofailed(result, "result", size, base);
	}
	if (result->status != 0)
		orvane_ips_ending_text(w.ending, w.accepted, 0, w.refusedsize, result->message,
		                       sizeof result->message);
	return ORVANE_OK;
}

#include <algorithm>
#include <cstring>

#include "orvane-diff.h"

static unsigned char originalblock[blocksize];
static unsigned char pastreach[blocksize]; /* the modified file where no record reaches */

static size_t readblock(FILE *f, const char *name, unsigned char *to)
{
	size_t got = fread(to, 1, blocksize, f);
	if (got < blocksize && ferror(f))
		errnofailed(name);
	return got;
}

/* The bytes of the 8 from at (a multiple of 8) that must be written: a bit
 * for each, the first byte's lowest. */
static void require(uint64_t at, unsigned bytes)
{
	if (bytes == 0)
		return;
	if (at + 8 > reach) {
		for (unsigned k = 0; k < 8; k++)
			if (bytes >> k & 1 && at + k >= reach)
				unreachable(at + k);
	}
	markrequired(static_cast<uint32_t>(at >> 6), uint64_t(bytes) << (at & 63));
	unsigned top = 8;
	while ((bytes >> (top - 1) & 1) == 0)
		top--;
	end = static_cast<uint32_t>(at + top);
}

/* One past the last required byte below 0xFFFFFF, once the block at at is
 * compared. */
static void findlowend(uint64_t at)
{
	if (end <= laststart) {
		lowend = end;
		return;
	}
	for (uint32_t x = laststart; x > at; x--)
		if (isrequired(x - 1)) {
			lowend = x;
			return;
		}
}

/* The block at at goes into the window over the one two blocks before it. */
static unsigned char *placeblock(uint64_t at)
{
	memset(windowbits + ((at & (windowsize - 1)) >> 6), 0, blocksize / 8);
	memset(windowwords + ((at & (windowsize - 1)) >> 12), 0, blocksize / 8 / 64);
	return window + (at & (windowsize - 1));
}

/* The 8 bytes at p as a number, the first byte lowest, on any host. */
static uint64_t wordat(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
	       uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 |
	       uint64_t(p[7]) << 56;
}

/* A bit for each byte of x that is not 0, the lowest byte's first. */
static unsigned nonzerobytes(uint64_t x)
{
	const uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
	uint64_t tops = (((x & low7) + low7) | x) & ~low7;
	return static_cast<unsigned>((tops >> 7) * 0x0102040810204080 >> 56);
}

/* The bytes of the block that differ, and those past the original's end,
 * by words of 8. Stretches that are the same are passed over by memcmp,
 * which is fast; one that is not is searched for its first word that
 * differs, and the next stretch starts after it. */
static void compareblock(uint64_t at, const unsigned char *m, size_t o, size_t n)
{
	enum { stretch = 256, word = 8 };
	size_t whole = std::min(o, n) & ~size_t(word - 1); /* words in both files */
	for (size_t i = 0; i < whole;) {
		size_t e = std::min<size_t>(i + stretch, whole);
		if (memcmp(originalblock + i, m + i, e - i) == 0) {
			i = e;
			continue;
		}
		uint64_t x;
		while ((x = wordat(originalblock + i) ^ wordat(m + i)) == 0)
			i += word;
		require(at + i, nonzerobytes(x));
		i += word;
	}
	for (size_t w = whole; w < n; w += word) {
		unsigned bytes = 0;
		for (size_t k = w; k < std::min<size_t>(w + word, n); k++)
			bytes |= unsigned(k >= o || originalblock[k] != m[k]) << (k - w);
		require(at + w, bytes);
	}
}

/* Both files are read side by side in blocks; past the reach of records
 * they must be the same. The planner steps forward as the blocks come. */
void comparefiles()
{
	/* Blocks go from the system straight into place, not through a buffer. */
	setvbuf(originalfile, nullptr, _IONBF, 0);
	setvbuf(modifiedfile, nullptr, _IONBF, 0);
	for (uint64_t at = 0;; at += blocksize) {
		unsigned char *m = at < reach ? placeblock(at) : pastreach;
		size_t o = readblock(originalfile, originalname, originalblock);
		size_t n = readblock(modifiedfile, modifiedname, m);
		if (o > n)
			shorter();
		if (o < n || memcmp(originalblock, m, n) != 0) {
			compareblock(at, m, o, n);
			if (at < laststart)
				findlowend(at);
		}
		if (at < reach)
			modifiedsize = static_cast<uint32_t>(std::min<uint64_t>(at + n, reach));
		if (n < blocksize)
			return;
		if (at < reach)
			stepupto(modifiedsize - 3);
	}
}

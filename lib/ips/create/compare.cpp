#include <algorithm>
#include <cstring>

#include "create.h"

/* The bytes of the 8 from at (a multiple of 8) that must be written: a bit
 * for each, the first byte's lowest. */
void orvane_creator::require(uint64_t at, unsigned bytes)
{
	if (bytes == 0)
		return;
	if (at + 8 > reach) {
		for (unsigned k = 0; k < 8; k++)
			if (bytes >> k & 1 && at + k >= reach) {
				refuse(at + k);
				return;
			}
	}
	markrequired(static_cast<uint32_t>(at >> 6), uint64_t(bytes) << (at & 63));
	unsigned top = 8;
	while ((bytes >> (top - 1) & 1) == 0)
		top--;
	end = static_cast<uint32_t>(at + top);
}

/* One past the last required byte below 0xFFFFFF, once the block at at is
 * compared. */
void orvane_creator::findlowend(uint64_t at)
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
unsigned char *orvane_creator::placeblock(uint64_t at)
{
	memset(windowbits + ((at & (windowsize - 1)) >> 6), 0, blocksize / 8);
	memset(windowwords + ((at & (windowsize - 1)) >> 12), 0, blocksize / 8 / 64);
	return window + (at & (windowsize - 1));
}

/* The 8 bytes at p as a number, the first byte lowest, on any host. */
uint64_t orvane_creator::wordat(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
	       uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 |
	       uint64_t(p[7]) << 56;
}

/* A bit for each byte of x that is not 0, the lowest byte's first. */
unsigned orvane_creator::nonzerobytes(uint64_t x)
{
	const uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
	uint64_t tops = (((x & low7) + low7) | x) & ~low7;
	return static_cast<unsigned>((tops >> 7) * 0x0102040810204080 >> 56);
}

/* The bytes of the block that differ, and those past the original's end,
 * by words of 8. Stretches that are the same are passed over by memcmp,
 * which is fast; one that is not is searched for its first word that
 * differs, and the next stretch starts after it. */
void orvane_creator::compareblock(uint64_t at, const unsigned char *m, size_t o, size_t n)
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
 * they must be the same. The planner steps forward as the blocks come, and
 * plans once the modified file has ended. */
void orvane_creator::took(size_t o, size_t n)
{
	unsigned char *m = blockat < reach ? window + (blockat & (windowsize - 1)) : pastreach;
	if (o > n) {
		refuse(UINT64_MAX);
		return;
	}
	if (o < n || memcmp(originalblock, m, n) != 0) {
		compareblock(blockat, m, o, n);
		if (refused)
			return;
		if (blockat < laststart)
			findlowend(blockat);
	}
	if (blockat < reach)
		modifiedsize = static_cast<uint32_t>(std::min<uint64_t>(blockat + n, reach));
	if (n < blocksize) {
		planrecords();
		planned = !refused;
		return;
	}
	if (blockat < reach)
		stepupto(modifiedsize - 3);
	blockat += blocksize;
}

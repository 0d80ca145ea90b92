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

static void require(uint64_t p)
{
	if (p >= reach)
		unreachable(p);
	requiredword(static_cast<uint32_t>(p >> 6)) |= uint64_t(1) << (p & 63);
	end = static_cast<uint32_t>(p + 1);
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
	return window + (at & (windowsize - 1));
}

/* The bytes of the block that differ, and those past the original's end:
 * stretches that are the same are passed over by memcmp, which is fast, and
 * only those that differ are looked at by words and then by bytes. */
static void compareblock(uint64_t at, const unsigned char *m, size_t o, size_t n)
{
	enum { stretch = 256, word = 8 };
	size_t i = 0;
	for (; i + stretch <= o; i += stretch) {
		if (memcmp(originalblock + i, m + i, stretch) == 0)
			continue;
		for (size_t w = i; w < i + stretch; w += word) {
			if (memcmp(originalblock + w, m + w, word) == 0)
				continue;
			for (size_t k = w; k < w + word; k++)
				if (originalblock[k] != m[k])
					require(at + k);
		}
	}
	for (; i < n; i++)
		if (i >= o || originalblock[i] != m[i])
			require(at + i);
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

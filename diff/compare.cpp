#include <algorithm>
#include <cstring>

#include "orvane-diff.h"

enum { block = 1 << 20 };
static unsigned char originalblock[block];
static unsigned char pastreach[block]; /* the modified file where no record reaches */

static size_t readblock(FILE *f, const char *name, unsigned char *to)
{
	size_t got = fread(to, 1, block, f);
	if (got < block && ferror(f))
		errnofailed(name);
	return got;
}

static void require(uint64_t p)
{
	if (p >= reach)
		unreachable(p);
	required[p >> 6] |= uint64_t(1) << (p & 63);
	end = static_cast<uint32_t>(p + 1);
}

/* Both files are read side by side in blocks, the modified one straight into
 * place where records can reach it; past that the files must be the same. */
void comparefiles()
{
	required.assign((reach + 63) / 64, 0);
	modified = new unsigned char[reach];
	/* Blocks go from the system straight into place, not through a buffer. */
	setvbuf(originalfile, nullptr, _IONBF, 0);
	setvbuf(modifiedfile, nullptr, _IONBF, 0);
	for (uint64_t at = 0;; at += block) {
		unsigned char *m = at + block <= reach ? modified + at : pastreach;
		size_t o = readblock(originalfile, originalname, originalblock);
		size_t n = readblock(modifiedfile, modifiedname, m);
		if (o > n)
			shorter();
		if (m != pastreach)
			modifiedsize = static_cast<uint32_t>(at + n);
		else if (at < reach) {
			size_t keep = std::min<uint64_t>(n, reach - at);
			memcpy(modified + at, m, keep);
			modifiedsize = static_cast<uint32_t>(at + keep);
		}
		if (o < n || memcmp(originalblock, m, n) != 0) {
			for (size_t i = 0; i < n; i++) {
				if (i + 8 <= o && i % 8 == 0 &&
				    memcmp(originalblock + i, m + i, 8) == 0) {
					i += 7;
					continue;
				}
				if (i >= o || originalblock[i] != m[i])
					require(at + i);
			}
		}
		if (n < block)
			return;
	}
}

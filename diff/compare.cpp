#include <algorithm>
#include <cstring>

#include "orvane-diff.h"

static unsigned char originalblock[1 << 16];
static unsigned char modifiedblock[1 << 16];

static size_t readblock(FILE *f, const char *name, unsigned char *block)
{
	size_t got = fread(block, 1, sizeof originalblock, f);
	if (got < sizeof originalblock && ferror(f))
		errnofailed(name);
	return got;
}

/* Both files are read side by side in blocks. Only the part of the modified
 * file that records can reach is kept; past it the files must be the same. */
void comparefiles()
{
	required.assign((reach + 63) / 64, 0);
	modified.reserve(reach);
	for (uint64_t at = 0;; at += sizeof modifiedblock) {
		size_t o = readblock(originalfile, originalname, originalblock);
		size_t m = readblock(modifiedfile, modifiedname, modifiedblock);
		if (o > m)
			shorter();
		if (at < reach)
			modified.insert(modified.end(), modifiedblock,
			                modifiedblock + std::min<uint64_t>(m, reach - at));
		if (o < m || memcmp(originalblock, modifiedblock, m) != 0) {
			for (size_t i = 0; i < m; i++) {
				if (i + 8 <= o && i % 8 == 0 &&
				    memcmp(originalblock + i, modifiedblock + i, 8) == 0) {
					i += 7;
					continue;
				}
				if (i < o && originalblock[i] == modifiedblock[i])
					continue;
				uint64_t p = at + i;
				if (p >= reach)
					unreachable(p);
				required[p >> 6] |= uint64_t(1) << (p & 63);
				end = static_cast<uint32_t>(p + 1);
			}
		}
		if (m < sizeof modifiedblock)
			return;
	}
}

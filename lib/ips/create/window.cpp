#include <algorithm>
#include <array>
#include <cstring>

#include "window.h"

void window::markrequired(uint32_t word, uint64_t bits)
{
	required[word & (windowsize / 64 - 1)] |= bits;
	nonzero[(word >> 6) & (windowsize / 4096 - 1)] |= uint64_t(1) << (word & 63);
}

/* The bytes of the 8 from q (a multiple of 8) that must be written: a bit
 * for each, the first byte's lowest. */
void window::require(uint64_t q, unsigned bytes, refusal &why)
{
	if (bytes == 0)
		return;
	if (q + 8 > reach) {
		for (unsigned k = 0; k < 8; k++)
			if (bytes >> k & 1 && q + k >= reach) {
				why.refuse(q + k);
				return;
			}
	}
	markrequired(static_cast<uint32_t>(q >> 6), uint64_t(bytes) << (q & 63));
	unsigned top = 8;
	while ((bytes >> (top - 1) & 1) == 0)
		top--;
	end = static_cast<uint32_t>(q + top);
}

/* One past the last required byte below 0xFFFFFF, once the block at q is
 * compared. */
void window::findlowend(uint64_t q)
{
	if (end <= laststart) {
		lowend = end;
		return;
	}
	for (uint32_t x = laststart; x > q; x--)
		if (isrequired(x - 1)) {
			lowend = x;
			return;
		}
}

/* The next block of the modified file goes into the window over the one two
 * blocks before it; past reach, where no record writes, it goes aside. */
unsigned char *window::modifiedblock()
{
	if (blockat >= reach)
		return pastreach;
	memset(required + ((blockat & (windowsize - 1)) >> 6), 0, blocksize / 8);
	memset(nonzero + ((blockat & (windowsize - 1)) >> 12), 0, blocksize / 8 / 64);
	return bytes + (blockat & (windowsize - 1));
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
 * by words of 8. Spans that are the same are passed over by memcmp, which
 * is fast; one that is not is searched for its first word that differs, and
 * the next span starts after it. */
void window::compareblock(uint64_t q, const unsigned char *m, size_t o, size_t n, refusal &why)
{
	enum { span = 256, word = 8 };
	size_t inboth = std::min(o, n) & ~size_t(word - 1); /* words in both files */
	for (size_t i = 0; i < inboth;) {
		size_t e = std::min<size_t>(i + span, inboth);
		if (memcmp(originalblock + i, m + i, e - i) == 0) {
			i = e;
			continue;
		}
		uint64_t x;
		while ((x = wordat(originalblock + i) ^ wordat(m + i)) == 0)
			i += word;
		require(q + i, nonzerobytes(x), why);
		i += word;
	}
	for (size_t w = inboth; w < n;) {
		/* Past the original's end every byte must be written: 64 at once. */
		if (w >= o && (q + w) % 64 == 0 && w + 64 <= n && q + w + 64 <= reach) {
			markrequired(static_cast<uint32_t>((q + w) >> 6), ~uint64_t(0));
			end = static_cast<uint32_t>(q + w + 64);
			w += 64;
			continue;
		}
		unsigned differ = 0;
		for (size_t k = w; k < std::min<size_t>(w + word, n); k++)
			differ |= unsigned(k >= o || originalblock[k] != m[k]) << (k - w);
		require(q + w, differ, why);
		w += word;
	}
}

/* The next blocks are in place, o bytes of the original and n of the
 * modified file; past the reach of records they must be the same. */
void window::take(size_t o, size_t n, refusal &why)
{
	const unsigned char *m = blockat < reach ? bytes + (blockat & (windowsize - 1)) : pastreach;
	if (o > n) {
		why.refuse(UINT64_MAX);
		return;
	}
	if (o < n || memcmp(originalblock, m, n) != 0) {
		compareblock(blockat, m, o, n, why);
		if (why.refused)
			return;
		if (blockat < laststart)
			findlowend(blockat);
	}
	if (blockat < reach)
		modifiedsize = static_cast<uint32_t>(std::min<uint64_t>(blockat + n, reach));
}

/* The first word from w below last whose bits may not all be 0; last when
 * there is none. */
uint32_t window::nextword(uint32_t w, uint32_t last) const
{
	uint32_t s = w >> 6;
	uint64_t bits = nonzero[s & (windowsize / 4096 - 1)] & (~uint64_t(0) << (w & 63));
	while (bits == 0) {
		if (++s >= (last + 63) >> 6)
			return last;
		bits = nonzero[s & (windowsize / 4096 - 1)];
	}
	return std::min(s * 64 + lowestbit(bits), last);
}

/* The first required byte from from below horizon; horizon when there is
 * none. */
uint32_t window::findrequired(uint32_t from, uint32_t horizon) const
{
	uint32_t word = from >> 6, last = (horizon + 63) >> 6;
	uint64_t bits = requiredword(word) & (~uint64_t(0) << (from & 63));
	while (bits == 0) {
		word = nextword(word + 1, last);
		if (word >= last)
			return horizon;
		bits = requiredword(word);
	}
	return std::min(word * 64 + lowestbit(bits), horizon);
}

/* A bit for each byte of x that is 0, the lowest byte's first. */
static unsigned zerobytes(uint64_t x)
{
	return ~nonzerobytes(x) & 0xFF;
}

/* Bit i: byte from + i is the byte before it again, for the positions from
 * from on below limit (no more than the bytes read) and above 0. */
uint64_t window::samebits(uint32_t from, uint32_t limit) const
{
	uint64_t same = 0;
	uint32_t i = 0, n = limit > from ? std::min<uint32_t>(64, limit - from) : 0;
	if (from == 0)
		i = 1; /* no byte before the first */
	uint32_t at = (from + i - 1) & (windowsize - 1);
	if (at + n + 8 <= windowsize) /* no wrap: eight at a time */
		for (; i + 8 <= n; i += 8, at += 8)
			same |= uint64_t(zerobytes(wordat(bytes + at) ^ wordat(bytes + at + 1)))
			        << i;
	for (; i < n; i++)
		same |= uint64_t(byteat(from + i) == byteat(from + i - 1)) << i;
	return same;
}

/* The first position from from below limit whose byte is not value; limit
 * when there is none. Eight bytes at a time where the window does not wrap. */
uint32_t window::firstunlike(uint32_t from, uint32_t limit, unsigned char value) const
{
	const uint64_t all = uint64_t(value) * 0x0101010101010101;
	uint32_t x = from;
	while (x < limit) {
		uint32_t at = x & (windowsize - 1);
		if (limit - x >= 8 && at + 8 <= windowsize) {
			if (unsigned differ = nonzerobytes(wordat(bytes + at) ^ all))
				return x + lowestbit(differ);
			x += 8;
		} else {
			if (bytes[at] != value)
				return x;
			x++;
		}
	}
	return limit;
}

/* The last position from from below limit whose byte is not value; limit
 * when there is none. Eight bytes at a time where the window does not wrap. */
uint32_t window::lastunlike(uint32_t from, uint32_t limit, unsigned char value) const
{
	const uint64_t all = uint64_t(value) * 0x0101010101010101;
	for (uint32_t x = limit; x > from;) {
		uint32_t at = (x - 8) & (windowsize - 1);
		if (x - from >= 8 && at + 8 <= windowsize) {
			if (unsigned differ = nonzerobytes(wordat(bytes + at) ^ all)) {
				unsigned top = 7;
				while ((differ >> top & 1) == 0)
					top--;
				return x - 8 + top;
			}
			x -= 8;
		} else {
			if (byteat(x - 1) != value)
				return x - 1;
			x--;
		}
	}
	return limit;
}

/* The n bytes from from, at the end of to. */
void window::copybytes(uint32_t from, size_t n, std::vector<unsigned char> &to) const
{
	for (uint32_t x = from; n > 0;) {
		size_t i = x & (windowsize - 1), k = std::min<size_t>(n, windowsize - i);
		to.insert(to.end(), bytes + i, bytes + i + k);
		x += static_cast<uint32_t>(k);
		n -= k;
	}
}

/* For runs stacked at 0xFFFFFF that write from split on and leave byte
 * split below it: from 0xFFFFFF to split only the bytes unlike it are
 * required, and the end is the last of them, or the end below 0xFFFFFF. */
void window::requireunlike(uint32_t split)
{
	end = lowend;
	for (uint32_t x = laststart; x < split; x++) {
		required[(x >> 6) & (windowsize / 64 - 1)] &= ~(uint64_t(1) << (x & 63));
		if (byteat(x) != byteat(split)) {
			markrequired(x >> 6, uint64_t(1) << (x & 63));
			end = x + 1;
		}
	}
}

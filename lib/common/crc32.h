/* CRC32 (reflected 0xEDB88320, as zip, PNG and zlib): the portable code,
 * which orvane_crc32 runs where the processor has no carry-less multiply,
 * and on what is left after the folds; the tests and the benchmark run it
 * directly (braided::crc). Braided: the words of eight bytes are dealt in turn to five
 * lanes, each with a CRC of its own that takes the other lanes' words as
 * zeros, so that five chains of table look-ups run side by side; the last
 * word of each lane folds them into one. The tables are made at compile
 * time (9 KiB, read-only). The bytes are read one by one, so the result is
 * the same on any byte order; compilers make the little-endian case one
 * load. */
#ifndef ORVANE_COMMON_CRC32_H
#define ORVANE_COMMON_CRC32_H

#include <stddef.h>
#include <stdint.h>

namespace {
namespace braided {

constexpr int lanes = 5;

struct tables {
	/* byte[b]: a step of one byte. lane[k][b]: the CRC of byte b at place
	 * k of a word, carried past the rest of the word and the other lanes'
	 * words: 8 * lanes - k - 1 zero bytes. */
	uint32_t byte[256];
	uint32_t lane[8][256];
};

constexpr tables maketables()
{
	tables t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
		t.byte[i] = c;
	}
	for (int k = 0; k < 8; k++)
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = t.byte[i];
			for (int zeros = 0; zeros < 8 * lanes - k - 1; zeros++)
				c = t.byte[c & 0xff] ^ (c >> 8);
			t.lane[k][i] = c;
		}
	return t;
}

constexpr tables table = maketables();

inline uint64_t le64(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
	       uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 |
	       uint64_t(p[7]) << 56;
}

/* A lane's word, carried to the lane's next word. */
inline uint32_t carry(uint64_t w)
{
	uint32_t c = 0;
	for (int k = 0; k < 8; k++)
		c ^= table.lane[k][(w >> (8 * k)) & 0xff];
	return c;
}

/* The CRC register after the eight bytes of w, the register's bytes
 * exclusive-ored into its first four. */
inline uint32_t word(uint64_t w)
{
	for (int k = 0; k < 8; k++)
		w = table.byte[w & 0xff] ^ (w >> 8);
	return uint32_t(w);
}

/* The register c (the CRC's complement) carried over n bytes. */
inline uint32_t crc(uint32_t c, const unsigned char *buf, size_t n)
{
	const size_t block = 8 * lanes;
	if (n >= block) {
		uint32_t lane[lanes] = {c};
		size_t blocks = n / block;
		for (size_t b = 1; b < blocks; b++, buf += block) {
			uint64_t w[lanes];
			for (int j = 0; j < lanes; j++)
				w[j] = lane[j] ^ le64(buf + 8 * j);
			for (int j = 0; j < lanes; j++)
				lane[j] = carry(w[j]);
		}
		c = 0;
		for (int j = 0; j < lanes; j++)
			c = word(c ^ lane[j] ^ le64(buf + 8 * j));
		buf += block;
		n -= blocks * block;
	}
	while (n-- > 0)
		c = table.byte[(c ^ *buf++) & 0xff] ^ (c >> 8);
	return c;
}

} // namespace braided
} // namespace

#endif

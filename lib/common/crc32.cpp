/* CRC32 (reflected 0xEDB88320, as zip, PNG and zlib), eight bytes at a time
 * through eight tables made at compile time. The bytes are read one by one,
 * so the result is the same on any byte order; compilers make the little-
 * endian case one load. */
#include <array>

#include "../orvane.h"

namespace {

using tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr tables maketables()
{
	tables t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
		t[0][i] = c;
	}
	for (uint32_t i = 0; i < 256; i++)
		for (int k = 1; k < 8; k++)
			t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
	return t;
}

constexpr tables table = maketables();

} // namespace

uint32_t orvane_crc32(uint32_t crc, const unsigned char *buf, size_t n)
{
	uint32_t c = ~crc;
	if (buf == nullptr)
		return crc;
	for (; n >= 8; n -= 8, buf += 8) {
		uint32_t lo = c ^ (uint32_t(buf[0]) | uint32_t(buf[1]) << 8 |
		                   uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24);
		uint32_t hi = uint32_t(buf[4]) | uint32_t(buf[5]) << 8 | uint32_t(buf[6]) << 16 |
		              uint32_t(buf[7]) << 24;
		c = table[7][lo & 0xff] ^ table[6][(lo >> 8) & 0xff] ^ table[5][(lo >> 16) & 0xff] ^
		    table[4][lo >> 24] ^ table[3][hi & 0xff] ^ table[2][(hi >> 8) & 0xff] ^
		    table[1][(hi >> 16) & 0xff] ^ table[0][hi >> 24];
	}
	while (n-- > 0)
		c = table[0][(c ^ *buf++) & 0xff] ^ (c >> 8);
	return ~c;
}

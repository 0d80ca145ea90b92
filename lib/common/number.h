/* The variable-length numbers of BPS and UPS: seven bits a byte, low group
 * first, the last byte's top bit set, and one taken off after each group
 * that is not the last, so that every value has one spelling. */
#ifndef ORVANE_LIB_COMMON_NUMBER_H
#define ORVANE_LIB_COMMON_NUMBER_H

#include <cstddef>
#include <cstdint>

enum { maxnumber = 10 }; /* the bytes of the longest number, 2^64 - 1 */

/* Reads a number at p, no further than end, and moves p past it. False when
 * it runs past end or does not fit in 64 bits. */
inline bool readnumber(const unsigned char *&p, const unsigned char *end, uint64_t &v)
{
	uint64_t value = 0;
	unsigned shift = 0;
	for (;;) {
		if (p == end)
			return false;
		unsigned b = *p++;
		uint64_t group = b & 0x7f;
		if (group != 0) {
			if (group > UINT64_MAX >> shift || group << shift > UINT64_MAX - value)
				return false;
			value += group << shift;
		}
		if (b & 0x80) {
			v = value;
			return true;
		}
		shift += 7;
		if (shift >= 64 || uint64_t(1) << shift > UINT64_MAX - value)
			return false;
		value += uint64_t(1) << shift;
	}
}

/* Writes v at out, which has room for maxnumber bytes; returns how many. */
inline size_t writenumber(unsigned char *out, uint64_t v)
{
	size_t n = 0;
	for (;;) {
		unsigned low = v & 0x7f;
		v >>= 7;
		if (v == 0) {
			out[n++] = (unsigned char)(0x80 | low);
			return n;
		}
		out[n++] = (unsigned char)low;
		v--;
	}
}

/* How many bytes writenumber takes for v. */
inline size_t numbersize(uint64_t v)
{
	size_t n = 1;
	while (v >>= 7) {
		v--;
		n++;
	}
	return n;
}

/* The footer's CRC32s and other fixed-width fields, little-endian. */
inline uint32_t readle32(const unsigned char *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void writele32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

#endif

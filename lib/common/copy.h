/* A copy from earlier in a buffer, as BPS's target copies and VCDIFF's
 * copies within the target window make it. */
#ifndef ORVANE_LIB_COMMON_COPY_H
#define ORVANE_LIB_COMMON_COPY_H

#include <cstdint>
#include <cstring>

/* Copies length bytes from at to out in the same buffer, as one byte at a
 * time would: where they overlap, the bytes between them repeat. Each pass
 * copies what lies between the two, which doubles with each pass. */
static inline void copyforward(unsigned char *buf, uint64_t at, uint64_t out, uint64_t length)
{
	uint64_t gap = out - at;
	if (gap == 1) {
		std::memset(buf + out, buf[at], size_t(length));
		return;
	}
	while (length > 0) {
		uint64_t k = length < gap ? length : gap;
		std::memcpy(buf + out, buf + at, size_t(k));
		out += k;
		length -= k;
		gap += k;
	}
}

#endif

/* What BPS and UPS share inside the library: the header and footer around
 * each format's own part (delta.cpp, through the formats' rows), and the
 * helpers their messages and checks use. */
#ifndef ORVANE_LIB_COMMON_DELTA_H
#define ORVANE_LIB_COMMON_DELTA_H

#include <cstdarg>
#include <cstdio>

#include "../orvane.h"

enum { deltafooter = 12 }; /* three CRC32s: the source's, the target's, the patch's */

/* Writes "invalid: " and the reason into why (n bytes), and returns
 * ORVANE_EINVALID. */
int invalid(char *why, size_t n, const char *format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 3, 4)))
#endif
        ;

/* "s" after a count of bytes but one: "1 byte", "2 bytes". */
inline const char *plural(unsigned long long n)
{
	return n == 1 ? "" : "s";
}

/* n with its thousands grouped, "3,145,728", into at least 27 bytes;
 * returns them. */
char *grouped(unsigned long long n, char *out);

/* The file given is size bytes with CRC32 crc. */
inline bool isfile(const orvane_check &c, uint64_t size, uint32_t crc)
{
	return c.actualsize == size && c.actualcrc == crc;
}

/* What the one pass over the file takes: its size and CRC32, and where its
 * size is one a patch's file would have with a copier's header of 512 bytes,
 * the CRC32 of what follows those (hint 1). */
struct filesums {
	uint64_t size;
	uint32_t crc;
	int hint;
	uint32_t afterheader;
};

/* The file without its first 512 bytes is the one wanted. */
inline bool headerhint(const filesums &s, uint64_t wantsize, uint32_t wantcrc)
{
	return s.hint && s.size - 512 == wantsize && s.afterheader == wantcrc;
}

#endif

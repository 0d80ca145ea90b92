/* What BPS and UPS share inside the library: reading the header and footer
 * (delta.cpp), and each format's walk over its actions or hunks, which
 * checks every rule and, given a target, writes it. */
#ifndef ORVANE_LIB_COMMON_DELTA_H
#define ORVANE_LIB_COMMON_DELTA_H

#include <cstdarg>
#include <cstdio>

#include "../orvane.h"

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

/* The BPS actions of d's patch. With target (room for d.targetsize bytes),
 * it writes them from source, of which it reads no more than sourcesize nor
 * d.sourcesize bytes; with f, it counts them. */
int bpswalk(const unsigned char *patch, const orvane_delta &d, const unsigned char *source,
            uint64_t sourcesize, unsigned char *target, orvane_deltafigures *f, char *why,
            size_t n);

/* The UPS hunks of d's patch. With target, it writes targetsize bytes: the
 * file's (zeros past its end), changed by the hunks; with f, it counts them. */
int upswalk(const unsigned char *patch, const orvane_delta &d, const unsigned char *source,
            uint64_t sourcesize, unsigned char *target, uint64_t targetsize, orvane_deltafigures *f,
            char *why, size_t n);

#endif

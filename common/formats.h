/* The formats the library reads, by its names, for what the commands say of
 * them; and a VCDIFF patch's source, read from a file at the offsets its
 * copies need, so that a file is never held whole for it. */
#ifndef ORVANE_FORMATS_H
#define ORVANE_FORMATS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "orvane.h"

/* "IPS, BPS, UPS or VCDIFF" with last "or"; from is the first format named,
 * ORVANE_BPS for those checked whole. */
std::string formatlist(const char *last, orvane_format from = ORVANE_IPS);

/* A file as a VCDIFF patch's source, from skip bytes on (512 with
 * --drop-header). */
struct sourcefile {
	FILE *f;
	const char *name;
	uint64_t skip, size; /* the file's size, header included */
	uint64_t at;         /* where f stands, from the file's start */
	bool handed;         /* a window was handed out (withoutheader) */
};

/* False when f cannot be read at offsets (a pipe), or the system reports no
 * size (procfs): it is then read whole. */
bool opensource(sourcefile &s, FILE *f, const char *name, uint64_t skip);
/* io reads s: the file from s.skip on. */
void sourceio(orvane_vcdiff_io &io, sourcefile &s);
/* orvane_vcdiff_io's readsource: exactly n bytes, or the run fails. */
int readsource(void *user, uint64_t at, unsigned char *buf, size_t n);

/* After a check c failed: whether the source io gives, without its first
 * 512 bytes, would be right; tried when the first window's Adler-32 failed
 * and the source is 512 bytes more than a multiple of 1024, or when the
 * source's digest failed. The patch is applied to it until its first window
 * is handed out, which the digest comes before. */
bool withoutheader(const unsigned char *patch, size_t size, const orvane_vcdiff_io &io,
                   const orvane_vcdiff_check &c);

#endif

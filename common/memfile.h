/* A file held in memory (memfile), for the patch formats that are checked
 * whole (BPS and UPS) and for orvane-apply, which makes its output in memory. */
#ifndef ORVANE_MEMFILE_H
#define ORVANE_MEMFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct memfile {
	unsigned char *bytes;
	size_t size, capacity;
};

/* Reads the rest of f, which is name, after the n bytes of first already
 * read from it; the size the system reports sizes the buffer, the bytes read
 * decide. Fails with status 2 when it cannot be read or held. */
memfile loadfile(FILE *f, const char *name, const unsigned char *first = nullptr, size_t n = 0);

/* Room for size bytes (at least one), or null when the size is more than
 * memory can hold, which is decided before any memory is asked for, or when
 * the system cannot give it. */
unsigned char *hold(uint64_t size);
/* Makes room for size bytes in w, its bytes kept; false as hold. */
bool holdmore(memfile &w, uint64_t size);

#endif

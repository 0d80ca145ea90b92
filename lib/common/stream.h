/* Where the delta walks and IPS's streaming apply read the source and put
 * the result: over the caller's buffers (the one-shot calls) or through an
 * orvane_io's callbacks, in one block (the streaming calls). The walks
 * never know which. */
#ifndef ORVANE_LIB_COMMON_STREAM_H
#define ORVANE_LIB_COMMON_STREAM_H

#include <cstddef>
#include <cstdint>

#include "../orvane.h"

/* The source: bytes held whole, or read through io->readsource. size is
 * the file's, which may differ from what a patch gives when unchecked. */
struct sourcein {
	const unsigned char *bytes;
	const orvane_io *io;
	uint64_t size;
	/* n bytes at the offset at into buf (at + n no more than size).
	 * ORVANE_OK, or ORVANE_ECALLBACK with why (n bytes) saying what failed. */
	int read(uint64_t at, unsigned char *buf, size_t n, char *why, size_t wn) const;
};

/* The result as it is made: the bytes from base to base + fill are in buf,
 * which has room for cap. The one-shot calls give the whole target as buf,
 * and it is never flushed before the end; the streaming calls give one
 * block, handed to io->write each time it fills. crc is the CRC32 of what
 * was flushed. */
struct resultout {
	unsigned char *buf;
	size_t cap, fill;
	uint64_t base;
	const orvane_io *io; /* null for the one-shot calls */
	uint32_t crc;

	uint64_t at() const { return base + fill; }
	/* The block is handed out (through io->write) and counted in crc. */
	int flush(char *why, size_t n);
	/* length bytes from the source at from. */
	int fromsource(const sourcein &src, uint64_t from, uint64_t length, char *why, size_t n);
	/* length zeros. */
	int zeros(uint64_t length, char *why, size_t n);
	/* length bytes of the patch. */
	int put(const unsigned char *bytes, uint64_t length, char *why, size_t n);
	/* length bytes of the result from from (before at()), one by one as the
	 * format copies them, so that they may overlap what they make; bytes
	 * flushed already are read back through io->readtarget. */
	int fromtarget(uint64_t from, uint64_t length, char *why, size_t n);
	/* Room for at least one byte, flushing when the block is full. */
	int room(char *why, size_t n) { return fill < cap ? ORVANE_OK : flush(why, n); }
};

#endif

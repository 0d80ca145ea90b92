#include <cstring>

#include "orvane-diff.h"

/*
 * The patch as orvane reads it: "PATCH", then each record as a 3-byte offset
 * and a 2-byte size, both big-endian, then the data; a run record has size 0,
 * a 2-byte length and the byte to repeat. "EOF" ends it.
 */
static unsigned char outbuffer[1 << 16];
static size_t held;

/* Records are gathered into large writes: a patch may hold millions. */
static void put(const void *bytes, size_t n)
{
	if (held + n > sizeof outbuffer) {
		putoutput(outbuffer, held);
		held = 0;
	}
	if (n > sizeof outbuffer) {
		putoutput(bytes, n);
		return;
	}
	memcpy(outbuffer + held, bytes, n);
	held += n;
}

void writepatch()
{
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	put("PATCH", 5);
	for (const record &r : records) {
		unsigned char head[8] = {static_cast<unsigned char>(r.offset >> 16),
		                         static_cast<unsigned char>(r.offset >> 8),
		                         static_cast<unsigned char>(r.offset),
		                         static_cast<unsigned char>(r.length >> 8),
		                         static_cast<unsigned char>(r.length)};
		if (r.run) {
			head[3] = head[4] = 0;
			head[5] = static_cast<unsigned char>(r.length >> 8);
			head[6] = static_cast<unsigned char>(r.length);
			head[7] = r.value;
			put(head, 8);
		} else {
			put(head, 5);
			put(&modified[r.offset], r.length);
		}
	}
	put("EOF", 3);
	putoutput(outbuffer, held);
}

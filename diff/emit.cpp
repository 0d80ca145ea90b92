#include "orvane-diff.h"

/*
 * The patch as orvane reads it: "PATCH", then each record as a 3-byte offset
 * and a 2-byte size, both big-endian, then the data; a run record has size 0,
 * a 2-byte length and the byte to repeat. "EOF" ends it.
 */
static unsigned char outbuffer[1 << 16];

void writepatch()
{
	setvbuf(openoutput(), reinterpret_cast<char *>(outbuffer), _IOFBF, sizeof outbuffer);
	putoutput("PATCH", 5);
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
			putoutput(head, 8);
		} else {
			putoutput(head, 5);
			putoutput(&modified[r.offset], r.length);
		}
	}
	putoutput("EOF", 3);
}

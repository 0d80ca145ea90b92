#include <cstring>

#include "orvane-diff.h"
#include "orvane.h"

/* The patch as orvane reads it: "PATCH", the records, "EOF". */
static unsigned char outbuffer[1 << 16];
static size_t held;
static unsigned char literal[maxliteral];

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
		unsigned char head[8];
		orvane_record rec = {r.offset, r.length, r.run, r.value, nullptr};
		put(head, orvane_recordhead(head, &rec));
		if (!r.run) {
			literalbytes(r.offset, r.length, literal);
			put(literal, r.length);
		}
	}
	put("EOF", 3);
	putoutput(outbuffer, held);
}

/* Reads an IPS patch record by record, by the rules orvane applies it by. */
#ifndef ORVANE_PATCH_H
#define ORVANE_PATCH_H

#include <cstdint>
#include <cstdio>

enum { maxliteral = 50000, laststart = 0xFFFFFF, eofstart = 0x454F46 };

/* How orvane's run on the patch ends. */
enum patchend { reading, atmarker, atend, truncated, refused, notips };

struct patchrecord {
	uint32_t offset;
	uint32_t length;
	bool run;
	unsigned char value;            /* of a run */
	unsigned char data[maxliteral]; /* of a literal */
};

extern patchrecord record;
extern patchend ending;
extern uint64_t accepted; /* records read whole so far */
extern uint64_t trailing; /* bytes after the end marker, ignored */
extern uint32_t refusedsize;

void openpatch(const char *name);
bool nextrecord(); /* false once the patch ends: ending says how */
void closepatch();
const char *endingtext(); /* "at the end marker", "truncated inside record 3", ... */

#endif

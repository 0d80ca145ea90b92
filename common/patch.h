/* Reads an IPS patch file record by record, through the library's reader,
 * by the rules orvane applies it by; or tells the format from its first
 * bytes, and reads a BPS or UPS patch whole. */
#ifndef ORVANE_PATCH_H
#define ORVANE_PATCH_H

#include <cstdint>
#include <cstdio>

#include "memfile.h"
#include "orvane.h"

enum { maxliteral = ORVANE_MAXLITERAL, laststart = ORVANE_LASTSTART, eofstart = ORVANE_EOFSTART };

extern orvane_record record;
extern orvane_ending ending;
extern uint64_t accepted; /* records read whole so far */
extern uint64_t trailing; /* bytes after the end marker, ignored */
extern uint32_t refusedsize;

/* f, when given, is name opened already. */
void openpatch(const char *name, FILE *f = nullptr);
/* Which format the patch is, from its first block, which is read ahead and
 * fed to the reader; then either the records are read, or the patch whole. */
orvane_format patchformat();
memfile loadpatch();
bool nextrecord(); /* false once the patch ends: ending says how */
void closepatch();
const char *endingtext(); /* "at the end marker", "truncated inside record 3", ... */

#endif

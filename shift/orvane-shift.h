/* orvane-shift: moves every record of an IPS patch by a number of bytes, for
 * a file whose bytes have moved (a header added or dropped). */
#ifndef ORVANE_SHIFT_H
#define ORVANE_SHIFT_H

#include <cstdint>

#include "../common/common.h"
#include "../common/patch.h"

extern int64_t delta;
extern const char *patchname;
extern const char *outname;

void takedelta(const char *text);
void shiftrecord();

#endif

/* orvane-diff: writes an IPS patch that turns one file into another, as small
 * as its model allows, with the library's planner; or a BPS or UPS patch,
 * with the library's creators. */
#ifndef ORVANE_DIFF_H
#define ORVANE_DIFF_H

#include <cstdint>
#include <cstdio>

#include "../common/common.h"
#include "orvane.h"

extern const char *originalname;
extern const char *modifiedname;
extern const char *patchname;
extern const char *formatname;   /* --format, or null */
extern const char *metadataname; /* --metadata, or null */
extern const char *memoryname;   /* --memory, or null */
extern bool quiet;               /* --quiet: no progress bar */
extern uint64_t memory;          /* its bytes, or the default */
extern orvane_format format;
extern FILE *originalfile;
extern FILE *modifiedfile;
extern orvane_creator *creator;

void comparefiles();
void writepatch();
void makebps();
void makeups();

#endif

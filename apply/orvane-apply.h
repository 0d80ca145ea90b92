/* orvane-apply: applies IPS, BPS, UPS and VCDIFF patches in order to a copy
 * of a file held in memory, and writes the result to a new file; the file
 * itself is never changed. A VCDIFF patch last streams its result window by
 * window, and alone, reads the file at the offsets its copies need. */
#ifndef ORVANE_APPLY_H
#define ORVANE_APPLY_H

#include <cstdio>
#include <string>
#include <vector>

#include "../common/common.h"
#include "../common/formats.h"
#include "../common/memfile.h"
#include "orvane.h"

extern const char *filename;
extern std::vector<const char *> patchnames;
extern std::string outputname;
extern bool ignorechecksums, dropheader, addheader, strict;
extern const char *byteswap;
extern orvane_form form; /* the form the file is taken to first, as asked */
extern bool streamed;    /* the file is read at offsets: source */

extern std::vector<FILE *> patchfiles; /* all opened first, so a missing one fails at once */
extern size_t current;                 /* the patch being applied */
extern memfile file;                   /* the file, as the patches so far have made it */
extern memfile patch;                  /* the current patch */
extern sourcefile source;              /* the file, for a VCDIFF patch alone */
extern uint64_t firstsize, wholesize;  /* what the first patch takes; with --drop-header, */
extern uint32_t firstcrc, wholecrc;    /* the file whole */
extern bool renamed;                   /* the output is not the default name, which is FILE */

/* main.cpp */
std::string defaultoutput();
std::string freeoutput(); /* "game (patched).sfc", free */
void sayoutput();         /* the output's name, when it is not the default */
std::string thefile();    /* "the file as t.ips left it", for the current patch */
void readpatch();
[[noreturn]] void nodropheader(uint64_t size);
[[noreturn]] void toolarge(uint64_t size);
/* After a failed check of the first patch's file: "\nwith --drop-header, ...",
 * or the other form that is the patch's file, or "". */
std::string offer(bool headerhint, bool wrongfile = true);
void warn(const char *reason, const char *then, const std::string &more);
void applyips();
void applydelta();
void writeoutput();

/* identity.cpp: --verbose, --expect and --dat */
extern bool verbose;
extern const char *expected, *datname;
void identifyoptions();         /* checks --expect's hash, reads the DAT */
void identifyinput();           /* the file, read once on its own (a VCDIFF patch alone) */
void identifyloaded();          /* the file, as loaded */
void resultsize(uint64_t size); /* when known before it is written */
void resultfeed(const unsigned char *bytes, size_t n); /* the result, as written */
void showresult();

/* vcdiff.cpp */
void applyvcdiff();            /* in memory, before other patches */
void streamvcdiff(bool alone); /* the last patch, to the output */

#endif

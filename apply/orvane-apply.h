/* orvane-apply: applies IPS, BPS, UPS and VCDIFF patches in order to a copy
 * of a file, and writes the result to a new file; the file itself is never
 * changed. Each patch is applied through the library's streaming calls
 * (stream.cpp), so that no file need be held whole. */
#ifndef ORVANE_APPLY_H
#define ORVANE_APPLY_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/common.h"
#include "../common/formats.h"
#include "../common/memfile.h"
#include "orvane.h"

extern const char *filename;
extern std::vector<const char *> patchnames;
extern std::string outputname;
extern bool ignorechecksums, dropheader;

extern std::vector<FILE *> patchfiles; /* all opened first, so a missing one fails at once */
extern size_t current;                 /* the patch being applied */
extern memfile file;                   /* the file, when it cannot be read at offsets */
extern memfile patch;                  /* the current patch */
extern sourcefile source;              /* the file, read at offsets */
extern uint64_t firstsize, wholesize;  /* what the first patch takes; with --drop-header, */
                                       /* the file whole */
extern bool renamed;                   /* the output is not the default name, which is FILE */
extern orvane_io stepio;               /* the current patch's source, and its result's way */

/* main.cpp */
std::string defaultoutput();
std::string freeoutput(); /* "game (patched).sfc", free */
void sayoutput();         /* the output's name, when it is not the default */
std::string thefile();    /* "the file as t.ips left it", for the current patch */
void readpatch();
[[noreturn]] void nodropheader(uint64_t size);
[[noreturn]] void toolarge(uint64_t size);
std::string offer(bool headerhint); /* "\nwith --drop-header, ...", or "" */
void warn(const char *reason, const char *then, const std::string &more);
void applyips();
void applydelta();

/* stream.cpp */
void startsteps(FILE *f); /* the file, read at offsets or whole */
/* Before each patch: stepio, from the file or the result before, to the
 * output or the next result. */
void beginstep();
/* Then the bar, for resultsize bytes made after a pass over passsize;
 * onfirstwrite is called before the first bytes are handed out, once the
 * patch's checks have passed. */
void expect(uint64_t resultsize, uint64_t passsize, std::function<void()> onfirstwrite);
void endstep(); /* the output put in place, or the result kept for the next */
/* Whether a result of size bytes can be made: within the budget in memory,
 * or on the output's disk. */
bool fits(uint64_t size);
uint32_t firstcrc(); /* what the first patch takes, and the file whole: */
uint32_t wholecrc(); /* read again when asked for */

/* vcdiff.cpp */
void applyvcdiff();

#endif

/* orvane-show: lists what an IPS patch does, and tries it on a file without
 * changing the file. */
#ifndef ORVANE_SHOW_H
#define ORVANE_SHOW_H

#include <cstdint>
#include <vector>

#include "../common/common.h"
#include "../common/patch.h"

enum { reach = laststart + 65535 }; /* no record writes at or past this */

extern const char *patchname;
extern const char *filename; /* the file of a dry run, or null */

/* What the records write, one bit a byte: later records over earlier ones
 * are overlaps. */
extern std::vector<uint64_t> written;
extern uint64_t literals, runs, overlaps, byteswritten;
extern uint32_t lowest, highest;

/* The dry run: the file's bytes that records can reach, before and as
 * patched so far, and its size. */
extern std::vector<unsigned char> before, after;
extern uint64_t oldsize, size;
extern uint64_t gaps, firstgap;
extern uint32_t gapat, gapend;

/* main.cpp */
void listrecord(uint64_t changes);
void summary();

/* dryrun.cpp */
void readfile();
uint64_t tryrecord(); /* returns how many bytes it changes */
uint64_t changed();
void markwritten();

#endif

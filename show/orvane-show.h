/* orvane-show: lists what an IPS patch does, and tries it on a file without
 * changing the file; for a BPS, UPS or VCDIFF patch, shows its header, counts
 * what it does, and says whether orvane-apply would apply it to the file. */
#ifndef ORVANE_SHOW_H
#define ORVANE_SHOW_H

#include <cstdint>
#include <string>

#include "../common/common.h"
#include "../common/hashes.h"
#include "../common/patch.h"

extern const char *patchname;
extern const char *filename; /* the file of a dry run, or null */

/* What the records write and, with a file, what they change in it. */
extern orvane_survey *survey;
extern orvane_figures figures;

/* main.cpp */
void listrecord(uint64_t changes);
void summary();
[[noreturn]] void stdoutfailed();

/* bpsups.cpp: BPS and UPS; returns the status. */
int showdelta(orvane_format format);

/* vcdiff.cpp: returns the status. */
int showvcdiff();

/* text.cpp: text from a patch, made safe to print. Plain text is UTF-8 with
 * no control character but tab and line ends. */
enum textkind { plaintext, controltext, notutf8 };
textkind kindoftext(const unsigned char *s, size_t n);
/* Each control (\xNN, or \uNNNN past ASCII), each byte that is not UTF-8
 * (\xNN) and the backslash escaped; quoted, tab and the quote ' too. */
std::string escaped(const unsigned char *s, size_t n, bool quoted);

/* identity.cpp: a file alone, its size and hashes; returns the status. */
int showidentity(const char *name, const char *expected, const char *datname);

/* dryrun.cpp */
void readfile();

#endif

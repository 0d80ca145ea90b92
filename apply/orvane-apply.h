/* orvane-apply: applies IPS, BPS and UPS patches in order to a copy of a
 * file held in memory, and writes the result to a new file; the file itself
 * is never changed. */
#ifndef ORVANE_APPLY_H
#define ORVANE_APPLY_H

#include <cstdio>
#include <string>
#include <vector>

#include "../common/common.h"
#include "../common/whole.h"
#include "orvane.h"

extern const char *filename;
extern std::vector<const char *> patchnames;
extern std::string outputname;
extern bool ignorechecksums, dropheader;

extern std::vector<FILE *> patchfiles; /* all opened first, so a missing one fails at once */
extern size_t current;                 /* the patch being applied */
extern whole file;                     /* the file, as the patches so far have made it */
extern whole patch;                    /* the current patch */

std::string defaultoutput();
void applyips();
void applydelta();
void writeoutput();

#endif

/* UPS inside the library: its row (format.cpp), and its walk (apply.cpp),
 * which the row gives the delta calls. */
#ifndef ORVANE_LIB_UPS_FORMAT_H
#define ORVANE_LIB_UPS_FORMAT_H

#include "../common/format.h"

extern const formatinfo upsformat;

/* The hunks of d's patch. With target, it writes targetsize bytes: the
 * file's (zeros past its end), changed by the hunks; with f, it counts
 * them. */
int upswalk(const unsigned char *patch, const orvane_delta &d, const sourcein &source,
            resultout *target, uint64_t targetsize, orvane_deltafigures *f, char *why, size_t n);

#endif

/* BPS inside the library: its row (format.cpp), and its walk (apply.cpp),
 * which the row gives the delta calls. */
#ifndef ORVANE_LIB_BPS_FORMAT_H
#define ORVANE_LIB_BPS_FORMAT_H

#include "../common/format.h"

extern const formatinfo bpsformat;

/* The actions of d's patch. With target, it makes d.targetsize bytes there
 * from source, of which it reads no more than source.size nor d.sourcesize
 * bytes; with f, it counts them. targetsize is d.targetsize. */
int bpswalk(const unsigned char *patch, const orvane_delta &d, const sourcein &source,
            resultout *target, uint64_t targetsize, orvane_deltafigures *f, char *why, size_t n);

#endif

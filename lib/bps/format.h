/* BPS inside the library: its row (format.cpp), and its walk (apply.cpp),
 * which the row gives the delta calls. */
#ifndef ORVANE_LIB_BPS_FORMAT_H
#define ORVANE_LIB_BPS_FORMAT_H

#include "../common/format.h"

extern const formatinfo bpsformat;

/* The actions of d's patch. With target (room for d.targetsize bytes), it
 * writes them from source, of which it reads no more than sourcesize nor
 * d.sourcesize bytes; with f, it counts them. targetsize is d.targetsize. */
int bpswalk(const unsigned char *patch, const orvane_delta &d, const unsigned char *source,
            uint64_t sourcesize, unsigned char *target, uint64_t targetsize, orvane_deltafigures *f,
            char *why, size_t n);

#endif

/* VCDIFF's row in the formats' table (format.cpp). Its patches are read
 * window by window through its own calls (orvane_vcdiff_*), not the delta
 * calls. */
#ifndef ORVANE_LIB_VCDIFF_FORMAT_H
#define ORVANE_LIB_VCDIFF_FORMAT_H

#include "../common/format.h"

extern const formatinfo vcdiffformat;

#endif

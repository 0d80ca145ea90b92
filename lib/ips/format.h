/* IPS inside the library: its framing and limits, which the reader, the
 * apply, the survey, the shift and the creator share, and its row
 * (format.cpp). orvane.h lays out the format. */
#ifndef ORVANE_LIB_IPS_FORMAT_H
#define ORVANE_LIB_IPS_FORMAT_H

#include "../common/format.h"

extern const formatinfo ipsformat;

constexpr char ipsheader[] = "PATCH"; /* what every patch begins with */
constexpr char ipsmarker[] = "EOF";   /* the end marker */

enum {
	ipsheadersize = 5,
	ipsmarkersize = 3,
	maxliteral = ORVANE_MAXLITERAL,
	maxrun = 65535, /* a run length is 16 bits */
	laststart = ORVANE_LASTSTART,
	eofstart = ORVANE_EOFSTART,
	reach = ORVANE_REACH,
};

/* Patch bytes: a literal's head (then its bytes), and a run record. */
enum { literalcost = 5, runcost = 8 };

#endif

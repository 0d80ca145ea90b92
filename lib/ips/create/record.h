/* What the creator's three phases share: the format's limits, what a record
 * costs, and a record as planned. */
#ifndef ORVANE_LIB_CREATE_RECORD_H
#define ORVANE_LIB_CREATE_RECORD_H

#include <cstdint>

#include "../../orvane.h"

enum {
	maxliteral = ORVANE_MAXLITERAL,
	maxrun = 65535, /* a run length is 16 bits */
	laststart = ORVANE_LASTSTART,
	eofstart = ORVANE_EOFSTART,
	reach = ORVANE_REACH,
};

/* Patch bytes: a literal's head (then its bytes), and a run record. */
enum { literalcost = 5, runcost = 8 };

/* Why no patch can express the change: a difference at at, which no record
 * can reach, or (UINT64_MAX) a modified file shorter than the original. The
 * first reason found stands. */
struct refusal {
	bool refused = false;
	uint64_t at = 0;
	void refuse(uint64_t where)
	{
		if (!refused)
			at = where;
		refused = true;
	}
};

struct record {
	uint32_t offset;
	uint32_t length;
	bool run;
	unsigned char value; /* of a run */
};

#endif

/* What the creator's three phases share: the format's limits and what a
 * record costs (../format.h), and a record as planned. */
#ifndef ORVANE_LIB_CREATE_RECORD_H
#define ORVANE_LIB_CREATE_RECORD_H

#include <cstdint>

#include "../format.h"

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

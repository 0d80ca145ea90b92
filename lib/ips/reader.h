/* The library's own state, behind the public header. */
#ifndef ORVANE_LIB_IPS_READER_H
#define ORVANE_LIB_IPS_READER_H

#include "format.h"

struct orvane_reader {
	const unsigned char *block = nullptr; /* what is left of the caller's block */
	size_t left = 0;
	bool last = false;
	bool header = false;
	const unsigned char *rec = nullptr; /* the current record's first have bytes */
	size_t have = 0;
	bool inheld = false;
	unsigned char *held = nullptr; /* 5 + ORVANE_MAXLITERAL bytes, for a record across blocks */
	orvane_ending ending = ORVANE_READING;
	uint64_t accepted = 0, trailing = 0;
	uint32_t refusedsize = 0;
};

/* A reader fed one patch held in memory, all of it as the last block. */
inline void feedall(orvane_reader &r, const unsigned char *patch, size_t size)
{
	orvane_ips_reader_feed(&r, patch, size, 1);
}

#endif

/* orvane-diff: writes an IPS patch that turns one file into another, as small
 * as its model allows (plan.cpp). */
#ifndef ORVANE_DIFF_H
#define ORVANE_DIFF_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/common.h"

enum {
	maxliteral = 50000,         /* the largest literal record orvane applies */
	maxrun = 65535,             /* a run length is 16 bits */
	laststart = 0xFFFFFF,       /* offsets are 24 bits */
	eofstart = 0x454F46,        /* an offset whose bytes spell the end marker */
	reach = laststart + maxrun, /* no record writes at or past this */
};

extern const char *originalname;
extern const char *modifiedname;
extern const char *patchname;
extern FILE *originalfile;
extern FILE *modifiedfile;

/* The part of the modified file that records can reach, and which of its
 * bytes a record must write: those that differ and those past the
 * original's end. */
extern unsigned char *modified; /* reach bytes, modifiedsize of them read */
extern uint32_t modifiedsize;
extern std::vector<uint64_t> required;
extern uint32_t end; /* one past the last byte a record must write */

struct record {
	uint32_t offset;
	uint32_t length;
	bool run;
	unsigned char value; /* of a run */
};
extern std::vector<record> records;

/* compare.cpp */
void comparefiles();

/* plan.cpp */
void planrecords();

/* emit.cpp */
void writepatch();

/* main.cpp */
[[noreturn]] void refused(const std::string &why);
[[noreturn]] void shorter();                /* the modified file is */
[[noreturn]] void unreachable(uint64_t at); /* a difference no record can write */
inline bool isrequired(uint32_t at)
{
	return required[at >> 6] >> (at & 63) & 1;
}

#endif

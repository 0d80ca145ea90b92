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

/* The modified file is read in blocks into a window of two, with which of
 * their bytes a record must write: those that differ and those past the
 * original's end. The planner keeps within 65540 bytes of the last block
 * read (plan.cpp), and the last two blocks below reach stay to the end. */
enum { blockshift = 18, blocksize = 1 << blockshift, windowsize = 2 * blocksize };
enum { lastblocks = (((reach - 1) >> blockshift) + 1 - windowsize / blocksize) << blockshift };
static_assert(windowsize - blocksize >= 65543 && lastblocks + 65540 <= laststart,
              "the window must hold what the planner reads");
extern unsigned char window[windowsize];
extern uint64_t windowbits[windowsize / 64];
/* A bit for each word of windowbits, set when the word is not 0 (it may
 * stay set when the word is cleared), to find the next change fast. */
extern uint64_t windowwords[windowsize / 64 / 64];
extern uint32_t modifiedsize; /* the bytes read below reach */
extern uint32_t end;          /* one past the last byte a record must write */
extern uint32_t lowend;       /* the same below 0xFFFFFF */

inline unsigned char byteat(uint32_t at)
{
	return window[at & (windowsize - 1)];
}
inline uint64_t &requiredword(uint32_t w)
{
	return windowbits[w & (windowsize / 64 - 1)];
}
inline bool isrequired(uint32_t at)
{
	return requiredword(at >> 6) >> (at & 63) & 1;
}
inline void markrequired(uint32_t word, uint64_t bits)
{
	requiredword(word) |= bits;
	windowwords[(word >> 6) & (windowsize / 4096 - 1)] |= uint64_t(1) << (word & 63);
}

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
void stepupto(uint32_t readable); /* what is read below readable + 3 is final */
void planrecords();
void literalbytes(uint32_t offset, uint32_t length, unsigned char *to);
void planagain(); /* forgets the plan, for another pair */

/* emit.cpp */
void writepatch();

/* main.cpp */
[[noreturn]] void refused(const std::string &why);
[[noreturn]] void shorter();                /* the modified file is */
[[noreturn]] void unreachable(uint64_t at); /* a difference no record can write */

#endif

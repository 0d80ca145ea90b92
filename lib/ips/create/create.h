/* orvane_create's engine, which is orvane-diff's: the files compared block
 * by block (compare.cpp), the smallest set of records planned as the blocks
 * come (plan.cpp), and the patch written from them (emit.cpp), all on one
 * creator of the caller's. */
#ifndef ORVANE_LIB_CREATE_H
#define ORVANE_LIB_CREATE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../orvane.h"

enum {
	maxliteral = ORVANE_MAXLITERAL,
	maxrun = 65535, /* a run length is 16 bits */
	laststart = ORVANE_LASTSTART,
	eofstart = ORVANE_EOFSTART,
	reach = ORVANE_REACH,
};

/* The modified file is read in blocks into a window of two, with which of
 * their bytes a record must write: those that differ and those past the
 * original's end. The planner keeps within 65540 bytes of the last block
 * read (plan.cpp), and the last two blocks below reach stay to the end. */
enum { blockshift = 18, blocksize = 1 << blockshift, windowsize = 2 * blocksize };
enum { lastblocks = (((reach - 1) >> blockshift) + 1 - windowsize / blocksize) << blockshift };
static_assert(int(blocksize) == int(ORVANE_BLOCK), "the caller's blocks are the window's");
static_assert(windowsize - blocksize >= 65543 && lastblocks + 65540 <= laststart,
              "the window must hold what the planner reads");

struct record {
	uint32_t offset;
	uint32_t length;
	bool run;
	unsigned char value; /* of a run */
};

/* Why no patch can express the change: a difference at this offset, which
 * no record can reach, or (UINT64_MAX) a modified file shorter than the
 * original. */
struct cannotcreate {
	uint64_t at;
};

enum { literalcost = 5, runcost = 8 };
enum { ringsize = 1 << 16 }; /* no step looks back further than a run's 65535 bytes */

/* At most four runs underneath at once: a fifth takes the slot of the one
 * that costs most, where that one costs more.
 * A run underneath is dropped once it cannot pay for itself. When the
 * modified file is read whole before the first step (up to 256 KiB), that is
 * exact: from q on, the flat layer can do all that the run underneath does
 * and write the bytes of its value that must be written with a record on
 * top for each stretch of them (payback), and the one record on top that
 * crosses q costs the run underneath at most 8 less than one from q would;
 * so a run that costs that much more than the flat layer is never needed.
 * Otherwise what follows is not read yet, and rules of thumb drop it once it
 * costs 18 (two records and more) above the flat layer, or 8 above it with
 * its byte unseen for 256 bytes. The tests bound what these miss on small
 * pairs, and fail when either is lowered (dropafter 9, unseenfor 8);
 * diff_bench --oracle reports it. Raising them keeps runs underneath open
 * longer on large files. */
enum { slots = 4, dropafter = 18, unseenfor = 256 };
/* Steps kept for runs underneath, in all slots: past this (only patterned
 * data gets there) no more are opened, and those open go on while they pay,
 * a byte a step. It bounds memory and hardly changes the patches (see the
 * tests), so only diff_bench's dense pairs show it. */
const size_t stepbudget = size_t(1) << 24;
const uint32_t unset = UINT32_MAX;

/* How a position was reached: a literal's length (1 to 50000) or one of
 * these, by layer. */
enum flatstep : uint16_t { flatskip = 0, flatclose = 60000 /* + the slot */, flatrun = 65535 };
enum slotstep : uint16_t { slotshow = 0, slotopen = 65534, slotrun = 65535 };
static_assert(int(maxliteral) < int(flatclose) && flatclose + slots < int(flatrun),
              "flat steps overlap");
static_assert(int(maxliteral) < int(slotopen) && slotopen < slotrun, "slot steps overlap");
static_assert(int(flatskip) == int(slotshow) && int(flatrun) == int(slotrun),
              "the walk back reads a skip and a show, and both runs, alike");

/* The literal starts worth keeping, of the last positions. */
struct startring {
	uint32_t positions[ringsize]; /* literal starts, their cost[p] - p rising */
	int32_t key[ringsize];        /* their cost[p] - p, which never changes */
	uint32_t head = 0, tail = 0;  /* positions[head..tail) */
};

/* The costs of the last positions, and their literal starts. */
struct costring {
	uint32_t cost[ringsize];
	startring starts;
};

/* A run underneath that is open, in one of the slots. */
struct slot {
	unsigned char value = 0; /* of the run underneath */
	uint32_t start = 0;      /* where this life of the slot opened */
	uint32_t seen = 0;       /* the last byte where value showed */
	size_t gain = 0;         /* the first of value's stretches not behind */
	costring ring;
	uint32_t from[ringsize]; /* where the run underneath began, or last split */
};

/* Everything the steps forward change from one position to the next. */
struct layers {
	startring flat;
	uint32_t flatcosts[ringsize]; /* of the evaluated positions, in their order */
	slot under[slots];
	unsigned live = 0;    /* a bit for each slot whose run underneath is open */
	size_t recent = 0;    /* stretches before it are too far back to be read */
	size_t stepskept = 0; /* by the slots */
	uint32_t q = 0;       /* the next position to step into */
	uint32_t alike = 0;   /* where the bytes equal to byte q-1 begin */
	uint32_t next = 0;    /* the next required byte, once found */
	uint32_t clear = 0;   /* no required byte from where next was last sought to here */
	uint32_t lastevaluated = 0, lastcost = 0;
	uint32_t segmentfirst = 0, segmentshift = 0; /* of the last segment: its index - first */
	bool started = false;
	bool wholefile =
	        false;        /* read before the first step: runs underneath are dropped exactly */
	bool waiting = false; /* a step over, for the next change to be read */
	bool failed = false;  /* some byte cannot be reached */
};

struct stretch {
	uint32_t from, to; /* stepped over: (from, to] */
	uint32_t cost;
};
/* Positions evaluated one after another, from first; their steps and bytes
 * from index on. alike is where the bytes equal to byte first-1 begin. */
struct segment {
	uint32_t first, index, alike;
};
/* The steps of a slot's lives, in chunks that stay where they are: a vector
 * that doubles holds its old and new copies at once, which at 16 MiB of
 * steps was a third of the peak. */
enum { chunkshift = 16, chunksize = 1 << chunkshift };
struct stepchunks {
	std::vector<std::unique_ptr<unsigned char[]>> chunks;
	size_t size = 0;
};
/* Steps are kept in a byte each: a literal of up to 239 bytes as its
 * length, a longer one as longliteral, with its start in a table (below),
 * then a run, then a close (flat, + the slot) or an open (slot). */
enum { shortliteral = 239, packedlong, packedrun, packedother };
static_assert(packedother + slots <= 256, "packed steps overlap");
/* The start of the long literals into the positions from from on, where
 * it changes: the start of the best literal only moves forward, and one
 * that is long stays the best for many positions. */
struct longliteral {
	uint32_t from, start;
};
struct life {
	uint32_t start, index; /* where a slot's life began, its first step */
	unsigned char value;
};

/* For a file read whole before the first step: by byte value, the stretches
 * of required bytes of that value, and what writing them and those after
 * costs with a record each on top. */
struct gainstretch {
	uint32_t from, to, after;
};

/* The large arrays of bytes and costs are left as they are at first, so
 * that they cost no memory until used: each is written before it is read
 * (valgrind's memcheck checks that, in the tests). Everything else starts
 * at 0. */
struct orvane_creator {
	unsigned char window[windowsize];
	uint64_t windowbits[windowsize / 64] = {};
	/* A bit for each word of windowbits, set when the word is not 0 (it may
	 * stay set when the word is cleared), to find the next change fast. */
	uint64_t windowwords[windowsize / 64 / 64] = {};
	unsigned char originalblock[blocksize];
	unsigned char pastreach[blocksize]; /* the modified file where no record reaches */
	layers now;

	uint64_t sizehint = 0;
	uint64_t blockat = 0;      /* where the next blocks start */
	uint32_t modifiedsize = 0; /* the bytes read below reach */
	uint32_t end = 0;          /* one past the last byte a record must write */
	uint32_t lowend = 0;       /* the same below 0xFFFFFF */
	bool planned = false;
	cannotcreate refusal = {0};
	bool refused = false;
	std::vector<record> records;

	/* What the walk back and the patch read, which only grows (but for going
	 * back to 0xFFFFFF for the stacked plan). */
	struct {
		std::vector<stretch> stretches;
		std::vector<segment> segments;
		std::vector<unsigned char> steps; /* of the flat layer, packed */
		std::vector<unsigned char> bytes; /* byte q-1 of each evaluated position q */
		stepchunks slotsteps[slots];      /* by position within each life, packed */
		std::vector<life> lives[slots];
		std::vector<longliteral> flatlong, slotlong[slots];
	} kept;

	/* For a file read whole before the first step: by byte value, the stretches
	 * of required bytes of that value, and what writing them and those after
	 * costs with a record each on top. */
	std::vector<gainstretch> gains[256];

	/* The planner as it was on reaching 0xFFFFFF, where the plan with runs
	 * stacked there goes on from. */
	struct {
		bool unneeded = false; /* all is read, and nothing past 0xFFFFFF must be written */
		layers *at = nullptr;
		size_t stretches = 0, segments = 0, steps = 0, slotsteps[slots] = {},
		       lives[slots] = {};
		size_t flatlong = 0, slotlong[slots] = {};
		unsigned char lastslotstep[slots] = {};
	} saved;

	size_t lastsegment = 0; /* the segment segmentof found last */

	/* The patch as it is read out: the next record, and what is left of its
	 * bytes in out. */
	size_t nextrecord = 0;
	bool started = false, ended = false;
	unsigned char out[8 + maxliteral];
	size_t outat = 0, outheld = 0;

	/* The first reason found stands; the steps then stop. */
	void refuse(uint64_t at)
	{
		if (!refused)
			refusal = {at};
		refused = true;
	}

	unsigned char byteat(uint32_t at) const { return window[at & (windowsize - 1)]; }
	uint64_t &requiredword(uint32_t w) { return windowbits[w & (windowsize / 64 - 1)]; }
	bool isrequired(uint32_t at) { return requiredword(at >> 6) >> (at & 63) & 1; }
	void markrequired(uint32_t word, uint64_t bits)
	{
		requiredword(word) |= bits;
		windowwords[(word >> 6) & (windowsize / 4096 - 1)] |= uint64_t(1) << (word & 63);
	}

	/* compare.cpp */
	unsigned char *placeblock(uint64_t at);
	void took(size_t o, size_t n);
	void require(uint64_t at, unsigned bytes);
	void findlowend(uint64_t at);
	uint64_t wordat(const unsigned char *p);
	unsigned nonzerobytes(uint64_t x);
	void compareblock(uint64_t at, const unsigned char *m, size_t o, size_t n);
	/* plan.cpp */
	void keepslotstep(stepchunks &s, unsigned char how);
	bool canstart(uint32_t p);
	uint32_t runstart(uint32_t q, uint32_t alike, uint32_t floor);
	uint32_t nextpiece(uint32_t o);
	bool islive(int k);
	uint32_t &at(costring &r, uint32_t q);
	uint32_t stretchcost(uint32_t q);
	uint32_t lastin(size_t g);
	uint32_t earliercost(uint32_t q);
	uint32_t flatcost(uint32_t q);
	void pushstart(startring &r, uint32_t p, uint32_t c);
	uint32_t bestliteral(const startring &r, uint32_t q);
	void expire(startring &r, uint32_t q);
	unsigned lowestbit(uint64_t bits);
	uint32_t nextword(uint32_t w, uint32_t last);
	uint32_t nextrequired(uint32_t p, uint32_t horizon);
	bool split(uint32_t q, uint32_t &c, uint32_t &o);
	bool canopen(uint32_t q);
	void openslot(uint32_t q);
	uint32_t alikeback(uint32_t q);
	void keepbytes();
	void setflat(uint32_t q, uint32_t cost, uint16_t how);
	void arrive(uint32_t q);
	uint32_t stepover(uint32_t q, uint32_t readable);
	uint32_t flatstep(uint32_t q, uint16_t *how);
	void slotstep(int k, uint32_t q, uint32_t *best, uint16_t *how);
	uint32_t stretchrecord(uint32_t from, uint32_t to);
	void findgains();
	uint32_t payback(slot &l, uint32_t q);
	void dropslots(uint32_t q, uint32_t best);
	void stepupto(uint32_t readable);
	void save();
	void restore();
	const segment &segmentof(uint32_t q);
	uint32_t alikeat(uint32_t q);
	void literalbytes(uint32_t offset, uint32_t length, unsigned char *to);
	const life &lifeof(int k, uint32_t since);
	uint16_t flatstepat(uint32_t q, size_t *segment, uint32_t *jump);
	void walkback(std::vector<record> &underneath, std::vector<record> &top);
	void stacktail(uint32_t split, std::vector<record> &tail);
	uint32_t stackfrom();
	bool planlayers(std::vector<record> &underneath, std::vector<record> &top);
	size_t patchsize(const std::vector<record> &rs);
	void planrecords();
	unsigned char keptbyte(uint32_t q);
	/* emit.cpp */
	size_t read(unsigned char *to, size_t n);
	uint64_t size() const;
};

#endif

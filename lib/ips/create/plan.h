/* The creator's second phase: the smallest set of records, planned as the
 * window fills (plan.cpp gives the model, and the plan at the end). Its
 * rules, rings and runs underneath are in rules.h and rules.cpp, the steps
 * forward in step.cpp, the walk back in walk.cpp. */
#ifndef ORVANE_LIB_CREATE_PLAN_H
#define ORVANE_LIB_CREATE_PLAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "record.h"
#include "window.h"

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

/* A step, the way into a position q, in a byte:
 *
 *	stepskip	the flat layer: byte q-1 need not be written; a slot:
 *			it is the byte of the run underneath (it shows)
 *	1 to 239	a literal of that many bytes
 *	steplong	a longer literal, whose start is kept aside (longliteral)
 *	steprun		a run on top
 *	stepopen	a slot: its run underneath opens at q
 *	stepclose + k	the flat layer: the run underneath in slot k ends at q
 *
 * While a step is chosen, steplong stands for any literal, with its start
 * beside it. */
enum : unsigned char { stepskip = 0, shortliteral = 239, steplong, steprun, stepopen };
enum : unsigned char { stepclose = stepopen };
static_assert(stepclose + slots <= 256, "steps overlap");

/* The literal starts worth keeping, of the last positions. head and tail
 * are not of the arrays' type, so that storing into them does not make the
 * compiler read them again. */
struct startring {
	uint32_t positions[ringsize]; /* literal starts, their cost[p] - p rising */
	int32_t key[ringsize];        /* their cost[p] - p, which never changes */
	size_t head = 0, tail = 0;    /* positions[head..tail) */
};

/* The costs of the last positions, and their literal starts. */
struct costring {
	uint32_t costs[ringsize];
	startring starts;
	uint32_t &cost(uint32_t q) { return costs[q & (ringsize - 1)]; }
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
	bool allread = false; /* read before the first step: runs underneath are dropped exactly */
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
	unsigned char &operator[](size_t i) { return chunks[i >> chunkshift][i & (chunksize - 1)]; }
	void push_back(unsigned char how)
	{
		if (size >> chunkshift == chunks.size())
			chunks.emplace_back(new unsigned char[chunksize]);
		(*this)[size++] = how;
	}
	/* n steps alike */
	void fill(unsigned char how, size_t n)
	{
		while (n > 0) {
			if (size >> chunkshift == chunks.size())
				chunks.emplace_back(new unsigned char[chunksize]);
			size_t at = size & (chunksize - 1), k = std::min<size_t>(n, chunksize - at);
			std::fill_n(chunks[size >> chunkshift].get() + at, k, how);
			size += k;
			n -= k;
		}
	}
};
/* Steps kept in one piece, which only grow at the end (or go back, for the
 * stacked plan). Room asked for ahead costs no memory until used; a push
 * stays a store where the standard vector's grew into a call. */
struct stepbytes {
	std::unique_ptr<unsigned char[]> data;
	size_t size = 0, room = 0;
	unsigned char &operator[](size_t i) { return data[i]; }
	void reserve(size_t n)
	{
		if (n <= room)
			return;
		std::unique_ptr<unsigned char[]> more(new unsigned char[n]);
		std::copy_n(data.get(), size, more.get());
		data.swap(more);
		room = n;
	}
	void push_back(unsigned char how)
	{
		if (size == room)
			reserve(room * 2 + 64);
		data[size++] = how;
	}
	void append(const unsigned char *steps, size_t n)
	{
		if (size + n > room)
			reserve(std::max(room * 2, size + n) + 64);
		std::copy_n(steps, n, data.get() + size);
		size += n;
	}
};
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

/* The large arrays of costs are left as they are at first, so that they
 * cost no memory until used: each is written before it is read. */
struct planner {
	explicit planner(window &w) : w(w) {}

	/* Steps forward as far as the bytes read below readable + 3 tell. */
	void stepupto(uint32_t readable);
	/* Once the modified file has ended: the records, or false when some
	 * byte up to the window's end cannot be reached. */
	bool finish(std::vector<record> &records);
	/* A literal's bytes, from what was kept. */
	void literalbytes(uint32_t offset, uint32_t length, unsigned char *to);

	uint64_t sizehint = 0;
	/* Steady stretches are stepped over in bulk (steadyrun, steadyliterals);
	 * without, every position is stepped into alone, as the tests compare. */
	bool shortcuts = true;
	/* A checksum of all the steps kept, which the shortcuts must keep as
	 * the steps one by one do, for the tests. */
	uint64_t keptsum() const;

      private:
	window &w;
	layers now;

	/* What the walk back and the patch read, which only grows (but for going
	 * back to 0xFFFFFF for the stacked plan). */
	struct {
		std::vector<stretch> stretches;
		std::vector<segment> segments;
		stepbytes steps;                  /* of the flat layer */
		std::vector<unsigned char> bytes; /* byte q-1 of each evaluated position q */
		stepchunks slotsteps[slots];      /* by position within each life */
		std::vector<life> lives[slots];
		std::vector<longliteral> flatlong, slotlong[slots];
	} kept;

	std::vector<gainstretch> gains[256];

	/* The planner as it was on reaching 0xFFFFFF, where the plan with runs
	 * stacked there goes on from. */
	struct {
		bool unneeded = false; /* all is read, and nothing past 0xFFFFFF must be written */
		std::unique_ptr<layers> state;
		size_t stretches = 0, segments = 0, steps = 0, slotsteps[slots] = {},
		       lives[slots] = {};
		size_t flatlong = 0, slotlong[slots] = {};
		unsigned char lastslotstep[slots] = {};
	} saved;

	size_t lastsegment = 0; /* the segment segmentof found last */

	bool islive(int k) const { return now.live >> k & 1; }
	uint32_t stretchcost(uint32_t q);
	uint32_t lastin(size_t g);
	uint32_t earliercost(uint32_t q);
	uint32_t flatcost(uint32_t q);
	uint32_t nextrequired(uint32_t p, uint32_t horizon);
	bool canopen(uint32_t q);
	bool opened(uint32_t q, uint32_t cost);
	void openslot(uint32_t q);
	uint32_t alikeback(uint32_t q);
	void keepbytes();
	void setflat(uint32_t q, uint32_t cost, unsigned char how, uint32_t literal);
	void arrive(uint32_t q);
	uint32_t stepover(uint32_t q, uint32_t readable);
	uint32_t steadyliterals(uint32_t q, uint32_t readable);
	uint32_t steadyrun(uint32_t q, uint32_t readable);
	void stepslot(int k, uint32_t q, uint32_t alike, unsigned char byte, uint32_t *best,
	              unsigned char *how);
	void findgains();
	uint32_t payback(slot &u, uint32_t q);
	void dropslots(uint32_t q, uint32_t best);
	void save();
	void restore();
	const segment &segmentof(uint32_t q);
	unsigned char keptbyte(uint32_t q);
	uint32_t alikeat(uint32_t q);
	const life &lifeof(int k, uint32_t since);
	unsigned char flatstepat(uint32_t q, size_t *segment, uint32_t *jump);
	void walkback(std::vector<record> &underneath, std::vector<record> &top);
	void stacktail(uint32_t split, std::vector<record> &tail);
	uint32_t stackfrom();
	bool planlayers(std::vector<record> &underneath, std::vector<record> &top);
};

#endif

/*
 * Making a BPS patch: orvane_bps_create's engine. Three phases, a file each:
 *
 *  match.cpp  where the target's bytes can be copied from: an index of the
 *             source and of the target so far, and the stretch each
 *             candidate matches for;
 *  parse.cpp  the actions, by a shortest path over the target's positions
 *             (its block comment gives the model);
 *  write.cpp  the patch's bytes from the path, and the calls.
 *
 * Everything the phases grow is a buffer (../../common/buffer.h), whose
 * growth fails instead of throwing: a failure is carried back as false and
 * becomes ORVANE_ENOMEM.
 */
#ifndef ORVANE_LIB_BPS_CREATE_H
#define ORVANE_LIB_BPS_CREATE_H

#include <cstdint>
#include <cstring>

#include "../../common/buffer.h"
#include "../../common/number.h"
#include "../../orvane.h"

namespace bps {

enum kind : uint32_t { sourceread = 0, targetread = 1, sourcecopy = 2, targetcopy = 3 };

/* The bytes of an action's number, for an action of length bytes (1 on). */
inline unsigned header(uint64_t length)
{
	return length == 0 ? 0 : unsigned(numbersize((length - 1) << 2));
}

/* A copy's move from cursor to at, as the patch spells it. */
inline uint64_t move(uint64_t cursor, uint64_t at)
{
	return at >= cursor ? (at - cursor) << 1 : (cursor - at) << 1 | 1;
}

inline unsigned movesize(uint64_t cursor, uint64_t at)
{
	return unsigned(numbersize(move(cursor, at)));
}

/* How many of the first limit bytes of a and b are equal. */
inline uint64_t matchlength(const unsigned char *a, const unsigned char *b, uint64_t limit)
{
	uint64_t n = 0;
	while (n + 8 <= limit && std::memcmp(a + n, b + n, 8) == 0)
		n += 8;
	while (n < limit && a[n] == b[n])
		n++;
	return n;
}

/* A stretch where copying from diag bytes off the target's position (the
 * source's position for a source copy, an earlier target position for a
 * target copy) gives the target's bytes: from begin to end. */
struct candidate {
	uint32_t kind;
	int64_t diag;
	uint64_t begin, end;
};

/* Up to this many bytes of source and target together, every position that
 * matches is a candidate and nothing is dropped but what cannot do better,
 * within bounds on the ways kept: the patch is then the smallest there is
 * when no bound was reached (parse.cpp). */
enum { exhaustivelimit = 256 };

/* The caller's progress callback, called as each 16 MiB of the work passes
 * (and once at its end): the work is the gaps' pass over the target, the
 * index's over the source, the parse's and the patch's over the target and
 * the checks' over both. */
struct reporter {
	int (*call)(void *user, uint64_t done, uint64_t total) = nullptr;
	void *user = nullptr;
	uint64_t base = 0;          /* the work of the phases passed */
	uint64_t within = 0;        /* of the phase under way */
	uint64_t aside = 0;         /* of the source's index, made during the parse */
	uint64_t next = 0;          /* the work that makes the next call */
	uint64_t total = 0;         /* of all phases */
	uint64_t last = UINT64_MAX; /* the work last reported */
	uint64_t unreported = 0;    /* bytes read out of order since the last call */
	bool stopped = false;

	enum : uint64_t { every = uint64_t(1) << 24 };
	/* False once the callback asked to stop. */
	bool check()
	{
		uint64_t done = base + within + aside;
		if (done > total)
			done = total;
		if (stopped || call == nullptr ||
		    (unreported < every && (done == last || (done < next && done < total))))
			return !stopped;
		next = done + every;
		last = done;
		unreported = 0;
		stopped = call(user, done, total) != 0;
		return !stopped;
	}
	bool at(uint64_t w)
	{
		within = w;
		return check();
	}
	bool beside(uint64_t a)
	{
		aside = a;
		return check();
	}
	bool passed(uint64_t bytes)
	{
		base += bytes;
		within = 0;
		return check();
	}
	/* Bytes read ahead of the work, as a long match is: a call as each 16
	 * MiB of them passes too. */
	void read(uint64_t bytes)
	{
		unreported += bytes;
		if (unreported >= every)
			check();
	}
};

/* matchlength over what may be long, telling progress what it reads. */
inline uint64_t longmatch(const unsigned char *a, const unsigned char *b, uint64_t limit,
                          reporter *progress)
{
	uint64_t n = 0;
	for (;;) {
		uint64_t piece = limit - n < reporter::every ? limit - n : reporter::every;
		uint64_t m = matchlength(a + n, b + n, piece);
		n += m;
		if (progress != nullptr)
			progress->read(m);
		if (m < piece || n == limit)
			return n;
	}
}

/* Target positions from begin to end. */
struct span {
	uint64_t begin, end;
};

struct matcher {
	const unsigned char *source = nullptr, *target = nullptr;
	uint64_t sourcesize = 0, targetsize = 0;
	bool exhaustive = false;
	/* The bytes the two tables may take; UINT64_MAX for none (up to 512 MiB
	 * each). */
	uint64_t memory = UINT64_MAX;
	reporter *progress = nullptr;

	/* Exhaustively, the latest position of each byte value and a chain of
	 * the earlier ones; otherwise hash tables of buckets of positions, taken
	 * every so many bytes (a multiple of it: a table holds the position
	 * divided by it). */
	unsigned sourcebits = 0, targetbits = 0;
	uint64_t sourceevery_ = 1, targetevery_ = 1;
	/* Beside each position, another hash of its window, so that a probe
	 * reads the files only at positions whose windows are alike: for pairs
	 * past a quarter of the budget, which the system's cache may hold
	 * rather than memory. */
	bool checked = false;
	buffer<uint32_t> sourcechecks, targetchecks;
	bool thinned = false; /* by the budget: either takes fewer than it would */
	bool sourceindexed = false;
	buffer<uint32_t> sourcehead, sourcechain;
	buffer<uint32_t> targethead, targetchain;
	/* Pairs of up to 64 MiB of source that the tables hold whole, once the
	 * buckets are crowded: one more table, of the source's every second
	 * position by its next 16 bytes (the last that hashes alike), which
	 * finds a long copy where six bytes recur too often for the buckets to
	 * hold it (text). No bits where there is to be none. */
	unsigned longbits = 0;
	unsigned matched = 0; /* the last probe's positions that matched */
	bool crowded = false; /* keep one candidate of each table */
	buffer<uint32_t> longhead;
	uint64_t targetindexed = 0; /* positions below it are in the target's table */
	/* Otherwise only the target's bytes in these are indexed: the rest are
	 * the source's at the same positions, which a source copy reaches as
	 * well. Sorted; none when all are. */
	const buffer<span> *gaps = nullptr;
	uint64_t gapbytes = 0; /* in all gaps */
	size_t gap = 0;        /* the first gap not indexed to its end */

	buffer<candidate> found;

	bool start(const unsigned char *s, uint64_t sn, const unsigned char *t, uint64_t tn);
	void plan();
	/* The candidates at target position q into found, each begun as far
	 * back as it matches but not before floor; sp and tp are where the
	 * cheapest way to q left the cursors, to prefer copies near them. False
	 * when memory cannot be had. */
	bool probe(uint64_t q, uint64_t floor, uint64_t sp, uint64_t tp);

      private:
	bool indexsource();
	bool indexlong();
	bool longprobe(uint64_t q, uint64_t floor);
	void indextarget(uint64_t upto);
	void keep(const candidate &c, long v, candidate *best, long *value, unsigned &n,
	          unsigned most);
	void gather(uint32_t kind, const uint32_t *bucket, const uint32_t *checks, uint64_t q,
	            uint64_t floor, uint64_t cursor, candidate *best, long *value, unsigned &n,
	            unsigned most);
};

/* An action on a path the parse follows, in an arena that drops those no
 * path still needs. */
struct entry {
	uint64_t end; /* the target's position after it */
	uint64_t length;
	uint64_t from; /* where a copy reads from */
	uint32_t prev; /* the action before it; entry 0 stands for the start */
	uint32_t kind;
};

/* A way to reach a position, between two actions. */
struct arrival {
	uint64_t cost;   /* bytes of actions so far */
	uint64_t sp, tp; /* the source copies' and target copies' cursors */
	uint32_t entry;  /* the last action */
};

/* An action under way: it has written length bytes up to the position. */
struct pending {
	uint64_t cost; /* with its own number for its length so far */
	uint64_t length;
	uint64_t sp, tp; /* the cursors it began with */
	uint32_t prev;   /* the action before it */
};

/* The actions of one kind along one offset, under way at the position; the
 * target read lane is always there, the source read lane has offset 0. */
struct lane {
	uint32_t kind;
	int64_t diag;
	uint64_t end;          /* the first position past its stretch */
	uint32_t first, count; /* its pending actions, in the pool */
};

/* The cheapest arrival at a position the parse has passed. */
struct passed {
	uint64_t at;
	arrival a;
};

/* An arrival as it is made, with the action that makes it. */
struct closing {
	arrival a;
	entry e;
};

struct parser {
	const unsigned char *source = nullptr, *target = nullptr;
	uint64_t sourcesize = 0, targetsize = 0;
	matcher match;

	bool exhaustive = false;
	/* The bytes the index and the gaps may take, UINT64_MAX for no bound. */
	uint64_t memory = UINT64_MAX;
	mutable reporter progress; /* const calls read the files too */
	size_t gapsmost = SIZE_MAX;
	/* The parse jumps with a copy that runs jumpat on, and searches only
	 * where no lane runs nice on; less of both where the buckets are
	 * crowded (parser::search). */
	uint64_t jumpat = 6, nice = 16;
	unsigned crowd = 0; /* matched, on average over the last probes, times 16 */
	/* What the arrivals' cursors can change in any later action's cost: a
	 * move takes from one byte to these. */
	unsigned sourcepenalty = 0, targetpenalty = 0, headerlimit = 0;

	buffer<entry> arena;
	uint64_t collectat = 0; /* the arena's size that starts the next collection */
	buffer<arrival> arrivals;
	buffer<closing> closings;
	buffer<lane> lanes, nextlanes;
	buffer<pending> pool, nextpool;
	buffer<int32_t> laneat; /* exhaustively: the lane of each kind and offset */
	/* Where the target is not the source's bytes at the same positions for
	 * 16 bytes or more (large pairs only): the lanes of source reads cover
	 * the rest, so only here is the index searched. */
	buffer<span> gaps;
	bool dense = false; /* the gaps hold 1/64 of the target or more */
	size_t gap = 0;     /* the first gap not behind the position */
	int fruitless = 0;  /* searches in a row that found nothing */
	uint64_t nextsearch = 0;
	buffer<uint32_t> marks;
	/* Large pairs: the arrivals at the last few positions (32, or as many as
	 * a thinned index may find a copy late), by position, for a copy found
	 * to match from before the position it was found at. */
	size_t behind = 32;
	buffer<passed> past;
	enum { recents = 4 };
	int64_t recent[2][recents] = {}; /* offsets last used, by copy kind */
	size_t copies = 0;               /* copy lanes in nextlanes */
	int eventful = 0;  /* steps left to try the cursors and the offsets last used */
	uint32_t best = 0; /* the last action of the cheapest path to the end */
	uint64_t cost = 0;

	bool run(const unsigned char *s, uint64_t sn, const unsigned char *t, uint64_t tn);

      private:
	bool findgaps();
	bool searchat(uint64_t q);
	uint64_t readsto(uint64_t q) const;
	bool close(uint64_t q);
	closing closed(const pending &p, const lane &l, uint64_t q) const;
	bool admit(const closing &c);
	bool admit(const pending &p, const lane &l, size_t first);
	bool openlanes(uint64_t q);
	bool tryfrom(uint32_t kind, int64_t from, uint64_t q);
	bool search(uint64_t q);
	bool addlane(uint32_t kind, int64_t diag, uint64_t end, uint64_t q, uint64_t begin);
	bool resume(uint32_t kind, int64_t diag, uint64_t begin, uint64_t q, pending &p) const;
	size_t laneindex(uint32_t kind, int64_t diag) const;
	int32_t findlane(uint32_t kind, int64_t diag) const;
	bool step(uint64_t q);
	void jump(uint64_t &q);
	bool collect();
	bool dominates(const pending &a, const pending &b, uint32_t kind) const;
	bool dominates(const arrival &a, const arrival &b) const;
	void remember(uint32_t kind, int64_t diag);
};

/* The patch of the path parser found: header, metadata, actions, footer. */
bool write(parser &p, const unsigned char *metadata, uint64_t metadatasize,
           buffer<unsigned char> &patch);

} // namespace bps

#endif

/* VCDIFF inside the library: the header and windows' headers (read.cpp),
 * the default code table and the address cache (here), the LZMA sections
 * (lzma.cpp), and the decoding of a window's instructions (decode.cpp),
 * which the survey and the apply share (apply.cpp). */
#ifndef ORVANE_LIB_VCDIFF_VCDIFF_H
#define ORVANE_LIB_VCDIFF_VCDIFF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../orvane.h"

namespace vcdiff {

/* "s" after a count but one. */
inline const char *plural(unsigned long long n)
{
	return n == 1 ? "" : "s";
}

/* Writes the reason into why (n bytes) and returns status. */
int fail(int status, char *why, size_t n, const char *format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 4, 5)))
#endif
        ;

/* The memory limit the caller gives: 0 for the default, and never more
 * than a size_t can count (a 32-bit build's). */
inline uint64_t limit(uint64_t memlimit)
{
	if (memlimit == 0)
		return ORVANE_VCDIFF_MEMLIMIT;
	return memlimit > SIZE_MAX ? uint64_t(SIZE_MAX) : memlimit;
}

enum integerstatus { integerok, integerended, integerpast64 };

/* Reads an integer (seven bits a byte, high group first, every byte but the
 * last with its top bit set) at p, no further than end, and moves p past
 * it. Leading 0x80 bytes only make it longer. */
inline integerstatus readinteger(const unsigned char *&p, const unsigned char *end, uint64_t &v)
{
	uint64_t value = 0;
	for (;;) {
		if (p == end)
			return integerended;
		unsigned b = *p++;
		if (value > (UINT64_MAX >> 7))
			return integerpast64;
		value = value << 7 | (b & 0x7f);
		if (!(b & 0x80)) {
			v = value;
			return integerok;
		}
	}
}

enum { NOOP = 0, ADD = 1, RUN = 2, COPY = 3 };

struct instruction {
	unsigned char type, size, mode;
};
struct opcode {
	instruction first, second;
};
struct codetable {
	opcode op[256];
};

/* The default code table, RFC 3284 section 5.6. */
constexpr codetable defaulttable()
{
	codetable t{};
	int k = 0;
	t.op[k++] = {{RUN, 0, 0}, {NOOP, 0, 0}};
	for (int size = 0; size <= 17; size++)
		t.op[k++] = {{ADD, (unsigned char)size, 0}, {NOOP, 0, 0}};
	for (int mode = 0; mode <= 8; mode++) {
		t.op[k++] = {{COPY, 0, (unsigned char)mode}, {NOOP, 0, 0}};
		for (int size = 4; size <= 18; size++)
			t.op[k++] = {{COPY, (unsigned char)size, (unsigned char)mode},
			             {NOOP, 0, 0}};
	}
	for (int mode = 0; mode <= 5; mode++)
		for (int add = 1; add <= 4; add++)
			for (int size = 4; size <= 6; size++)
				t.op[k++] = {{ADD, (unsigned char)add, 0},
				             {COPY, (unsigned char)size, (unsigned char)mode}};
	for (int mode = 6; mode <= 8; mode++)
		for (int add = 1; add <= 4; add++)
			t.op[k++] = {{ADD, (unsigned char)add, 0}, {COPY, 4, (unsigned char)mode}};
	for (int mode = 0; mode <= 8; mode++)
		t.op[k++] = {{COPY, 4, (unsigned char)mode}, {ADD, 1, 0}};
	return t;
}

constexpr codetable table = defaulttable();

/* The cache of recent addresses, reset at the start of every window. */
struct cache {
	uint64_t near[4];
	unsigned next;
	uint64_t same[3 * 256];
	void reset()
	{
		for (uint64_t &a : near)
			a = 0;
		next = 0;
		for (uint64_t &a : same)
			a = 0;
	}
	void update(uint64_t a)
	{
		near[next] = a;
		next = (next + 1) % 4;
		same[a % (3 * 256)] = a;
	}
};

enum { VCD_SOURCE = 1, VCD_TARGET = 2, VCD_ADLER32 = 4 };

/* The blocks the source is read in for its digest, when it is not held. */
enum { sourceblock = 1 << 16 };
enum { DATA = 0, INSTRUCTIONS = 1, ADDRESSES = 2 };

/* The file's header. */
struct header {
	unsigned version, indicator;
	int compressor;
	const unsigned char *appheader;
	uint64_t appheadersize;
	size_t windows; /* where the first window begins */
};

/* One window's header, and where it lies in the patch. */
struct window {
	uint64_t number;    /* from 1 */
	uint64_t targetat;  /* where its target window begins in the whole target */
	unsigned indicator; /* Win_Indicator */
	uint64_t segsize, segpos;
	uint64_t targetsize;
	unsigned compressed;  /* Delta_Indicator */
	uint64_t size[3];     /* each section's bytes in the patch */
	uint64_t expanded[3]; /* and once decompressed: size when it is not */
	size_t at[3];         /* where each section begins in the patch */
	int hasadler;
	uint32_t adler;
	size_t end;    /* where the window ends */
	uint64_t need; /* what the library holds for it: the target window and
	                  the decompressed sections */
};

/* Reads the header. */
int readheader(const unsigned char *patch, size_t patchsize, header &h, char *why, size_t n);

/* Reads the window at pos, the number'th, whose target begins at targetat,
 * and checks every rule its header carries, the memory it needs included
 * (no more than memlimit, less what liblzma holds: lzmamemory). */
int readwindow(const unsigned char *patch, size_t patchsize, const header &h, size_t pos,
               uint64_t number, uint64_t targetat, uint64_t memlimit, uint64_t lzmamemory,
               window &w, char *why, size_t n);

/* The most a window needs (liblzma aside): with its target window, and its
 * decompressed sections alone (the survey's). */
struct needs {
	uint64_t window, sections;
};

/* The whole patch's headers: orvane_vcdiff_read's figures, and the needs. */
int readall(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
            orvane_vcdiff_info &info, needs &most, char *why, size_t n);

/* The three LZMA streams of a patch, carried across its windows. */
struct lzmastreams;
lzmastreams *newstreams();
void freestreams(lzmastreams *s);
/* What liblzma holds now. */
uint64_t lzmamemory(const lzmastreams *s);
/* What liblzma needs for the patch as far as its headers tell: the three
 * decoders' memory as the first block of each kind sets them up. A later
 * block may need more; lzmasection holds it to what is left. */
int lzmaestimate(const unsigned char *patch, const window &w, unsigned kind, uint64_t &memory,
                 char *why, size_t n);
/* Decompresses section kind of window w into out (w.expanded[kind] bytes),
 * with the three decoders together holding no more than room (what the
 * window's buffers leave of memlimit): ORVANE_ENOMEM when a block needs
 * more. */
int lzmasection(lzmastreams *s, const unsigned char *patch, const window &w, unsigned kind,
                unsigned char *out, uint64_t memlimit, uint64_t room, char *why, size_t n);

/* Where a window's source segment comes from, for the copies that read it:
 * get reads n bytes of S at a into out. */
struct segment {
	void *user;
	int (*get)(void *user, const window &w, uint64_t at, unsigned char *out, size_t size,
	           char *why, size_t n);
};

/* Runs window w's instructions over its sections (data, instructions,
 * addresses: each w.expanded bytes), checking every rule. With target (room
 * for w.targetsize bytes) it writes the target window, reading S through
 * seg; with f it counts. A callback's failure is ORVANE_ECALLBACK. */
int decode(const window &w, const unsigned char *const sections[3], unsigned char *target,
           const segment *seg, orvane_vcdiff_figures *f, char *why, size_t n);

} // namespace vcdiff

#endif

/* The sections xdelta3 compresses with LZMA: each kind (data, instructions,
 * addresses) is one xz stream, begun by the first section of that kind that
 * is compressed and carried on by each later one, since the encoder flushes
 * at a section's end but never finishes the stream. A compressed section is
 * its size once decompressed (an integer), then the stream's next bytes. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "vcdiff.h"

#ifdef ORVANE_LZMA
#include <lzma.h>
#endif

namespace vcdiff {

namespace {

// Indexed by section kind, in the order of the compressed bits: bit 0 data, bit 1 instructions,
// bit 2 addresses.
const char kindname[3][13] = {"data", "instructions", "addresses"};

} // namespace

#ifdef ORVANE_LZMA

namespace {

/* The section's bytes after its size. */
void compressedbytes(const unsigned char *patch, const window &w, unsigned kind,
                     const unsigned char *&p, const unsigned char *&end)
{
	// The integer's status is not looked at because readwindow has read the same integer and
	// refused the window if it failed. So w must come from a readwindow that succeeded.
	p = patch + w.at[kind];
	end = p + w.size[kind];
	uint64_t size;
	readinteger(p, end, size);
}

// memlimit is only quoted in the message; the callers have done the comparing.
int toomuch(const window &w, unsigned kind, uint64_t memlimit, char *why, size_t n)
{
	return fail(ORVANE_ENOMEM, why, n,
	            "window %llu: decompressing its %s section needs more memory than the limit "
	            "of %llu byte%s leaves beside the window's buffers and the other sections' "
	            "decompressors",
	            (unsigned long long)w.number, kindname[kind], (unsigned long long)memlimit,
	            plural(memlimit));
}

} // namespace

// One decoder for each section kind, kept from window to window. begun[i] says that s[i] holds
// memory of liblzma's, to be counted and given back.
struct lzmastreams {
	lzma_stream s[3];
	bool begun[3];
};

// Returns null when memory runs out. No decoder starts here: lzmasection starts each one at the
// first section that needs it, and liblzma wants the stream set to LZMA_STREAM_INIT before that.
lzmastreams *newstreams()
{
	lzmastreams *s = new (std::nothrow) lzmastreams;
	if (s == nullptr)
		return nullptr;
	for (int i = 0; i < 3; i++) {
		lzma_stream init = LZMA_STREAM_INIT;
		s->s[i] = init;
		s->begun[i] = false;
	}
	return s;
}

// Takes null, so a caller can free without checking. Only decoders that were begun have anything
// for lzma_end to release.
void freestreams(lzmastreams *s)
{
	if (s == nullptr)
		return;
	for (int i = 0; i < 3; i++)
		if (s->begun[i])
			lzma_end(&s->s[i]);
	delete s;
}

// What the running decoders hold now, by liblzma's own count; kinds not yet begun add nothing.
uint64_t lzmamemory(const lzmastreams *s)
{
	uint64_t total = 0;
	for (int i = 0; i < 3; i++)
		if (s->begun[i])
			total += lzma_memusage(&s->s[i]);
	return total;
}

/* A stream decoder holds its block's filters, and as much again for the
 * stream and block around them (LZMA_MEMUSAGE_BASE in liblzma). */
enum { streamoverhead = 1 << 15 };

// Works out a decoder's memory from the headers alone, without starting one. It must be given the
// first compressed section of its kind, since later ones carry the stream on and have no header to
// read.
int lzmaestimate(const unsigned char *patch, const window &w, unsigned kind, uint64_t &memory,
                 char *why, size_t n)
{
	const unsigned char *p, *end;
	compressedbytes(patch, w, kind, p, end);
	lzma_stream_flags flags;
	// The extra byte is the one after the stream header, which gives the block header's size. A 0
	// there marks the stream's index, so the stream would have no block to decode.
	if (end - p < LZMA_STREAM_HEADER_SIZE + 1 ||
	    lzma_stream_header_decode(&flags, p) != LZMA_OK || p[LZMA_STREAM_HEADER_SIZE] == 0)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its compressed %s section does not begin an "
		            "LZMA stream",
		            (unsigned long long)w.number, kindname[kind]);
	p += LZMA_STREAM_HEADER_SIZE;
	lzma_filter filters[LZMA_FILTERS_MAX + 1];
	lzma_block block;
	// liblzma reads version, check, filters and header_size from the block before it decodes the
	// header, so they are set first. The size is the first byte plus one, times four: a byte of 2
	// means 12 bytes.
	std::memset(&block, 0, sizeof block);
	block.version = 1;
	block.check = flags.check;
	block.filters = filters;
	block.header_size = lzma_block_header_size_decode(p[0]);
	if (block.header_size > uint64_t(end - p) ||
	    lzma_block_header_decode(&block, nullptr, p) != LZMA_OK)
		return fail(
		        ORVANE_EINVALID, why, n,
		        "invalid: window %llu: its compressed %s section's LZMA block header is "
		        "damaged",
		        (unsigned long long)w.number, kindname[kind]);
	// Decoding the header allocated the filters' options with malloc, as no allocator was given.
	// They are freed before usage is looked at, so the failing path frees them too. UINT64_MAX is
	// liblzma's answer for filters it cannot decode.
	uint64_t usage = lzma_raw_decoder_memusage(filters);
	for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; i++)
		free(filters[i].options);
	if (usage == UINT64_MAX)
		return fail(
		        ORVANE_EINVALID, why, n,
		        "invalid: window %llu: its compressed %s section's LZMA filters are not "
		        "ones that can be decoded",
		        (unsigned long long)w.number, kindname[kind]);
	memory = usage + streamoverhead;
	return ORVANE_OK;
}

// Decompresses one section into out, which must hold w.expanded[kind] bytes. Sections of a kind
// must come in the patch's order with none skipped, because the decoder's state carries over. room
// is what the decoders may hold together; memlimit only goes into the message.
int lzmasection(lzmastreams *s, const unsigned char *patch, const window &w, unsigned kind,
                unsigned char *out, uint64_t memlimit, uint64_t room, char *why, size_t n)
{
	unsigned long long k = w.number;
	const unsigned char *p, *end;
	compressedbytes(patch, w, kind, p, end);
	lzma_stream &z = s->s[kind];
	/* A later block may ask for a larger dictionary than the first: this
	 * decoder may grow only into what the others leave of room. */
	uint64_t others = 0;
	for (unsigned i = 0; i < 3; i++)
		if (i != kind && s->begun[i])
			others += lzma_memusage(&s->s[i]);
	// With a room of 100 and 30 held by the other decoders, this one may grow to 70. When nothing
	// is left the limit becomes 1, as 0 is not an ordinary limit to liblzma, and the decoder then
	// fails on its limit.
	uint64_t mine = others < room ? room - others : 0;
	if (mine == 0)
		mine = 1;
	if (!s->begun[kind]) {
		lzma_ret ret = lzma_stream_decoder(&z, mine, 0);
		if (ret == LZMA_MEM_ERROR)
			return fail(ORVANE_ENOMEM, why, n, "out of memory");
		if (ret != LZMA_OK)
			return fail(
			        ORVANE_EINVALID, why, n,
			        "invalid: window %llu: its %s section's LZMA stream cannot begin",
			        k, kindname[kind]);
		// Set only after the decoder has started, so that freestreams and lzmamemory see it from
		// here on, even if this section fails.
		s->begun[kind] = true;
	} else if (lzma_memlimit_set(&z, mine) != LZMA_OK) {
		return toomuch(w, kind, memlimit, why, n);
	}
	z.next_in = p;
	z.avail_in = size_t(end - p);
	z.next_out = out;
	z.avail_out = size_t(w.expanded[kind]);
	// Goes on while the decoder makes progress. Input may run out before the output does, so empty
	// input alone does not end the loop. LZMA_BUF_ERROR only says that no progress is possible;
	// the checks after the loop decide whether the section was whole.
	for (;;) {
		size_t in = z.avail_in, left = z.avail_out;
		lzma_ret ret = lzma_code(&z, LZMA_RUN);
		if (ret == LZMA_MEMLIMIT_ERROR || ret == LZMA_MEM_ERROR || lzmamemory(s) > room)
			return toomuch(w, kind, memlimit, why, n);
		if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR)
			return fail(ORVANE_EINVALID, why, n,
			            "invalid: window %llu: its compressed %s section is damaged", k,
			            kindname[kind]);
		if (ret != LZMA_OK || (z.avail_in == 0 && z.avail_out == 0) ||
		    (z.avail_in == in && z.avail_out == left))
			break;
	}
	if (z.avail_out > 0)
		return fail(
		        ORVANE_EINVALID, why, n,
		        "invalid: window %llu: its compressed %s section gives %llu byte%s, not "
		        "the %llu it says",
		        k, kindname[kind], (unsigned long long)(w.expanded[kind] - z.avail_out),
		        plural(w.expanded[kind] - z.avail_out),
		        (unsigned long long)w.expanded[kind]);
	if (z.avail_in > 0)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its compressed %s section has %llu byte%s left "
		            "over",
		            k, kindname[kind], (unsigned long long)z.avail_in, plural(z.avail_in));
	// A full output buffer does not show whether the decoder has more to give, so it is offered
	// one spare byte. If it fills it, the section is longer than it says. LZMA_BUF_ERROR is the
	// usual answer here and leaves the stream fit to carry on with the next section.
	unsigned char extra;
	z.next_out = &extra;
	z.avail_out = 1;
	lzma_ret ret = lzma_code(&z, LZMA_RUN);
	if (z.avail_out == 0 || (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR))
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its compressed %s section gives more than the "
		            "%llu byte%s it says",
		            k, kindname[kind], (unsigned long long)w.expanded[kind],
		            plural(w.expanded[kind]));
	return ORVANE_OK;
}

#else

/* A build without liblzma (WebAssembly) refuses LZMA sections. */
struct lzmastreams {
	int none;
};

lzmastreams *newstreams()
{
	// Allocates even though there is nothing to hold, so null still means that memory ran out, as
	// in the build with liblzma.
	return new (std::nothrow) lzmastreams;
}

void freestreams(lzmastreams *s)
{
	delete s;
}

uint64_t lzmamemory(const lzmastreams *)
{
	return 0;
}

int lzmaestimate(const unsigned char *, const window &w, unsigned kind, uint64_t &, char *why,
                 size_t n)
{
	// Leaves the memory argument unset. readall stops here at the first compressed section, before
	// anything is decompressed.
	return fail(ORVANE_EUNSUPPORTED, why, n,
	            "window %llu: its %s section is compressed with LZMA, which this build of "
	            "the library does not read",
	            (unsigned long long)w.number, kindname[kind]);
}

int lzmasection(lzmastreams *, const unsigned char *, const window &w, unsigned kind,
                unsigned char *, uint64_t, uint64_t, char *why, size_t n)
{
	uint64_t memory;
	return lzmaestimate(nullptr, w, kind, memory, why, n);
}

#endif

} // namespace vcdiff

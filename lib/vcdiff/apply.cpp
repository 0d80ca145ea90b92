/* Applying and surveying a VCDIFF patch: the headers are read whole first
 * (read.cpp), then each window in turn is decompressed, decoded into the one
 * target window the library holds, checked and handed out. */
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vcdiff.h"

namespace vcdiff {

namespace {

/* The code point at s (n bytes left) and its length, or 0 for bytes that are
 * not UTF-8 (overlong forms, surrogates and past U+10FFFF included). */
size_t utf8(const unsigned char *s, size_t n, uint32_t &c)
{
	size_t length = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC2 ? 2 : 0;
	if (length == 0 || length > n || s[0] > 0xF4)
		return 0;
	c = s[0] & (0x7F >> length);
	for (size_t k = 1; k < length; k++) {
		if ((s[k] & 0xC0) != 0x80)
			return 0;
		c = c << 6 | (s[k] & 0x3F);
	}
	static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
		return 0;
	return length;
}

/* A character that moves a terminal's cursor, changes its state or reorders
 * the line: C1 controls, bidirectional controls, line separators. */
bool unsafe(uint32_t c)
{
	return c < 0xA0 || c == 0x061C || c == 0x200E || c == 0x200F ||
	       (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
	       c == 0x2029;
}

/* A name from the patch, for a message: anyone may have written it, so
 * control characters and bytes that are not UTF-8 are shown as \xNN,
 * and so are the backslash and the quote; C1, bidirectional and
 * line-separating controls as \uNNNN; no longer than about 100 bytes. */
void showname(char *out, size_t room, const unsigned char *name, size_t size)
{
	size_t k = 0;
	for (size_t i = 0; i < size && k + 8 < room;) {
		if (k >= 100) {
			std::memcpy(out + k, "...", 3);
			k += 3;
			break;
		}
		unsigned char b = name[i];
		uint32_t c = 0;
		size_t length = b < 0x80 ? 1 : utf8(name + i, size - i, c);
		if (b < 0x20 || b == 0x7f || b == '\\' || b == '\'' || length == 0) {
			k += size_t(snprintf(out + k, room - k, "\\x%02X", b));
			i++;
		} else if (length > 1 && unsafe(c)) {
			k += size_t(snprintf(out + k, room - k, "\\u%04X", unsigned(c)));
			i += length;
		} else if (k + length + 8 < room) {
			std::memcpy(out + k, name + i, length);
			k += length;
			i += length;
		} else {
			break;
		}
	}
	out[k] = 0;
}

/* The start of a wrong-file message: it names the source when the patch
 * does. */
void wrongfile(char *out, size_t room, const orvane_vcdiff_info &info)
{
	if (info.sourcenamesize == 0) {
		snprintf(out, room, "the file is not the one this patch was made from");
		return;
	}
	char name[128];
	showname(name, sizeof name, info.sourcename, info.sourcenamesize);
	snprintf(out, room, "this patch was made from '%s', and the file is not that one", name);
}

int getsegment(void *user, const window &w, uint64_t at, unsigned char *out, size_t size, char *why,
               size_t n)
{
	const orvane_vcdiff_io *io = static_cast<const orvane_vcdiff_io *>(user);
	uint64_t pos = w.segpos + at;
	if (w.indicator & VCD_SOURCE) {
		if (io->source != nullptr) {
			std::memcpy(out, io->source + pos, size);
			return ORVANE_OK;
		}
		if (io->readsource(io->user, pos, out, size) == 0)
			return ORVANE_OK;
		return fail(ORVANE_ECALLBACK, why, n,
		            "window %llu: reading %llu byte%s of the source at %llu failed",
		            (unsigned long long)w.number, (unsigned long long)size, plural(size),
		            (unsigned long long)pos);
	}
	if (io->readtarget == nullptr)
		return fail(ORVANE_ECALLBACK, why, n,
		            "window %llu reads back the target, and no way to read it was given",
		            (unsigned long long)w.number);
	if (io->readtarget(io->user, pos, out, size) == 0)
		return ORVANE_OK;
	return fail(ORVANE_ECALLBACK, why, n,
	            "window %llu: reading back %llu byte%s of the target at %llu failed",
	            (unsigned long long)w.number, (unsigned long long)size, plural(size),
	            (unsigned long long)pos);
}

/* What one run holds, given back however it ends. */
struct held {
	unsigned char *buf = nullptr;
	lzmastreams *streams = nullptr;
	~held()
	{
		std::free(buf);
		freestreams(streams);
	}
};

/* The source's BLAKE3, in one pass: from the source held whole, or read
 * through readsource into the buffer (allocated here, bufsize bytes or the
 * block, whichever is larger). */
int hashsource(const orvane_vcdiff_io *io, held &h, uint64_t &bufsize, unsigned char out[32],
               char *why, size_t n)
{
	orvane_blake3 b;
	orvane_blake3_init(&b);
	if (io->source != nullptr) {
		orvane_blake3_update(&b, io->source, size_t(io->sourcesize));
		orvane_blake3_final(&b, out);
		return ORVANE_OK;
	}
	uint64_t block = io->sourcesize < sourceblock ? io->sourcesize : uint64_t(sourceblock);
	if (block > bufsize)
		bufsize = block;
	if (bufsize > 0) {
		h.buf = static_cast<unsigned char *>(std::malloc(size_t(bufsize)));
		if (h.buf == nullptr)
			return fail(ORVANE_ENOMEM, why, n, "out of memory");
	}
	for (uint64_t at = 0; at < io->sourcesize; at += block) {
		size_t k = size_t(io->sourcesize - at < block ? io->sourcesize - at : block);
		if (io->readsource(io->user, at, h.buf, k) != 0)
			return fail(ORVANE_ECALLBACK, why, n,
			            "reading %llu byte%s of the source at %llu failed",
			            (unsigned long long)k, plural(k), (unsigned long long)at);
		orvane_blake3_update(&b, h.buf, k);
	}
	orvane_blake3_final(&b, out);
	return ORVANE_OK;
}

/* The file is already the target: say so, with the target's name when the
 * patch gives it. */
int alreadypatched(const orvane_vcdiff_info &info, unsigned flags, orvane_vcdiff_check *c,
                   char *why, size_t n)
{
	c->alreadypatched = 1;
	if (info.targetnamesize == 0) {
		fail(ORVANE_EWRONGFILE, why, n,
		     "the file is already patched: it is the file this patch makes");
	} else {
		char name[128];
		showname(name, sizeof name, info.targetname, info.targetnamesize);
		fail(ORVANE_EWRONGFILE, why, n,
		     "the file is already patched: it is '%s', the file this patch makes", name);
	}
	return flags & ORVANE_IGNORECHECKSUMS ? ORVANE_OK : ORVANE_EWRONGFILE;
}

/* Before anything is handed out: the source's length against what the
 * patch reads, and its BLAKE3 when the patch carries one. */
int checksource(const orvane_vcdiff_io *io, const orvane_vcdiff_info &info, unsigned flags,
                orvane_vcdiff_check *c, held &h, uint64_t &bufsize, char *why, size_t n)
{
	char start[200];
	c->neededsize = info.readssource ? info.sourcehigh : 0;
	bool hashed = info.hassourcedigest || info.hastargetdigest;
	if ((info.readssource || hashed) && io->sourcesize > 0 && io->source == nullptr &&
	    io->readsource == nullptr)
		return fail(ORVANE_ERANGE, why, n,
		            "the patch reads the source, and it was given neither whole nor "
		            "through readsource");
	unsigned char d[32];
	if (info.readssource && info.sourcehigh > io->sourcesize) {
		/* Too short for the patch: perhaps it is the target already. */
		if (info.hastargetdigest) {
			int status = hashsource(io, h, bufsize, d, why, n);
			if (status != ORVANE_OK)
				return status;
			if (std::memcmp(d, info.targetdigest, 32) == 0) {
				alreadypatched(info, flags, c, why, n);
				return ORVANE_EWRONGFILE;
			}
		}
		wrongfile(start, sizeof start, info);
		return fail(ORVANE_EWRONGFILE, why, n,
		            "%s: the patch reads %llu byte%s of it, but it has %llu", start,
		            (unsigned long long)info.sourcehigh, plural(info.sourcehigh),
		            (unsigned long long)io->sourcesize);
	}
	if (!info.hassourcedigest)
		return ORVANE_OK;
	int status = hashsource(io, h, bufsize, d, why, n);
	if (status != ORVANE_OK)
		return status;
	c->sourcechecked = 1;
	c->sourceok = std::memcmp(d, info.sourcedigest, 32) == 0;
	if (c->sourceok)
		return ORVANE_OK;
	if (info.hastargetdigest && std::memcmp(d, info.targetdigest, 32) == 0)
		return alreadypatched(info, flags, c, why, n);
	wrongfile(start, sizeof start, info);
	fail(ORVANE_EWRONGFILE, why, n, "%s: its BLAKE3 digest is not the one the patch gives",
	     start);
	return flags & ORVANE_IGNORECHECKSUMS ? ORVANE_OK : ORVANE_EWRONGFILE;
}

/* The survey (io null, f given) or the apply (io and c given). */
int walk(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
         const orvane_vcdiff_io *io, orvane_vcdiff_figures *f, unsigned flags,
         orvane_vcdiff_check *c, char *why, size_t n)
{
	memlimit = limit(memlimit);
	orvane_vcdiff_info info;
	needs most;
	int status = readall(patch, patchsize, memlimit, info, most, why, n);
	if (status != ORVANE_OK)
		return status;
	char start[200];
	held h;
	uint64_t bufsize = io != nullptr ? most.window : most.sections;
	orvane_blake3 result;
	if (io != nullptr) {
		status = checksource(io, info, flags, c, h, bufsize, why, n);
		if (status != ORVANE_OK)
			return status;
	}
	orvane_blake3_init(&result);
	if (h.buf == nullptr) {
		/* Never null, even for windows of 0 bytes, for the callbacks. */
		h.buf = static_cast<unsigned char *>(
		        std::malloc(size_t(bufsize > 0 ? bufsize : 1)));
		if (h.buf == nullptr)
			return fail(ORVANE_ENOMEM, why, n, "out of memory");
	}
	if (info.compressor == ORVANE_VCDIFF_LZMA) {
		h.streams = newstreams();
		if (h.streams == nullptr)
			return fail(ORVANE_ENOMEM, why, n, "out of memory");
	}
	uint64_t lzmapeak = 0;
	header hd;
	readheader(patch, patchsize, hd, nullptr, 0);
	size_t pos = hd.windows;
	uint64_t targetat = 0;
	segment seg = {const_cast<orvane_vcdiff_io *>(io), getsegment};
	for (uint64_t number = 1; pos < patchsize; number++) {
		window w;
		readwindow(patch, patchsize, hd, pos, number, targetat, memlimit, 0, w, nullptr, 0);
		unsigned char *target = io != nullptr ? h.buf : nullptr;
		unsigned char *expanded = h.buf + (io != nullptr ? w.targetsize : 0);
		const unsigned char *sections[3];
		for (unsigned i = 0; i < 3; i++) {
			sections[i] = patch + w.at[i];
			if (!(w.compressed & (1u << i)))
				continue;
			/* What the window's buffers leave the three decoders. */
			uint64_t room = bufsize < memlimit ? memlimit - bufsize : 0;
			status = lzmasection(h.streams, patch, w, i, expanded, memlimit, room, why,
			                     n);
			if (status != ORVANE_OK)
				return status;
			sections[i] = expanded;
			expanded += w.expanded[i];
			uint64_t used = lzmamemory(h.streams);
			if (used > lzmapeak)
				lzmapeak = used;
		}
		status = decode(w, sections, target, &seg, f, why, n);
		if (status != ORVANE_OK)
			return status;
		if (io != nullptr) {
			size_t t = size_t(w.targetsize);
			if (w.hasadler) {
				uint32_t actual = orvane_adler32(1, target, t);
				if (actual != w.adler && c->window == 0) {
					c->window = number;
					c->expectedadler = w.adler;
					c->actualadler = actual;
					wrongfile(start, sizeof start, info);
					fail(ORVANE_EWRONGFILE, why, n,
					     "%s, or the patch is damaged: window %llu's Adler-32 "
					     "is "
					     "%08X, but the patch says %08X",
					     start, (unsigned long long)number, (unsigned)actual,
					     (unsigned)w.adler);
					if (!(flags & ORVANE_IGNORECHECKSUMS))
						return ORVANE_EWRONGFILE;
				}
			}
			if (info.hastargetdigest)
				orvane_blake3_update(&result, h.buf, t);
			if (io->write != nullptr) {
				if (io->write(io->user, target, t) != 0)
					return fail(ORVANE_ECALLBACK, why, n,
					            "window %llu could not be handed out: write "
					            "failed",
					            (unsigned long long)number);
				c->written += w.targetsize;
			}
			c->memory = bufsize + lzmapeak;
		}
		targetat += w.targetsize;
		pos = w.end;
	}
	if (io == nullptr || !info.hastargetdigest)
		return ORVANE_OK;
	unsigned char d[32];
	orvane_blake3_final(&result, d);
	c->targetchecked = 1;
	c->targetok = std::memcmp(d, info.targetdigest, 32) == 0;
	if (c->targetok)
		return ORVANE_OK;
	fail(ORVANE_ETARGET, why, n,
	     "the result is not the file this patch makes: its BLAKE3 digest is not the one the "
	     "patch gives");
	return flags & ORVANE_IGNORECHECKSUMS ? ORVANE_OK : ORVANE_ETARGET;
}

} // namespace

} // namespace vcdiff

namespace {

/* The sums of 32 bytes at a time, as a block of them adds to a and b: b
 * takes 32 a for each, then the bytes weighed 32 down to 1. Sums never
 * pass what one byte at a time makes, so the block's bound holds. */
#ifdef __SSE2__
void adlerchunks(uint32_t &a, uint32_t &b, const unsigned char *&buf, size_t chunks)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i w1 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
	const __m128i w2 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
	const __m128i w3 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
	const __m128i w4 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
	__m128i sa = _mm_cvtsi32_si128(int(a)), sb = zero, before = zero;
	for (size_t c = 0; c < chunks; c++, buf += 32) {
		__m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf));
		__m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 16));
		before = _mm_add_epi32(before, sa);
		sa = _mm_add_epi32(sa, _mm_add_epi32(_mm_sad_epu8(x, zero), _mm_sad_epu8(y, zero)));
		sb = _mm_add_epi32(sb, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w1));
		sb = _mm_add_epi32(sb, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w2));
		sb = _mm_add_epi32(sb, _mm_madd_epi16(_mm_unpacklo_epi8(y, zero), w3));
		sb = _mm_add_epi32(sb, _mm_madd_epi16(_mm_unpackhi_epi8(y, zero), w4));
	}
	sb = _mm_add_epi32(sb, _mm_slli_epi32(before, 5));
	uint32_t la[4], lb[4];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(la), sa);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(lb), sb);
	a = la[0] + la[1] + la[2] + la[3];
	b += lb[0] + lb[1] + lb[2] + lb[3];
}
#else
void adlerchunks(uint32_t &a, uint32_t &b, const unsigned char *&buf, size_t chunks)
{
	for (size_t c = 0; c < chunks; c++, buf += 32) {
		uint32_t sa = 0, sb = 0;
		for (uint32_t i = 0; i < 32; i++) {
			sa += buf[i];
			sb += (32 - i) * buf[i];
		}
		b += 32 * a + sb;
		a += sa;
	}
}
#endif

} // namespace

uint32_t orvane_adler32(uint32_t adler, const unsigned char *buf, size_t n)
{
	uint32_t a = adler & 0xffff, b = adler >> 16;
	if (buf == nullptr)
		return adler;
	while (n > 0) {
		/* 5552 bytes are the most before b could pass 32 bits. */
		size_t k = n < 5552 ? n : 5552;
		n -= k;
		adlerchunks(a, b, buf, k / 32);
		for (k %= 32; k > 0; k--) {
			a += *buf++;
			b += a;
		}
		a %= 65521;
		b %= 65521;
	}
	return b << 16 | a;
}

int orvane_vcdiff_survey(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
                         orvane_vcdiff_figures *f, char *message, size_t n)
{
	if (f == nullptr)
		return ORVANE_ERANGE;
	std::memset(f, 0, sizeof *f);
	return vcdiff::walk(patch, patchsize, memlimit, nullptr, f, 0, nullptr, message, n);
}

int orvane_vcdiff_apply(const unsigned char *patch, size_t patchsize, const orvane_vcdiff_io *io,
                        unsigned flags, orvane_vcdiff_check *c)
{
	if (c == nullptr)
		return ORVANE_ERANGE;
	std::memset(c, 0, sizeof *c);
	if (io == nullptr)
		return vcdiff::fail(ORVANE_ERANGE, c->message, sizeof c->message, "no io given");
	char why[sizeof c->message];
	why[0] = 0;
	int status = vcdiff::walk(patch, patchsize, io->memlimit, io, nullptr, flags, c, why,
	                          sizeof why);
	std::memcpy(c->message, why, sizeof why);
	return status;
}

namespace {

struct buffers {
	unsigned char *target;
	uint64_t written;
};

int readback(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	std::memcpy(buf, static_cast<buffers *>(user)->target + at, n);
	return 0;
}

int writeout(void *user, const unsigned char *bytes, size_t n)
{
	buffers *b = static_cast<buffers *>(user);
	if (n > 0)
		std::memcpy(b->target + b->written, bytes, n);
	b->written += n;
	return 0;
}

} // namespace

int orvane_vcdiff_apply_buffer(const unsigned char *patch, size_t patchsize,
                               const unsigned char *source, size_t sourcesize,
                               unsigned char *target, size_t capacity, unsigned flags,
                               orvane_vcdiff_check *c)
{
	if (c == nullptr)
		return ORVANE_ERANGE;
	std::memset(c, 0, sizeof *c);
	orvane_vcdiff_info info;
	int status = orvane_vcdiff_read(patch, patchsize, 0, &info, c->message, sizeof c->message);
	if (status != ORVANE_OK)
		return status;
	if (info.targetsize > capacity || (target == nullptr && info.targetsize > 0))
		return vcdiff::fail(ORVANE_ERANGE, c->message, sizeof c->message,
		                    "the result needs %llu byte%s, more than the %llu given",
		                    (unsigned long long)info.targetsize,
		                    vcdiff::plural(info.targetsize), (unsigned long long)capacity);
	if (source == nullptr && sourcesize > 0)
		return vcdiff::fail(ORVANE_ERANGE, c->message, sizeof c->message,
		                    "no source given for its %llu byte%s",
		                    (unsigned long long)sourcesize, vcdiff::plural(sourcesize));
	buffers b = {target, 0};
	static const unsigned char none = 0;
	orvane_vcdiff_io io = {&b, source ? source : &none, sourcesize, nullptr, readback, writeout,
	                       0};
	return orvane_vcdiff_apply(patch, patchsize, &io, flags, c);
}

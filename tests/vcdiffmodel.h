// An independent model of VCDIFF (RFC 3284) as xdelta3 writes it, written
// from the format's layout alone and sharing no code with the library: its
// own numbers, Adler-32, code table and address cache, a decoder that goes
// byte by byte and checks every rule (saying which one a patch breaks),
// LZMA sections through liblzma directly, and a builder of hand-made patches
// for the tests and the fuzzer.
//
//   namespace vcdiffmodel
//     using bytes = std::vector<unsigned char>;
//     enum verdict { ok, notvcdiff, invalid, incomplete, unsupported, wrongfile, nomem }
//     int status(verdict)               // the library's ORVANE_* code for it
//     uint32_t adler32(const bytes &)
//     bytes number(uint64_t)            // an integer as VCDIFF spells it
//     struct instruction { type, size, mode, address, data }   // one of the code table's
//     instruction ADD(data), RUN(size, byte), COPY(size, mode, address)
//     struct window { indicator, segment, position, instructions, adler, compress, ... }
//     bytes build(windows, source, appheader = null, made = null)
//                                       // sizes, addresses, Adler-32s counted; made: the target
//     struct figures { uint64_t instructions[4], bytes[4]; }  // ADD, RUN, COPY S, COPY T
//     struct outcome { int verdict; std::string rule; bytes target; uint64_t window;
//                      figures counted; uint64_t peak; the windows' headers' figures }
//     outcome read(const bytes &patch, uint64_t memlimit = 1 GiB)     // the headers only
//     outcome survey(const bytes &patch, uint64_t memlimit = 1 GiB)
//     outcome apply(const bytes &patch, const bytes &source, bool ignorechecksums,
//                   uint64_t memlimit = 1 GiB)
//
// The order of the checks, as the library's calls document it: the header
// and every window's header first (invalid, incomplete, unsupported; with
// each compressed section's size, and the header and first block header of
// each kind's stream, which its decoder's memory is weighed by), then
// (apply only) a source file shorter than a VCD_SOURCE segment reaches
// (wrongfile), then each window in turn: its sections, its instructions, its
// Adler-32 (wrongfile unless ignorechecksums). Nothing is kept on a failure.
// peak is the most memory the patch declares up to where the model stopped
// (a target window with its sections, decompressed sections, liblzma's
// decoders): the library may refuse with nomem where it comes near the limit,
// and must where a target window alone is past it.
#ifndef ORVANE_TESTS_VCDIFFMODEL_H
#define ORVANE_TESTS_VCDIFFMODEL_H

#ifdef ORVANE_LZMA
#include <lzma.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vcdiffmodel {

using bytes = std::vector<unsigned char>;

enum verdict { ok, notvcdiff, invalid, incomplete, unsupported, wrongfile, nomem };

inline int status(int v)
{
	switch (v) {
	case ok:
		return 0;
	case notvcdiff:
		return -5;
	case invalid:
		return -6;
	case incomplete:
		return -11;
	case unsupported:
		return -10;
	case wrongfile:
		return -8;
	case nomem:
		return -2;
	}
	return 1;
}

inline const char *name(int v)
{
	const char *names[] = {"ok",          "not VCDIFF", "invalid",  "incomplete",
	                       "unsupported", "wrong file", "no memory"};
	return v >= 0 && v <= nomem ? names[v] : "?";
}

const uint64_t defaultlimit = uint64_t(1) << 30;

// The rules, as outcome::rule names them.
namespace rule {
const char *const magic = "not D6 C3 C4";
const char *const version = "a version other than 0";
const char *const headercut = "the header is cut short";
const char *const headerbits = "Hdr_Indicator bits above 0x07";
const char *const compressor = "a second compressor other than LZMA";
const char *const codetable = "a code table";
const char *const past64 = "an integer past 64 bits";
const char *const nowindow = "no window";
const char *const windowcut = "a window is cut short";
const char *const windowbits = "Win_Indicator bits above 0x07, or both 0x01 and 0x02";
const char *const deltabits = "Delta_Indicator bits above 0x07";
const char *const nocompressor = "a compressed section without a second compressor";
const char *const deltalength = "the delta length is not the window's";
const char *const targetsegment = "a VCD_TARGET segment past the target written";
const char *const overflow = "a segment or a size past 64 bits";
const char *const sourcefile = "a VCD_SOURCE segment past the source file";
const char *const toolarge = "a target window past the memory limit";
const char *const zerosize = "a compressed section's size is 0";
const char *const sectionsize = "an integer runs past its section";
const char *const lzma = "the LZMA stream is damaged";
const char *const lzmaheader = "a compressed section does not begin an xz stream";
const char *const lzmablock = "an xz stream's first block header is damaged";
const char *const lzmamemory = "the LZMA stream needs more than the memory limit";
const char *const lzmasize = "the LZMA section does not give its size exactly";
const char *const lzmaended = "the LZMA stream has ended";
const char *const nolzma = "LZMA sections, without liblzma in the build";
const char *const datarunsout = "an ADD or RUN runs past the data section";
const char *const addrrunsout = "a COPY's address runs past the addresses section";
const char *const pasttarget = "an instruction takes the window past its length";
const char *const notbelowhere = "a COPY's address is not below here";
const char *const crossess = "a COPY from the segment runs past it";
const char *const leftover = "the window ends with a section not used up, or short";
const char *const adler = "a window's Adler-32";
} // namespace rule

inline uint32_t adler32(const unsigned char *p, size_t n)
{
	uint32_t a = 1, b = 0;
	for (size_t i = 0; i < n; i++) {
		a = (a + p[i]) % 65521;
		b = (b + a) % 65521;
	}
	return b << 16 | a;
}

inline uint32_t adler32(const bytes &b)
{
	return adler32(b.data(), b.size());
}

inline bytes number(uint64_t v)
{
	bytes out(1, static_cast<unsigned char>(v & 0x7f));
	while (v >>= 7)
		out.insert(out.begin(), static_cast<unsigned char>(0x80 | (v & 0x7f)));
	return out;
}

inline void append(bytes &to, const bytes &more)
{
	to.insert(to.end(), more.begin(), more.end());
}

// The default code table (RFC 3284, 5.6): each opcode's two instructions.
enum type { noop = 0, add = 1, run = 2, copy = 3 };
struct entry {
	int type, size, mode;
};
struct pair {
	entry first, second;
};

inline pair opcode(unsigned op)
{
	pair p = {{noop, 0, 0}, {noop, 0, 0}};
	if (op == 0) {
		p.first = {run, 0, 0};
	} else if (op <= 18) {
		p.first = {add, int(op) - 1, 0};
	} else if (op <= 162) {
		int i = int(op) - 19, size = i % 16;
		p.first = {copy, size == 0 ? 0 : size + 3, i / 16};
	} else if (op <= 234) {
		int i = int(op) - 163, r = i % 12;
		p.first = {add, r / 3 + 1, 0};
		p.second = {copy, r % 3 + 4, i / 12};
	} else if (op <= 246) {
		int i = int(op) - 235;
		p.first = {add, i % 4 + 1, 0};
		p.second = {copy, 4, 6 + i / 4};
	} else {
		p.first = {copy, 4, int(op) - 247};
		p.second = {add, 1, 0};
	}
	return p;
}

struct figures {
	uint64_t instructions[4] = {0, 0, 0, 0}, bytes[4] = {0, 0, 0, 0};
};

struct outcome {
	int verdict = ok;
	std::string rule; // what decided a failure
	bytes target;
	uint64_t window = 0; // the window that failed, from 1; 0 for the header
	figures counted;
	uint64_t peak = 0;
	uint32_t expectedadler = 0, actualadler = 0; // the failed window's
	// The windows' headers, once read whole.
	uint64_t windows = 0, sourcewindows = 0, targetwindows = 0, checkedwindows = 0;
	uint64_t targetsize = 0, largestwindow = 0, largestsegment = 0;
	bool readssource = false;
	uint64_t sourcelow = 0, sourcehigh = 0; // what the VCD_SOURCE segments span
};

namespace detail {

struct reader {
	const bytes &b;
	size_t at, end;
	// 0: read, else the verdict of a failure
	int integer(uint64_t &v, int cut)
	{
		v = 0;
		for (;;) {
			if (at >= end)
				return cut;
			unsigned char c = b[at++];
			if (v >> 57)
				return invalid;
			v = v << 7 | (c & 0x7fu);
			if (!(c & 0x80))
				return 0;
		}
	}
};

struct winhead {
	unsigned indicator = 0, delta = 0;
	uint64_t segment = 0, position = 0, targetlength = 0;
	uint64_t lengths[3] = {0, 0, 0}; // data, instructions, addresses
	bool hasadler = false;
	uint32_t adler = 0;
	size_t sections = 0; // where the data section begins
};

struct header {
	int compressor = 0;
	std::vector<winhead> windows;
	bool begun[3] = {false, false, false}; // a stream of each kind of section
	uint64_t lzmamemory = 0;               // their decoders' memory, from their first blocks
};

// The beginning of an xz stream: its header, and its first block's header,
// which gives the memory its decoder takes. null, or what is wrong.
#ifdef ORVANE_LZMA
inline const char *lzmastart(const unsigned char *c, size_t n, uint64_t &memory)
{
	lzma_stream_flags flags;
	if (n < LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, c) != LZMA_OK)
		return rule::lzmaheader;
	c += LZMA_STREAM_HEADER_SIZE;
	n -= LZMA_STREAM_HEADER_SIZE;
	if (n < 1 || c[0] == 0 || n < lzma_block_header_size_decode(c[0]))
		return rule::lzmablock;
	lzma_filter filters[LZMA_FILTERS_MAX + 1];
	lzma_block block{};
	block.version = 1;
	block.check = flags.check;
	block.filters = filters;
	block.header_size = lzma_block_header_size_decode(c[0]);
	if (lzma_block_header_decode(&block, nullptr, c) != LZMA_OK)
		return rule::lzmablock;
	memory = lzma_raw_decoder_memusage(filters);
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; i++)
		free(filters[i].options);
	return nullptr;
}
#else
inline const char *lzmastart(const unsigned char *, size_t, uint64_t &)
{
	return rule::nolzma;
}
#endif

inline bool fail(outcome &o, int v, const char *why, uint64_t window)
{
	o.verdict = v;
	o.rule = why;
	o.window = window;
	o.target.clear();
	return false;
}

inline bool readheaders(const bytes &p, header &h, uint64_t memlimit, outcome &o)
{
	if (p.size() < 3 || p[0] != 0xD6 || p[1] != 0xC3 || p[2] != 0xC4)
		return fail(o, notvcdiff, rule::magic, 0);
	if (p.size() < 5)
		return fail(o, incomplete, rule::headercut, 0);
	if (p[3] != 0)
		return fail(o, unsupported, rule::version, 0);
	unsigned hi = p[4];
	if (hi & ~7u)
		return fail(o, invalid, rule::headerbits, 0);
	reader r{p, 5, p.size()};
	if (hi & 1) {
		if (r.at >= r.end)
			return fail(o, incomplete, rule::headercut, 0);
		h.compressor = p[r.at++];
		if (h.compressor != 2)
			return fail(o, unsupported, rule::compressor, 0);
	}
	if (hi & 2)
		return fail(o, unsupported, rule::codetable, 0);
	if (hi & 4) {
		uint64_t n;
		if (int v = r.integer(n, incomplete))
			return fail(o, v, v == invalid ? rule::past64 : rule::headercut, 0);
		if (n > r.end - r.at)
			return fail(o, incomplete, rule::headercut, 0);
		r.at += size_t(n);
	}
	if (r.at == r.end)
		return fail(o, incomplete, rule::nowindow, 0);
	uint64_t written = 0; // the target the windows before have made
	while (r.at < r.end) {
		uint64_t w = h.windows.size() + 1;
		winhead wh;
		auto number = [&](uint64_t &v) {
			int e = r.integer(v, incomplete);
			if (e)
				fail(o, e, e == invalid ? rule::past64 : rule::windowcut, w);
			return e == 0;
		};
		wh.indicator = p[r.at++];
		if ((wh.indicator & ~7u) || (wh.indicator & 3) == 3)
			return fail(o, invalid, rule::windowbits, w);
		if (wh.indicator & 3) {
			if (!number(wh.segment) || !number(wh.position))
				return false;
			if (wh.position + wh.segment < wh.position)
				return fail(o, invalid, rule::overflow, w);
			if ((wh.indicator & 2) && wh.position + wh.segment > written)
				return fail(o, invalid, rule::targetsegment, w);
		}
		uint64_t deltalength;
		if (!number(deltalength))
			return false;
		size_t from = r.at;
		if (!number(wh.targetlength))
			return false;
		if (wh.targetlength > o.peak)
			o.peak = wh.targetlength;
		if (r.at >= r.end)
			return fail(o, incomplete, rule::windowcut, w);
		wh.delta = p[r.at++];
		if (wh.delta & ~7u)
			return fail(o, invalid, rule::deltabits, w);
		if (wh.delta && h.compressor == 0)
			return fail(o, invalid, rule::nocompressor, w);
		for (uint64_t &l : wh.lengths)
			if (!number(l))
				return false;
		if (wh.indicator & 4) {
			wh.hasadler = true;
			for (int i = 0; i < 4; i++) {
				if (r.at >= r.end)
					return fail(o, incomplete, rule::windowcut, w);
				wh.adler = wh.adler << 8 | p[r.at++];
			}
		}
		uint64_t sum = r.at - from;
		for (uint64_t l : wh.lengths) {
			if (sum + l < sum)
				return fail(o, invalid, rule::deltalength, w);
			sum += l;
		}
		if (sum != deltalength)
			return fail(o, invalid, rule::deltalength, w);
		uint64_t footprint =
		        wh.targetlength + wh.lengths[0] + wh.lengths[1] + wh.lengths[2];
		if (footprint < wh.targetlength)
			footprint = ~uint64_t(0);
		if (footprint > o.peak)
			o.peak = footprint;
		if (sum - (r.at - from) > r.end - r.at)
			return fail(o, incomplete, rule::windowcut, w);
		// Each compressed section's size, then each stream's beginning: what
		// the library weighs its memory by before it decodes a section.
		size_t at = r.at, starts[3];
		uint64_t decompressed = wh.targetlength;
		for (int k = 0; k < 3; k++) {
			size_t end = at + size_t(wh.lengths[k]);
			starts[k] = end;
			uint64_t size = wh.lengths[k];
			if (wh.delta >> k & 1) {
				reader sr{p, at, end};
				if (sr.integer(size, invalid))
					return fail(o, invalid,
					            sr.at < sr.end ? rule::past64
					                           : rule::sectionsize,
					            w);
				if (size == 0)
					return fail(o, invalid, rule::zerosize, w);
				starts[k] = sr.at;
			}
			decompressed =
			        decompressed + size < size ? ~uint64_t(0) : decompressed + size;
			if (decompressed > o.peak)
				o.peak = decompressed;
			at = end;
		}
		at = r.at;
		for (int k = 0; k < 3; k++) {
			size_t end = at + size_t(wh.lengths[k]);
			if ((wh.delta >> k & 1) && !h.begun[k]) {
				h.begun[k] = true;
				uint64_t memory = 0;
				if (const char *why = lzmastart(p.data() + starts[k],
				                                end - starts[k], memory))
					return fail(o, why == rule::nolzma ? unsupported : invalid,
					            why, w);
				h.lzmamemory += memory;
				if (h.lzmamemory > o.peak)
					o.peak = h.lzmamemory;
			}
			at = end;
		}
		if (wh.targetlength > memlimit)
			return fail(o, nomem, rule::toolarge, w);
		wh.sections = r.at;
		r.at += size_t(sum - (r.at - from));
		if (written + wh.targetlength < written)
			return fail(o, invalid, rule::overflow, w);
		written += wh.targetlength;
		h.windows.push_back(wh);
	}
	for (const winhead &wh : h.windows) {
		o.windows++;
		o.sourcewindows += wh.indicator & 1;
		o.targetwindows += wh.indicator >> 1 & 1;
		o.checkedwindows += wh.hasadler;
		o.targetsize += wh.targetlength;
		if (wh.targetlength > o.largestwindow)
			o.largestwindow = wh.targetlength;
		if ((wh.indicator & 3) && wh.segment > o.largestsegment)
			o.largestsegment = wh.segment;
		if ((wh.indicator & 1) && wh.segment > 0) {
			if (!o.readssource || wh.position < o.sourcelow)
				o.sourcelow = wh.position;
			if (!o.readssource || wh.position + wh.segment > o.sourcehigh)
				o.sourcehigh = wh.position + wh.segment;
			o.readssource = true;
		}
	}
	return true;
}

#ifdef ORVANE_LZMA
// One xz stream for each kind of section, carried across windows.
struct lzmastreams {
	lzma_stream s[3] = {LZMA_STREAM_INIT, LZMA_STREAM_INIT, LZMA_STREAM_INIT};
	bool begun[3] = {false, false, false}, ended[3] = {false, false, false};
	lzmastreams() = default;
	lzmastreams(const lzmastreams &) = delete;
	lzmastreams &operator=(const lzmastreams &) = delete;
	~lzmastreams()
	{
		for (lzma_stream &x : s)
			lzma_end(&x);
	}
	uint64_t memory() const
	{
		uint64_t m = 0;
		for (int k = 0; k < 3; k++)
			if (begun[k])
				m += lzma_memusage(&s[k]);
		return m;
	}
};
#else
struct lzmastreams {};
#endif

// A section as its window's instructions read it: decompressed when its bit
// of the Delta_Indicator is set.
inline bool section(const bytes &p, size_t at, uint64_t length, int kind, bool compressed,
                    lzmastreams &z, uint64_t memlimit, bytes &out, outcome &o, uint64_t w)
{
	out.clear();
	if (!compressed) {
		out.assign(p.begin() + long(at), p.begin() + long(at + length));
		return true;
	}
#ifdef ORVANE_LZMA
	reader r{p, at, size_t(at + length)};
	uint64_t size;
	if (int e = r.integer(size, invalid))
		return fail(o, invalid,
		            e == invalid && r.at < r.end ? rule::past64 : rule::sectionsize, w);
	if (size == 0)
		return fail(o, invalid, rule::zerosize, w);
	if (size > o.peak)
		o.peak = size;
	if (z.ended[kind])
		return fail(o, invalid, rule::lzmaended, w);
	lzma_stream &s = z.s[kind];
	if (!z.begun[kind]) {
		if (lzma_stream_decoder(&s, memlimit, 0) != LZMA_OK)
			return fail(o, nomem, rule::lzmamemory, w);
		z.begun[kind] = true;
	}
	s.next_in = p.data() + r.at;
	s.avail_in = r.end - r.at;
	// Room for one byte more than the size, to see a section that gives more.
	unsigned char buf[65536];
	for (;;) {
		uint64_t room = size + 1 - out.size();
		s.next_out = buf;
		s.avail_out = room < sizeof buf ? size_t(room) : sizeof buf;
		size_t inbefore = s.avail_in, outbefore = s.avail_out;
		lzma_ret ret = lzma_code(&s, LZMA_RUN);
		out.insert(out.end(), buf, buf + (outbefore - s.avail_out));
		uint64_t m = z.memory();
		if (m > o.peak)
			o.peak = m;
		if (ret == LZMA_MEMLIMIT_ERROR || ret == LZMA_MEM_ERROR)
			return fail(o, nomem, rule::lzmamemory, w);
		if (ret == LZMA_STREAM_END) {
			z.ended[kind] = true;
			break;
		}
		if (ret == LZMA_BUF_ERROR)
			break;
		if (ret != LZMA_OK)
			return fail(o, invalid, rule::lzma, w);
		if (out.size() > size)
			break;
		if (s.avail_in == 0 && inbefore == 0 && outbefore == s.avail_out)
			break;
	}
	if (out.size() != size || s.avail_in != 0)
		return fail(o, invalid, rule::lzmasize, w);
	return true;
#else
	(void)kind, (void)z, (void)memlimit;
	return fail(o, unsupported, rule::nolzma, w);
#endif
}

// Decodes every window; source null counts without bytes (the survey).
inline bool decode(const bytes &p, const header &h, const bytes *source, bool ignore,
                   uint64_t memlimit, outcome &o)
{
	lzmastreams z;
	bytes target, sec[3], t;
	for (size_t wi = 0; wi < h.windows.size(); wi++) {
		const winhead &wh = h.windows[wi];
		uint64_t w = wi + 1;
		size_t at = wh.sections;
		for (int k = 0; k < 3; k++) {
			if (!section(p, at, wh.lengths[k], k, wh.delta >> k & 1, z, memlimit,
			             sec[k], o, w))
				return false;
			at += size_t(wh.lengths[k]);
		}
		uint64_t decompressed =
		        wh.targetlength + sec[0].size() + sec[1].size() + sec[2].size();
		if (decompressed > o.peak)
			o.peak = decompressed;
		const bytes &data = sec[0], &inst = sec[1], &addr = sec[2];
		const uint64_t s = wh.segment, tl = wh.targetlength;
		const bool fromsource = wh.indicator & 1;
		// S, for the bytes: the source file's or the target's so far
		const bytes *S = fromsource ? source : &target;
		t.clear();
		uint64_t written = 0;
		size_t dp = 0, ip = 0, ap = 0;
		uint64_t near[4] = {0, 0, 0, 0}, same[768] = {};
		int slot = 0;
		auto byteat = [&](uint64_t a) {
			return a < s ? (*S)[size_t(wh.position + a)] : t[size_t(a - s)];
		};
		while (ip < inst.size()) {
			pair op = opcode(inst[ip++]);
			for (const entry &e : {op.first, op.second}) {
				if (e.type == noop)
					continue;
				uint64_t size = uint64_t(e.size);
				if (size == 0) {
					reader r{inst, ip, inst.size()};
					if (r.integer(size, invalid))
						return fail(o, invalid,
						            r.at < r.end ? rule::past64
						                         : rule::sectionsize,
						            w);
					ip = r.at;
				}
				if (size > tl - written)
					return fail(o, invalid, rule::pasttarget, w);
				int kind = e.type == add ? 0 : e.type == run ? 1 : 2;
				if (e.type == add) {
					if (size > data.size() - dp)
						return fail(o, invalid, rule::datarunsout, w);
					if (source)
						t.insert(t.end(), data.begin() + long(dp),
						         data.begin() + long(dp + size));
					dp += size_t(size);
				} else if (e.type == run) {
					if (dp >= data.size())
						return fail(o, invalid, rule::datarunsout, w);
					if (source)
						t.insert(t.end(), size_t(size), data[dp]);
					dp++;
				} else {
					uint64_t here = s + written, a, v;
					if (e.mode >= 6) {
						if (ap >= addr.size())
							return fail(o, invalid, rule::addrrunsout,
							            w);
						a = same[(e.mode - 6) * 256 + addr[ap++]];
					} else {
						reader r{addr, ap, addr.size()};
						if (r.integer(v, invalid))
							return fail(o, invalid,
							            r.at < r.end
							                    ? rule::past64
							                    : rule::addrrunsout,
							            w);
						ap = r.at;
						if (e.mode == 0) {
							a = v;
						} else if (e.mode == 1) {
							if (v > here)
								return fail(o, invalid,
								            rule::notbelowhere, w);
							a = here - v;
						} else {
							a = near[e.mode - 2] + v;
							if (a < v)
								return fail(o, invalid,
								            rule::notbelowhere, w);
						}
					}
					if (a >= here)
						return fail(o, invalid, rule::notbelowhere, w);
					if (a < s && size > s - a)
						return fail(o, invalid, rule::crossess, w);
					near[slot] = a;
					slot = (slot + 1) % 4;
					same[a % 768] = a;
					if (a >= s || !fromsource)
						kind = 3;
					if (source)
						for (uint64_t i = 0; i < size; i++)
							t.push_back(byteat(a + i));
				}
				written += size;
				o.counted.instructions[kind]++;
				o.counted.bytes[kind] += size;
			}
		}
		if (written != tl || dp != data.size() || ap != addr.size())
			return fail(o, invalid, rule::leftover, w);
		if (source) {
			uint32_t actual = adler32(t);
			if (wh.hasadler && actual != wh.adler && !ignore) {
				fail(o, wrongfile, rule::adler, w);
				o.expectedadler = wh.adler;
				o.actualadler = actual;
				return false;
			}
			append(target, t);
		}
	}
	if (source)
		o.target = target;
	return true;
}

} // namespace detail

inline outcome read(const bytes &patch, uint64_t memlimit = defaultlimit)
{
	outcome o;
	detail::header h;
	detail::readheaders(patch, h, memlimit, o);
	return o;
}

inline outcome survey(const bytes &patch, uint64_t memlimit = defaultlimit)
{
	outcome o;
	detail::header h;
	if (detail::readheaders(patch, h, memlimit, o))
		detail::decode(patch, h, nullptr, false, memlimit, o);
	return o;
}

inline outcome apply(const bytes &patch, const bytes &source, bool ignorechecksums,
                     uint64_t memlimit = defaultlimit)
{
	outcome o;
	detail::header h;
	if (!detail::readheaders(patch, h, memlimit, o))
		return o;
	for (const detail::winhead &wh : h.windows)
		if ((wh.indicator & 1) && wh.segment > 0 &&
		    wh.position + wh.segment > source.size()) {
			detail::fail(o, wrongfile, rule::sourcefile, 0);
			return o;
		}
	detail::decode(patch, h, &source, ignorechecksums, memlimit, o);
	return o;
}

// Hand-made patches. An instruction is one of the code table's, with its
// address in the string S then T; the builder spells it in the instruction's
// mode from its own address cache (value, when raw, is spelled instead: the
// address section's integer for modes 0-5, its byte for modes 6-8). Its size
// goes in the opcode where the table has one for it (two instructions share
// an opcode where the table pairs them), else as an integer.
struct instruction {
	int type = add;
	uint64_t size = 0;
	int mode = 0;
	uint64_t address = 0;
	bool raw = false;
	uint64_t value = 0;
	bytes data; // ADD: its bytes; RUN: its byte
};

inline instruction ADD(const bytes &data)
{
	instruction i;
	i.type = add;
	i.size = data.size();
	i.data = data;
	return i;
}

inline instruction RUN(uint64_t size, unsigned char b)
{
	instruction i;
	i.type = run;
	i.size = size;
	i.data = {b};
	return i;
}

inline instruction COPY(uint64_t size, int mode, uint64_t address)
{
	instruction i;
	i.type = copy;
	i.size = size;
	i.mode = mode;
	i.address = address;
	return i;
}

struct window {
	unsigned indicator = 0; // 1 VCD_SOURCE, 2 VCD_TARGET
	uint64_t segment = 0, position = 0;
	std::vector<instruction> instructions;
	bool adler = true;         // store an Adler-32: of what the instructions make,
	uint32_t adlervalue = 0;   // or this one when not 0
	uint64_t targetlength = 0; // stored instead of the instructions' when not 0
	bool pack = true;          // share opcodes where the table pairs two instructions
	unsigned compress = 0;     // LZMA for the sections of these bits: 1 data, 2 inst, 4 addr
};

namespace detail {

#ifdef ORVANE_LZMA
// One LZMA stream for each kind of section, flushed at each section's end
// and never finished, as xdelta3 writes them.
struct lzmaencoders {
	lzma_stream s[3] = {LZMA_STREAM_INIT, LZMA_STREAM_INIT, LZMA_STREAM_INIT};
	bool begun[3] = {false, false, false};
	lzmaencoders() = default;
	lzmaencoders(const lzmaencoders &) = delete;
	lzmaencoders &operator=(const lzmaencoders &) = delete;
	~lzmaencoders()
	{
		for (lzma_stream &x : s)
			lzma_end(&x);
	}
	bytes compress(int kind, const bytes &in)
	{
		lzma_stream &z = s[kind];
		if (!begun[kind]) {
			if (lzma_easy_encoder(&z, 6, LZMA_CHECK_NONE) != LZMA_OK)
				return {};
			begun[kind] = true;
		}
		bytes out = number(in.size());
		unsigned char buf[4096];
		z.next_in = in.data();
		z.avail_in = in.size();
		for (;;) {
			z.next_out = buf;
			z.avail_out = sizeof buf;
			lzma_ret ret = lzma_code(&z, LZMA_SYNC_FLUSH);
			out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
			if (ret != LZMA_OK)
				break;
		}
		return out;
	}
};
#else
// Without liblzma, a section marked as compressed holds its bytes as they are.
struct lzmaencoders {
	bytes compress(int, const bytes &in)
	{
		bytes out = number(in.size());
		append(out, in);
		return out;
	}
};
#endif

} // namespace detail

// A patch of windows, with xdelta3's application header when appheader is
// not null, and LZMA named in the header when a window compresses. *made,
// when given, is the target the builder's own walk makes of source.
inline bytes build(const std::vector<window> &windows, const bytes &source,
                   const bytes *appheader = nullptr, bytes *made = nullptr)
{
	bool lzma = false;
	for (const window &w : windows)
		lzma = lzma || w.compress;
	bytes p = {0xD6, 0xC3, 0xC4, 0x00,
	           static_cast<unsigned char>((appheader ? 4 : 0) | (lzma ? 1 : 0))};
	if (lzma)
		p.push_back(2);
	if (appheader) {
		append(p, number(appheader->size()));
		append(p, *appheader);
	}
	detail::lzmaencoders z;
	bytes target;
	for (const window &w : windows) {
		const bytes &S = w.indicator & 2 ? target : source;
		const uint64_t s = w.indicator & 3 ? w.segment : 0;
		bytes data, inst, addr, t;
		uint64_t near[4] = {0, 0, 0, 0};
		int slot = 0;
		auto single = [](const instruction &i) -> unsigned {
			if (i.type == run)
				return 0;
			if (i.type == add)
				return i.size >= 1 && i.size <= 17 ? unsigned(i.size) + 1 : 1;
			unsigned base = 19 + 16 * unsigned(i.mode);
			return i.size >= 4 && i.size <= 18 ? base + unsigned(i.size) - 3 : base;
		};
		auto fits = [](const entry &e, const instruction &x) {
			return e.type == x.type && uint64_t(e.size) == x.size &&
			       (e.type != copy || e.mode == x.mode);
		};
		const std::vector<instruction> &is = w.instructions;
		for (size_t k = 0; k < is.size(); k++) {
			unsigned op = single(is[k]);
			bool both = false;
			for (unsigned c = 163; w.pack && k + 1 < is.size() && c < 256; c++)
				if (fits(opcode(c).first, is[k]) &&
				    fits(opcode(c).second, is[k + 1])) {
					op = c;
					both = true;
					break;
				}
			inst.push_back(static_cast<unsigned char>(op));
			pair table = opcode(op);
			for (int half = 0; half < (both ? 2 : 1); half++) {
				const instruction &x = is[k + size_t(half)];
				if ((half ? table.second : table.first).size == 0)
					append(inst, number(x.size));
				if (x.type == add) {
					append(data, x.data);
					append(t, x.data);
				} else if (x.type == run) {
					append(data, x.data);
					t.insert(t.end(), size_t(x.size),
					         x.data.empty() ? 0 : x.data[0]);
				} else {
					uint64_t here = s + t.size(), a = x.address, v = x.value;
					if (!x.raw)
						v = x.mode == 0   ? a
						    : x.mode == 1 ? here - a
						    : x.mode < 6  ? a - near[x.mode - 2]
						                  : a % 256;
					if (x.mode >= 6)
						addr.push_back(static_cast<unsigned char>(v));
					else
						append(addr, number(v));
					near[slot] = a;
					slot = (slot + 1) % 4;
					for (uint64_t i = 0; i < x.size; i++) {
						uint64_t at = a + i;
						if (at < s)
							t.push_back(
							        w.position + at < S.size()
							                ? S[size_t(w.position + at)]
							                : 0);
						else
							t.push_back(at - s < t.size()
							                    ? t[size_t(at - s)]
							                    : 0);
					}
				}
			}
			if (both)
				k++;
		}
		uint32_t a = w.adlervalue ? w.adlervalue : adler32(t);
		bytes *sec[3] = {&data, &inst, &addr};
		unsigned delta = 0;
		for (int kind = 0; kind < 3; kind++)
			if ((w.compress >> kind & 1) && !sec[kind]->empty()) {
				*sec[kind] = z.compress(kind, *sec[kind]);
				delta |= 1u << kind;
			}
		p.push_back(static_cast<unsigned char>((w.indicator & 3) | (w.adler ? 4 : 0)));
		if (w.indicator & 3) {
			append(p, number(w.segment));
			append(p, number(w.position));
		}
		bytes rest = number(w.targetlength ? w.targetlength : t.size());
		rest.push_back(static_cast<unsigned char>(delta));
		for (bytes *x : sec)
			append(rest, number(x->size()));
		if (w.adler)
			for (int i = 3; i >= 0; i--)
				rest.push_back(static_cast<unsigned char>(a >> (8 * i)));
		for (bytes *x : sec)
			append(rest, *x);
		append(p, number(rest.size()));
		append(p, rest);
		append(target, t);
	}
	if (made)
		*made = target;
	return p;
}

} // namespace vcdiffmodel

#endif

// VCDIFF in the library: patches built by hand for each rule of the format
// (the header, the windows, the default code table, the address cache, the
// checks), and patches that xdelta3 makes of generated pairs, applied whole
// and through the callbacks.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "orvane.h"
#include "vcdiffarmor.h"

#ifdef ORVANE_LZMA
#include <lzma.h>
#endif

using harness::Scratch;

namespace {

const unsigned char *u(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

std::string hex(const char *s)
{
	std::string b;
	for (char *end; *s != '\0'; s = end) {
		unsigned long v = strtoul(s, &end, 16);
		if (end == s)
			break;
		b += char(v);
	}
	return b;
}

// An integer as VCDIFF spells it: seven bits a byte, high group first.
std::string num(uint64_t v)
{
	std::string s(1, char(v & 0x7f));
	while (v >>= 7)
		s.insert(0, 1, char(0x80 | (v & 0x7f)));
	return s;
}

std::string be32(uint32_t v)
{
	return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

uint32_t adler(const std::string &s)
{
	return orvane_adler32(1, u(s), s.size());
}

const std::string magic = hex("D6 C3 C4 00");

// One window, built field by field; what is left at its default is worked
// out from the rest.
struct Window {
	unsigned indicator = 0;
	uint64_t segsize = 0, segpos = 0;
	uint64_t targetsize = 0;
	unsigned delta = 0; // Delta_Indicator
	std::string data, inst, addr;
	uint32_t adler = 0;
	int64_t deltaoff = 0; // added to the delta length
};

std::string window(const Window &w)
{
	std::string body = num(w.targetsize) + char(w.delta) + num(w.data.size()) +
	                   num(w.inst.size()) + num(w.addr.size());
	if (w.indicator & 4)
		body += be32(w.adler);
	body += w.data + w.inst + w.addr;
	std::string s(1, char(w.indicator));
	if (w.indicator & 3)
		s += num(w.segsize) + num(w.segpos);
	return s + num(uint64_t(int64_t(body.size()) + w.deltaoff)) + body;
}

// A window of a target made by these instructions, with its Adler-32.
Window made(const std::string &target, const std::string &data, const std::string &inst,
            const std::string &addr, unsigned indicator = 4, uint64_t segsize = 0,
            uint64_t segpos = 0)
{
	Window w;
	w.indicator = indicator;
	w.segsize = segsize;
	w.segpos = segpos;
	w.targetsize = target.size();
	w.data = data;
	w.inst = inst;
	w.addr = addr;
	w.adler = adler(target);
	return w;
}

std::string patch(const std::vector<Window> &windows, const std::string &head = hex("00"))
{
	std::string p = magic + head;
	for (const Window &w : windows)
		p += window(w);
	return p;
}

struct Applied {
	int status;
	std::string out;
	orvane_vcdiff_check c;
};

Applied applybuffer(const std::string &p, const std::string &source, unsigned flags = 0)
{
	orvane_vcdiff_info info;
	char why[320];
	Applied a;
	uint64_t size = 0;
	if (orvane_vcdiff_read(u(p), p.size(), 0, &info, why, sizeof why) == ORVANE_OK)
		size = info.targetsize;
	a.out.assign(size_t(size), '\x5A');
	a.status = orvane_vcdiff_apply_buffer(u(p), p.size(), u(source), source.size(),
	                                      reinterpret_cast<unsigned char *>(&a.out[0]), size,
	                                      flags, &a.c);
	return a;
}

// The callbacks' side: the source read in as many pieces as the library
// asks for, each checked to lie in the file; the target collected.
struct Caller {
	std::string source, target;
	size_t reads = 0, readbacks = 0, writes = 0;
	int failread = 0, failwrite = 0, failreadback = 0; // fail the Nth call
	bool bad = false;
};

int readsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	Caller *c = static_cast<Caller *>(user);
	if (++c->reads == size_t(c->failread))
		return 1;
	if (at > c->source.size() || n > c->source.size() - at) {
		c->bad = true;
		return 1;
	}
	std::memcpy(buf, c->source.data() + at, n);
	return 0;
}

int readtarget(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	Caller *c = static_cast<Caller *>(user);
	if (++c->readbacks == size_t(c->failreadback))
		return 1;
	if (at > c->target.size() || n > c->target.size() - at) {
		c->bad = true;
		return 1;
	}
	std::memcpy(buf, c->target.data() + at, n);
	return 0;
}

int writeout(void *user, const unsigned char *bytes, size_t n)
{
	Caller *c = static_cast<Caller *>(user);
	if (++c->writes == size_t(c->failwrite))
		return 1;
	c->target.append(reinterpret_cast<const char *>(bytes), n);
	return 0;
}

Applied applycalls(const std::string &p, Caller &caller, unsigned flags = 0, uint64_t memlimit = 0,
                   bool withreadtarget = true)
{
	orvane_vcdiff_io io = {&caller,
	                       nullptr,
	                       caller.source.size(),
	                       readsource,
	                       withreadtarget ? readtarget : nullptr,
	                       writeout,
	                       memlimit};
	Applied a;
	a.status = orvane_vcdiff_apply(u(p), p.size(), &io, flags, &a.c);
	a.out = caller.target;
	EXPECT_FALSE(caller.bad) << "a read outside the file";
	return a;
}

struct Read {
	int status;
	orvane_vcdiff_info info;
	std::string message;
};

Read readpatch(const std::string &p, uint64_t memlimit = 0)
{
	Read r;
	char why[320] = "unset";
	r.status = orvane_vcdiff_read(u(p), p.size(), memlimit, &r.info, why, sizeof why);
	r.message = why;
	return r;
}

std::string surveymessage(const std::string &p, int &status, orvane_vcdiff_figures &f)
{
	char why[320] = "unset";
	status = orvane_vcdiff_survey(u(p), p.size(), 0, &f, why, sizeof why);
	return why;
}

// The worked example: a source of three sentences, the target with three
// bytes changed and eight added.
const std::string fox = "The quick brown fox jumps over the lazy dog. ";
const std::string examplesource = fox + fox + fox;
std::string exampletarget()
{
	std::string t = examplesource;
	t.replace(20, 3, "RED");
	return t + std::string(8, '!');
}
const std::string example = hex("D6 C3 C4 00 00  05  81 07 00  1A  81 0F 00 04 09 03"
                                "  4B E5 31 0D  52 45 44 21"
                                "  13 14 04 13 16 13 5A 00 08  00 44 00");

TEST(Vcdiff, TheWorkedExample)
{
	ASSERT_EQ(example.size(), 36u);
	ASSERT_EQ(examplesource.size(), 135u);
	ASSERT_EQ(exampletarget().size(), 143u);
	EXPECT_EQ(adler(exampletarget()), 0x4BE5310Du);

	Read r = readpatch(example);
	ASSERT_EQ(r.status, ORVANE_OK) << r.message;
	EXPECT_EQ(r.info.version, 0u);
	EXPECT_EQ(r.info.indicator, 0u);
	EXPECT_EQ(r.info.compressor, ORVANE_VCDIFF_NONE);
	EXPECT_EQ(r.info.hasappheader, 0);
	EXPECT_EQ(r.info.windows, 1u);
	EXPECT_EQ(r.info.sourcewindows, 1u);
	EXPECT_EQ(r.info.targetwindows, 0u);
	EXPECT_EQ(r.info.checkedwindows, 1u);
	EXPECT_EQ(r.info.largestwindow, 143u);
	EXPECT_EQ(r.info.largestsegment, 135u);
	EXPECT_EQ(r.info.readssource, 1);
	EXPECT_EQ(r.info.sourcelow, 0u);
	EXPECT_EQ(r.info.sourcehigh, 135u);
	EXPECT_EQ(r.info.targetsize, 143u);
	EXPECT_EQ(r.info.memory, 143u);

	Applied a = applybuffer(example, examplesource);
	ASSERT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.out, exampletarget());
	EXPECT_EQ(a.c.written, 143u);
	EXPECT_EQ(a.c.neededsize, 135u);
	EXPECT_EQ(a.c.window, 0u);
	EXPECT_STREQ(a.c.message, "");

	Caller caller;
	caller.source = examplesource;
	Applied b = applycalls(example, caller);
	ASSERT_EQ(b.status, ORVANE_OK) << b.c.message;
	EXPECT_EQ(b.out, exampletarget());
	EXPECT_EQ(caller.reads, 3u); // COPY 20, COPY 22, COPY 90
	EXPECT_EQ(caller.writes, 1u);
	EXPECT_EQ(b.c.memory, 143u);

	orvane_vcdiff_figures f;
	int status;
	std::string why = surveymessage(example, status, f);
	ASSERT_EQ(status, ORVANE_OK) << why;
	EXPECT_EQ(f.instructions[0], 1u); // ADD 3
	EXPECT_EQ(f.bytes[0], 3u);
	EXPECT_EQ(f.instructions[1], 1u); // RUN 8
	EXPECT_EQ(f.bytes[1], 8u);
	EXPECT_EQ(f.instructions[2], 3u); // the three copies from the source
	EXPECT_EQ(f.bytes[2], 132u);
	EXPECT_EQ(f.instructions[3], 0u);
}

TEST(Vcdiff, Adler32)
{
	EXPECT_EQ(orvane_adler32(1, nullptr, 0), 1u);
	EXPECT_EQ(adler(""), 1u);
	EXPECT_EQ(adler("Wikipedia"), 0x11E60398u);
	// Past the 5552 bytes after which the sums are reduced, in pieces.
	std::string big(100000, '\xFF');
	uint32_t atonce = adler(big), pieces = 1;
	for (size_t at = 0; at < big.size(); at += 777)
		pieces =
		        orvane_adler32(pieces, u(big) + at, std::min<size_t>(777, big.size() - at));
	EXPECT_EQ(atonce, pieces);
	uint32_t a = 1, b = 0;
	for (unsigned char c : big) {
		a = (a + c) % 65521;
		b = (b + a) % 65521;
	}
	EXPECT_EQ(atonce, b << 16 | a);
}

// The sums taken many bytes at a time agree with one byte at a time, at
// every alignment, over lengths on both sides of the blocks, and from
// sums near the modulus.
TEST(Vcdiff, Adler32Blocks)
{
	std::mt19937 r(7);
	std::string bytes(40000, '\0');
	for (char &c : bytes)
		c = static_cast<char>(r() & 0xFF);
	const size_t lengths[] = {1, 31, 32, 33, 63, 64, 100, 5551, 5552, 5553, 11104, 39000};
	const uint32_t starts[] = {1, 0, 65520u << 16 | 65520u, 0xFFFFFFFFu};
	for (size_t length : lengths)
		for (size_t at = 0; at < 33; at++)
			for (uint32_t start : starts) {
				uint32_t a = start & 0xFFFF, b = start >> 16;
				for (size_t i = at; i < at + length; i++) {
					a = (a + static_cast<unsigned char>(bytes[i])) % 65521;
					b = (b + a) % 65521;
				}
				ASSERT_EQ(orvane_adler32(start, u(bytes) + at, length), b << 16 | a)
				        << length << " bytes at " << at << " from " << start;
			}
}

// Integers, read as a VCD_SOURCE segment's length (at position 0): the
// value comes back as largestsegment.
TEST(Vcdiff, Integers)
{
	struct Case {
		const char *bytes;
		int status;
		uint64_t value;
	} cases[] = {
	        {"00", ORVANE_OK, 0},
	        {"7F", ORVANE_OK, 127},
	        {"81 00", ORVANE_OK, 128},
	        {"81 07", ORVANE_OK, 135},
	        {"81 80 00", ORVANE_OK, 16384},
	        {"80 81 07", ORVANE_OK, 135}, // over-long, as xdelta3 takes it
	        {"80 80 80 80 80 80 80 80 80 80 80 00", ORVANE_OK, 0}, // longer than 64 bits' worth
	        {"81 FF FF FF FF FF FF FF FF 7F", ORVANE_OK, UINT64_MAX},
	        {"80 81 FF FF FF FF FF FF FF FF 7F", ORVANE_OK, UINT64_MAX},
	        {"82 80 80 80 80 80 80 80 80 00", ORVANE_EINVALID, 0}, // 2^64
	        {"FF FF FF FF FF FF FF FF FF FF 7F", ORVANE_EINVALID, 0},
	};
	for (const Case &c : cases) {
		// VCD_SOURCE, the length, position 0; then an empty window.
		std::string p = magic + hex("00 01") + hex(c.bytes) + hex("00 05 00 00 00 00 00");
		Read r = readpatch(p);
		EXPECT_EQ(r.status, c.status) << c.bytes << ": " << r.message;
		if (c.status == ORVANE_OK)
			EXPECT_EQ(r.info.largestsegment, c.value) << c.bytes;
		else
			EXPECT_NE(r.message.find("past 64 bits"), std::string::npos) << r.message;
	}
	// An integer the patch's end cuts short leaves the patch incomplete.
	Read r = readpatch(magic + hex("00 01 00 81 80"));
	EXPECT_EQ(r.status, ORVANE_EINCOMPLETE) << r.message;
}

// A VCD_SOURCE segment of 0 bytes reads nothing, wherever it lies: it
// takes no part in the span read, nor in the length the file must have.
TEST(Vcdiff, EmptySourceSegmentsReadNothing)
{
	const std::string empty = hex("05 00 00 00 00 00"); // a window making nothing
	const std::string ten = "0123456789";
	struct Case {
		const char *name;
		std::string windows;
		int readssource;
		uint64_t low, high;
		int status; // applied to ten bytes
	} cases[] = {
	        {"0 bytes at 0", hex("01 00 00") + empty, 0, 0, 0, ORVANE_OK},
	        {"0 bytes at 127", hex("01 00 7F") + empty, 0, 0, 0, ORVANE_OK},
	        {"0 bytes at 2^64 - 1", hex("01 00 81 FF FF FF FF FF FF FF FF 7F") + empty, 0, 0, 0,
	         ORVANE_OK},
	        {"0 bytes beside 4 bytes at 2",
	         hex("01 00 81 00") + empty + hex("01 04 02") + empty + hex("01 00 00") + empty, 1,
	         2, 6, ORVANE_OK},
	        {"0 bytes beside 4 bytes at 8", hex("01 00 00") + empty + hex("01 04 08") + empty,
	         1, 8, 12, ORVANE_EWRONGFILE},
	};
	for (const Case &c : cases) {
		std::string p = magic + hex("00") + c.windows;
		Read r = readpatch(p);
		ASSERT_EQ(r.status, ORVANE_OK) << c.name << ": " << r.message;
		EXPECT_EQ(r.info.readssource, c.readssource) << c.name;
		EXPECT_EQ(r.info.sourcelow, c.low) << c.name;
		EXPECT_EQ(r.info.sourcehigh, c.high) << c.name;
		EXPECT_GE(r.info.sourcewindows, 1u) << c.name;
		Applied a = applybuffer(p, ten);
		EXPECT_EQ(a.status, c.status) << c.name << ": " << a.c.message;
		EXPECT_EQ(a.c.neededsize, c.high) << c.name;
		Caller caller;
		caller.source = ten;
		a = applycalls(p, caller);
		EXPECT_EQ(a.status, c.status) << c.name << ": " << a.c.message;
		EXPECT_EQ(caller.reads, 0u) << c.name;
	}
}

// The default code table, opcode by opcode, as the table in RFC 3284 lays
// it out: each opcode is run once over a source of distinct bytes, its
// sizes of 0 given in the instructions section, and its copies from
// address 5 (mode 1 counts back from here; the caches are empty at the
// start of a window, so modes 2-5 add to 0 and modes 6-8 give 0).
TEST(Vcdiff, EachOpcodeOfTheDefaultCodeTable)
{
	struct Half {
		int type; // 0 none, 1 ADD, 2 RUN, 3 COPY
		unsigned size, mode;
	};
	auto halves = [](unsigned op, Half &first, Half &second) {
		second = {0, 0, 0};
		if (op == 0)
			first = {2, 0, 0};
		else if (op <= 18)
			first = {1, op - 1, 0};
		else if (op <= 162) {
			unsigned k = (op - 19) % 16;
			first = {3, k == 0 ? 0 : k + 3, (op - 19) / 16};
		} else if (op <= 234) {
			unsigned k = op - 163;
			first = {1, (k % 12) / 3 + 1, 0};
			second = {3, k % 3 + 4, k / 12};
		} else if (op <= 246) {
			unsigned k = op - 235;
			first = {1, k % 4 + 1, 0};
			second = {3, 4, k / 4 + 6};
		} else {
			first = {3, 4, op - 247};
			second = {1, 1, 0};
		}
	};
	std::string source;
	for (int i = 0; i < 64; i++)
		source += char(0x40 + i);
	for (unsigned op = 0; op < 256; op++) {
		Half h[2];
		halves(op, h[0], h[1]);
		std::string target, data, inst(1, char(op)), addr;
		for (const Half &x : h) {
			if (x.type == 0)
				continue;
			unsigned size = x.size;
			if (size == 0) {
				size = 7;
				inst += num(size);
			}
			if (x.type == 1) {
				std::string bytes(size, char(0xA0 + (op & 0x1F)));
				data += bytes;
				target += bytes;
			} else if (x.type == 2) {
				data += '\x33';
				target += std::string(size, '\x33');
			} else {
				uint64_t here = source.size() + target.size(), from = 5;
				if (x.mode == 0)
					addr += num(from);
				else if (x.mode == 1)
					addr += num(here - from);
				else if (x.mode < 6)
					addr += num(from);
				else {
					addr += '\x09'; // any byte: the same cache is all zeros
					from = 0;
				}
				target += source.substr(from, size);
			}
		}
		std::string p = patch({made(target, data, inst, addr, 5, source.size(), 0)});
		Applied a = applybuffer(p, source);
		ASSERT_EQ(a.status, ORVANE_OK) << "opcode " << op << ": " << a.c.message;
		EXPECT_EQ(a.out, target) << "opcode " << op;
	}
}

// The address modes and the cache: near (a ring of four, from slot 0) and
// same (3 x 256, by the address modulo 768), both reset at each window.
TEST(Vcdiff, AddressModesAndTheCache)
{
	std::string source = harness::pattern(1000, 7);
	// COPY size 4 in mode m is opcode 20 + 16 m.
	auto copy = [](unsigned mode) { return std::string(1, char(20 + 16 * mode)); };
	struct Step {
		unsigned mode;
		std::string addr;
		uint64_t from; // the address it must give
	};
	const uint64_t s = source.size();
	std::vector<Step> steps = {
	        {0, num(10), 10},            // SELF; near[0] = 10, same[10] = 10
	        {2, num(5), 15},             // near[0] + 5; near[1] = 15
	        {3, num(0), 15},             // near[1]; near[2] = 15
	        {1, num(s + 12 - 900), 900}, // HERE (s + 12) back to 900; near[3], same[132]
	        {6, hex("0A"), 10},          // same[10]; near[0] = 10 (the ring wraps)
	        {5, num(1), 901},            // near[3] + 1; near[1] = 901, same[133]
	        {6, hex("84"), 900},         // same[132]
	        {0, num(780), 780},          // same[12] = 780 (780 mod 768)
	        {6, hex("0C"), 780},         // same[12]
	        {0, num(520), 520},          // same[520]
	        {8, hex("08"), 520},         // same[2 * 256 + 8]
	        {7, hex("85"), 0},           // same[256 + 133], never set: 901 went to same[133]
	        {4, num(1), 521},            // near[2] (the eleventh step's) + 1, into near[0]
	        {2, num(0), 521},            // near[0]: the ring has gone round three times
	};
	std::string inst, addr, target;
	for (const Step &st : steps) {
		inst += copy(st.mode);
		addr += st.addr;
		target += source.substr(size_t(st.from), 4);
	}
	std::string p = patch({made(target, "", inst, addr, 5, s, 0)});
	Applied a = applybuffer(p, source);
	ASSERT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.out, target);

	// A second window starts with an empty cache: near[0] + 3 is 3 again.
	std::string again = source.substr(3, 4);
	std::string two = patch(
	        {made(target, "", inst, addr, 5, s, 0), made(again, "", copy(2), num(3), 5, s, 0)});
	a = applybuffer(two, source);
	ASSERT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.out, target + again);
}

// Copies within the target window go byte by byte: one that overlaps what
// it writes repeats its period.
TEST(Vcdiff, OverlappingCopies)
{
	struct Case {
		std::string start;
		uint64_t back, size; // from here - back
		std::string want;
	} cases[] = {
	        {"a", 1, 9, std::string(10, 'a')},
	        {"abc", 3, 10, "abcabcabcabca"},
	        {"xyzw", 2, 7, "xyzwzwzwzwz"},
	        {"0123456789", 10, 10, "01234567890123456789"},
	        {"0123456789", 7, 3, "0123456789345"},
	};
	for (const Case &c : cases) {
		// ADD size (opcode 1, size given), COPY size 0 in mode HERE (opcode 35).
		std::string inst = hex("01") + num(c.start.size()) + hex("23") + num(c.size);
		std::string p = patch({made(c.want, c.start, inst, num(c.back))});
		Applied a = applybuffer(p, "");
		ASSERT_EQ(a.status, ORVANE_OK) << c.want << ": " << a.c.message;
		EXPECT_EQ(a.out, c.want);
		orvane_vcdiff_figures f;
		int status;
		surveymessage(p, status, f);
		EXPECT_EQ(status, ORVANE_OK);
		EXPECT_EQ(f.instructions[3], 1u);
		EXPECT_EQ(f.bytes[3], c.size);
	}
}

// VCD_TARGET: a window's segment is the target already written, read back
// through readtarget (or the target buffer). xdelta3 never writes these.
TEST(Vcdiff, TargetSegments)
{
	std::string first = "hello, world; ";
	std::string second = "world! hello"; // "world" from 7, "! ", "hello" from 0
	// COPY 5 from 7 (S), ADD "! " (opcode 3: ADD 2), COPY 5 from 0 (S).
	// With a segment of the whole first window (14 bytes at 0).
	std::string inst = hex("15 03 15");
	Window w2 = made(second, "! ", inst, num(7) + num(0), 6, first.size(), 0);
	std::string p = patch({made(first, first, hex("01") + num(first.size()), ""), w2});
	Read r = readpatch(p);
	ASSERT_EQ(r.status, ORVANE_OK) << r.message;
	EXPECT_EQ(r.info.targetwindows, 1u);
	EXPECT_EQ(r.info.readssource, 0);
	EXPECT_EQ(r.info.largestsegment, 14u);

	Applied a = applybuffer(p, "");
	ASSERT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.out, first + second);

	Caller caller;
	Applied b = applycalls(p, caller);
	ASSERT_EQ(b.status, ORVANE_OK) << b.c.message;
	EXPECT_EQ(b.out, first + second);
	EXPECT_EQ(caller.readbacks, 2u);
	EXPECT_EQ(caller.reads, 0u);

	orvane_vcdiff_figures f;
	int status;
	surveymessage(p, status, f);
	EXPECT_EQ(status, ORVANE_OK);
	EXPECT_EQ(f.instructions[3], 2u); // from the target
	EXPECT_EQ(f.bytes[3], 10u);
	EXPECT_EQ(f.instructions[2], 0u);

	// Without readtarget the window cannot be made.
	Caller none;
	Applied c = applycalls(p, none, 0, 0, false);
	EXPECT_EQ(c.status, ORVANE_ECALLBACK) << c.c.message;
	EXPECT_EQ(c.c.written, 14u);

	// A segment past what is written so far: 14 bytes at 1.
	Window late = w2;
	late.segpos = 1;
	r = readpatch(patch({made(first, first, hex("01") + num(first.size()), ""), late}));
	EXPECT_EQ(r.status, ORVANE_EINVALID);
	EXPECT_NE(r.message.find("window 2"), std::string::npos) << r.message;
	// The first window has no target behind it.
	r = readpatch(patch({made("", "", "", "", 6, 0, 0)}));
	EXPECT_EQ(r.status, ORVANE_OK) << r.message;
	r = readpatch(patch({made("", "", "", "", 6, 1, 0)}));
	EXPECT_EQ(r.status, ORVANE_EINVALID) << r.message;
}

// A patch cut anywhere, even by one byte, is incomplete, and says it
// should be downloaded again; one that ends after its header has no window.
TEST(Vcdiff, CutShortIsIncomplete)
{
	std::string two = example + window(made("more", "more", hex("05"), ""));
	for (size_t k = 3; k < two.size(); k++) {
		if (k == example.size())
			continue; // a whole first window
		std::string cut = two.substr(0, k);
		Read r = readpatch(cut);
		EXPECT_EQ(r.status, ORVANE_EINCOMPLETE) << k << ": " << r.message;
		EXPECT_NE(r.message.find("incomplete"), std::string::npos) << r.message;
		EXPECT_NE(r.message.find("downloaded again"), std::string::npos) << r.message;
		Applied a = applybuffer(cut, examplesource);
		EXPECT_EQ(a.status, ORVANE_EINCOMPLETE) << k;
		Caller caller;
		caller.source = examplesource;
		a = applycalls(cut, caller);
		EXPECT_EQ(a.status, ORVANE_EINCOMPLETE) << k;
		EXPECT_EQ(caller.writes, 0u) << k << ": nothing handed out";
	}
	Read r = readpatch(example.substr(0, example.size() - 1));
	EXPECT_NE(r.message.find("window 1"), std::string::npos) << r.message;
	// No window at all, with and without an application header.
	for (const std::string &p : {magic + hex("00"), magic + hex("04 04") + "t/s/"}) {
		r = readpatch(p);
		EXPECT_EQ(r.status, ORVANE_EINCOMPLETE) << r.message;
		EXPECT_NE(r.message.find("no window"), std::string::npos) << r.message;
	}
	// An empty target is one window of length 0.
	r = readpatch(patch({made("", "", "", "")}));
	EXPECT_EQ(r.status, ORVANE_OK) << r.message;
	Applied a = applybuffer(patch({made("", "", "", "")}), "");
	EXPECT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.out, "");
}

// The header's rules.
TEST(Vcdiff, Header)
{
	std::string w = window(made("ab", "ab", hex("03"), ""));
	struct Case {
		std::string patch;
		int status;
		const char *words;
	} cases[] = {
	        {"", ORVANE_EFORMAT, "not a VCDIFF patch"},
	        {hex("D6 C3"), ORVANE_EFORMAT, "not a VCDIFF patch"},
	        {hex("D6 C3 C5 00 00") + w, ORVANE_EFORMAT, "not a VCDIFF patch"},
	        {"PATCH", ORVANE_EFORMAT, "not a VCDIFF patch"},
	        {hex("D6 C3 C4"), ORVANE_EINCOMPLETE, "incomplete"},
	        {magic, ORVANE_EINCOMPLETE, "incomplete"},
	        {hex("D6 C3 C4 01 00") + w, ORVANE_EUNSUPPORTED, "version 1"},
	        {hex("D6 C3 C4 53 00") + w, ORVANE_EUNSUPPORTED, "0x53"},
	        {magic + hex("08") + w, ORVANE_EINVALID, "0x08"},
	        {magic + hex("80") + w, ORVANE_EINVALID, "0x80"},
	        {magic + hex("02 03 00 00 00") + w, ORVANE_EUNSUPPORTED, "code table"},
	        {magic + hex("01 01") + w, ORVANE_EUNSUPPORTED, "DJW"},
	        {magic + hex("01 10") + w, ORVANE_EUNSUPPORTED, "FGK"},
	        {magic + hex("01 07") + w, ORVANE_EUNSUPPORTED, "(ID 7)"},
	        {magic + hex("01"), ORVANE_EINCOMPLETE, "incomplete"},
	        {magic + hex("04 05") + "t/s/", ORVANE_EINCOMPLETE, "incomplete"},
	        {magic + hex("04 82 80 80 80 80 80 80 80 80 00"), ORVANE_EINVALID, "64 bits"},
	        {magic + hex("00") + w, ORVANE_OK, ""},
	        {magic + hex("01 02") + w, ORVANE_OK, ""},
	        {magic + hex("04 00") + w, ORVANE_OK, ""},
	        {magic + hex("05 02 05") + "t//s/" + w, ORVANE_OK, ""},
	};
	for (const Case &c : cases) {
		Read r = readpatch(c.patch);
		EXPECT_EQ(r.status, c.status) << r.message;
		EXPECT_NE(r.message.find(c.words), std::string::npos) << r.message;
		if (c.status != ORVANE_OK) {
			Applied a = applybuffer(c.patch, "");
			EXPECT_EQ(a.status, c.status);
			EXPECT_EQ(std::string(a.c.message), r.message);
		}
	}
	Read djw = readpatch(magic + hex("01 01") + w);
	EXPECT_NE(djw.message.find("xdelta3 -S lzma or -S none"), std::string::npos) << djw.message;
}

// The application header: the first and third fields are the names, a
// "#" and 64 lowercase hex digits at a name's end its BLAKE3-256 digest.
TEST(Vcdiff, ApplicationHeader)
{
	std::string w = window(made("ab", "ab", hex("03"), ""));
	std::string d1(64, 'a'),
	        d2 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
	struct Case {
		std::string app;
		std::string target, source;
		int targetdigest, sourcedigest;
	} cases[] = {
	        {"new.bin//old.bin/", "new.bin", "old.bin", 0, 0},
	        {"tgt/", "tgt", "", 0, 0},
	        {"", "", "", 0, 0},
	        {"a/lzma/b/lzma/", "a", "b", 0, 0},
	        {"new.bin#" + d2 + "//old.bin#" + d1 + "/", "new.bin", "old.bin", 1, 1},
	        {"new.bin#" + d2.substr(1) + "//old/", "new.bin#" + d2.substr(1), "old", 0, 0},
	        {"n#" + std::string(64, 'A') + "//o/", "n#" + std::string(64, 'A'), "o", 0, 0},
	        {"#" + d1 + "//", "", "", 1, 0},
	        {"x/y", "x", "", 0, 0},
	};
	for (const Case &c : cases) {
		std::string p = magic + hex("04") + num(c.app.size()) + c.app + w;
		Read r = readpatch(p);
		ASSERT_EQ(r.status, ORVANE_OK) << c.app << ": " << r.message;
		EXPECT_EQ(r.info.hasappheader, 1);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.info.appheader),
		                      size_t(r.info.appheadersize)),
		          c.app);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.info.targetname),
		                      r.info.targetnamesize),
		          c.target);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.info.sourcename),
		                      r.info.sourcenamesize),
		          c.source);
		EXPECT_EQ(r.info.hastargetdigest, c.targetdigest) << c.app;
		EXPECT_EQ(r.info.hassourcedigest, c.sourcedigest) << c.app;
	}
	std::string app = "t#" + d2 + "///o/";
	std::string p = magic + hex("04") + num(app.size()) + app + w;
	Read r = readpatch(p);
	ASSERT_EQ(r.status, ORVANE_OK);
	ASSERT_EQ(r.info.hastargetdigest, 1);
	EXPECT_EQ(r.info.targetdigest[0], 0x00);
	EXPECT_EQ(r.info.targetdigest[1], 0x11);
	EXPECT_EQ(r.info.targetdigest[15], 0xFF);
	EXPECT_EQ(r.info.targetdigest[31], 0xFF);
}

// The windows' rules, each broken once.
TEST(Vcdiff, EachRuleOfTheWindows)
{
	const std::string source = "0123456789abcdef";
	// ADD 2 (opcode 3), COPY 4 from 8 (SELF, opcode 20): "xy89ab".
	Window good = made("xy89ab", "xy", hex("03 14"), num(8), 5, 16, 0);
	ASSERT_EQ(applybuffer(patch({good}), source).status, ORVANE_OK);
	struct Case {
		const char *name;
		std::function<void(Window &)> change;
		const char *words;
	} cases[] = {
	        {"a Win_Indicator bit above 0x07", [](Window &w) { w.indicator |= 8; }, "0x0D"},
	        {"both VCD_SOURCE and VCD_TARGET", [](Window &w) { w.indicator |= 2; },
	         "both VCD_SOURCE and VCD_TARGET"},
	        {"a Delta_Indicator bit above 0x07", [](Window &w) { w.delta = 0x10; }, "0x10"},
	        {"a compressed section without a compressor", [](Window &w) { w.delta = 1; },
	         "names no compressor"},
	        {"a delta length one short", [](Window &w) { w.deltaoff = -1; }, "delta length"},
	        {"a delta length one long", [](Window &w) { w.deltaoff = 1; }, "delta length"},
	        {"a data byte left over", [](Window &w) { w.data += "z"; }, "data section"},
	        {"an address byte left over", [](Window &w) { w.addr += num(0); },
	         "addresses section"},
	        {"data missing", [](Window &w) { w.data = "x"; }, "past the data section"},
	        {"an address missing", [](Window &w) { w.addr = ""; },
	         "past the addresses section"},
	        {"an instruction's size missing", [](Window &w) { w.inst += hex("01"); },
	         "past the instructions section"},
	        {"the target window one short", [](Window &w) { w.targetsize++; },
	         "make 6 bytes of its 7"},
	        {"the target window one past", [](Window &w) { w.targetsize--; },
	         "past its 5 bytes"},
	        {"a copy from here", [](Window &w) { w.addr = num(16 + 2); }, "not below here"},
	        {"a copy from past here", [](Window &w) { w.addr = num(100); }, "not below here"},
	        {"a copy from the source into the window", [](Window &w) { w.addr = num(14); },
	         "runs past the source segment"},
	        {"a copy from HERE back past the start",
	         [](Window &w) { w.inst = hex("03 24"), w.addr = num(19); },
	         "before the segment's start"},
	        {"an address past 64 bits",
	         [](Window &w) { w.addr = hex("82 80 80 80 80 80 80 80 80 00"); }, "past 64 bits"},
	        {"near[0] plus an address past 64 bits",
	         [](Window &w) {
		         w.inst = hex("03 14 34");
		         w.addr = num(8) + hex("81 FF FF FF FF FF FF FF FF 7F");
		         w.targetsize = 10;
	         },
	         "past 64 bits"},
	        {"a segment ending past 64 bits", [](Window &w) { w.segpos = UINT64_MAX; },
	         "past 64 bits"},
	        {"a segment and window past 64 bits", [](Window &w) { w.segsize = UINT64_MAX - 2; },
	         "past 64 bits"},
	        {"a segment length past 64 bits", [](Window &w) { w.segsize = 0; },
	         "past 64 bits"}, // patched below
	};
	for (const Case &c : cases) {
		Window w = good;
		c.change(w);
		std::string p = patch({w});
		if (std::string(c.name) == "a segment length past 64 bits")
			p = magic + hex("00 05 82 80 80 80 80 80 80 80 80 00 00");
		Read r = readpatch(p);
		int status = r.status;
		std::string message = r.message;
		if (status == ORVANE_OK) {
			orvane_vcdiff_figures f;
			message = surveymessage(p, status, f);
		}
		EXPECT_EQ(status, ORVANE_EINVALID) << c.name << ": " << message;
		EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
		EXPECT_EQ(message.rfind("invalid: ", 0), 0u) << message;
		Applied a = applybuffer(p, source);
		EXPECT_EQ(a.status, ORVANE_EINVALID) << c.name;
		EXPECT_EQ(std::string(a.c.message), message);
	}
}

// A window is weighed as soon as its header is read: one of 2^40 bytes is
// refused before anything is asked for, and the caller's limit holds.
TEST(Vcdiff, MemoryLimit)
{
	Window huge;
	huge.targetsize = uint64_t(1) << 40;
	huge.inst = hex("01") + num(huge.targetsize);
	std::string p = patch({huge});
	Read r = readpatch(p);
	EXPECT_EQ(r.status, ORVANE_ENOMEM) << r.message;
	EXPECT_NE(r.message.find("1099511627776"), std::string::npos) << r.message;
	// With no limit to speak of, it is read, and its missing data found.
	r = readpatch(p, UINT64_MAX);
	EXPECT_EQ(r.status, ORVANE_OK) << r.message;
	orvane_vcdiff_figures f;
	char why[320];
	EXPECT_EQ(orvane_vcdiff_survey(u(p), p.size(), UINT64_MAX, &f, why, sizeof why),
	          ORVANE_EINVALID)
	        << why;
	Applied a = applybuffer(p, "");
	EXPECT_EQ(a.status, ORVANE_ENOMEM);
	// Even cut short: the window's length is weighed first.
	r = readpatch(p.substr(0, 13));
	EXPECT_EQ(r.status, ORVANE_ENOMEM) << r.message;

	// The worked example's window is 143 bytes.
	EXPECT_EQ(readpatch(example, 142).status, ORVANE_ENOMEM);
	EXPECT_EQ(readpatch(example, 143).status, ORVANE_OK);
	Caller c1;
	c1.source = examplesource;
	a = applycalls(example, c1, 0, 142);
	EXPECT_EQ(a.status, ORVANE_ENOMEM) << a.c.message;
	EXPECT_EQ(c1.reads + c1.writes, 0u);
	Caller c2;
	c2.source = examplesource;
	a = applycalls(example, c2, 0, 143);
	EXPECT_EQ(a.status, ORVANE_OK) << a.c.message;
	EXPECT_EQ(a.c.memory, 143u);
}

// The checks of apply: the source's length, each window's Adler-32.
TEST(Vcdiff, WrongSource)
{
	std::string wrong = examplesource;
	wrong[10] ^= 1;
	Applied a = applybuffer(example, wrong);
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(a.c.window, 1u);
	EXPECT_EQ(a.c.expectedadler, 0x4BE5310Du);
	std::string t = exampletarget();
	t[10] ^= 1; // by COPY 20 from 0
	t[55] ^= 1; // and COPY 90 from 0 at 45
	EXPECT_EQ(a.c.actualadler, adler(t));
	char want[320];
	snprintf(want, sizeof want,
	         "the file is not the one this patch was made from, or the patch is damaged: "
	         "window 1's Adler-32 is %08X, but the patch says 4BE5310D",
	         (unsigned)adler(t));
	EXPECT_STREQ(a.c.message, want);
	EXPECT_EQ(a.c.written, 0u);
	Caller caller;
	caller.source = wrong;
	a = applycalls(example, caller);
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(caller.writes, 0u) << "a window that fails is never handed out";

	// Checksums ignored: made and handed out, and still reported.
	a = applybuffer(example, wrong, ORVANE_IGNORECHECKSUMS);
	EXPECT_EQ(a.status, ORVANE_OK);
	EXPECT_EQ(a.out, t);
	EXPECT_EQ(a.c.window, 1u);
	EXPECT_EQ(a.c.actualadler, adler(t));
	EXPECT_STREQ(a.c.message, want);

	// A later window: the first is handed out, the second is not.
	std::string two = example + window(made("more", "more", hex("05"), ""));
	two[two.size() - 5] = 'M';
	Caller c2;
	c2.source = examplesource;
	a = applycalls(two, c2);
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(a.c.window, 2u);
	EXPECT_EQ(c2.writes, 1u);
	EXPECT_NE(std::string(a.c.message).find("window 2's Adler-32"), std::string::npos);

	// Too short: the patch reads 135 bytes.
	a = applybuffer(example, examplesource.substr(0, 134));
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(a.c.neededsize, 135u);
	EXPECT_STREQ(a.c.message, "the file is not the one this patch was made from: the patch "
	                          "reads 135 bytes of it, but it has 134");
	a = applybuffer(example, examplesource.substr(0, 134), ORVANE_IGNORECHECKSUMS);
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	// A longer file is read as far as the patch reads.
	a = applybuffer(example, examplesource + "tail");
	EXPECT_EQ(a.status, ORVANE_OK);

	// The source's name from the application header, escaped.
	std::string app = "out//Game (Europe)\x01\\\xE2\x80\xAE\xFF.bin/";
	std::string named = magic + hex("04") + num(app.size()) + app + example.substr(5);
	a = applybuffer(named, wrong);
	EXPECT_EQ(a.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(std::string(a.c.message)
	                  .rfind("this patch was made from 'Game "
	                         "(Europe)\\x01\\x5C\\u202E\\xFF.bin', "
	                         "and the file is not that one, or the patch is "
	                         "damaged: window 1's Adler-32 is ",
	                         0),
	          0u)
	        << a.c.message;
	a = applybuffer(named, "");
	EXPECT_STREQ(a.c.message,
	             "this patch was made from 'Game (Europe)\\x01\\x5C\\u202E\\xFF.bin', and the "
	             "file is not that one: the patch reads 135 bytes of it, but it "
	             "has 0");
}

// BLAKE3 digests in the application header: the source is checked in one
// pass before anything is handed out, the result once it is whole.
TEST(Vcdiff, Digests)
{
	using vcdiffarmor::armored;
	using vcdiffarmor::blake3hex;
	const std::string target = exampletarget();
	const std::string named = vcdiffarmor::withappheader(example, "Hack.bin//Game.bin/");
	const std::string both = armored(named, blake3hex(examplesource), blake3hex(target));
	// A source longer than the block it is read in for the digest.
	std::string longer = examplesource + harness::pattern(200000, 3);
	struct Case {
		const char *name;
		std::string patch, source;
		unsigned flags;
		int status;
		int sourcechecked, sourceok, alreadypatched, targetchecked, targetok;
		bool handedout;
		const char *message;
	} cases[] = {
	        {"both right", both, examplesource, 0, ORVANE_OK, 1, 1, 0, 1, 1, true, ""},
	        {"a longer source", armored(named, blake3hex(longer), blake3hex(target)), longer, 0,
	         ORVANE_OK, 1, 1, 0, 1, 1, true, ""},
	        {"only the target's", armored(named, "", blake3hex(target)), examplesource, 0,
	         ORVANE_OK, 0, 0, 0, 1, 1, true, ""},
	        {"another source of the same length", both, examplesource.substr(0, 134) + "?", 0,
	         ORVANE_EWRONGFILE, 1, 0, 0, 0, 0, false,
	         "this patch was made from 'Game.bin', and the file is not that one: its BLAKE3 "
	         "digest is not the one the patch gives"},
	        {"another source, checks ignored", both, examplesource.substr(0, 134) + "?",
	         ORVANE_IGNORECHECKSUMS, ORVANE_OK, 1, 0, 0, 1, 1, true,
	         "this patch was made from 'Game.bin', and the file is not that one: its BLAKE3 "
	         "digest is not the one the patch gives"},
	        {"the target already", both, target, 0, ORVANE_EWRONGFILE, 1, 0, 1, 0, 0, false,
	         "the file is already patched: it is 'Hack.bin', the file this patch makes"},
	        {"the target already, shorter than the patch reads",
	         armored(named, blake3hex(examplesource), blake3hex(fox)), fox, 0,
	         ORVANE_EWRONGFILE, 0, 0, 1, 0, 0, false,
	         "the file is already patched: it is 'Hack.bin', the file this patch makes"},
	        {"the result's digest wrong",
	         armored(named, blake3hex(examplesource), blake3hex(fox)), examplesource, 0,
	         ORVANE_ETARGET, 1, 1, 0, 1, 0, true,
	         "the result is not the file this patch makes: its BLAKE3 digest is not the one "
	         "the patch gives"},
	        {"the result's digest wrong, checks ignored",
	         armored(named, blake3hex(examplesource), blake3hex(fox)), examplesource,
	         ORVANE_IGNORECHECKSUMS, ORVANE_OK, 1, 1, 0, 1, 0, true,
	         "the result is not the file this patch makes: its BLAKE3 digest is not the one "
	         "the patch gives"},
	};
	for (const Case &k : cases) {
		Read r = readpatch(k.patch);
		ASSERT_EQ(r.status, ORVANE_OK) << k.name << ": " << r.message;
		EXPECT_EQ(r.info.memory, 65536u) << k.name; // the block of the source's pass
		Applied a = applybuffer(k.patch, k.source, k.flags);
		EXPECT_EQ(a.status, k.status) << k.name << ": " << a.c.message;
		EXPECT_EQ(a.c.sourcechecked, k.sourcechecked) << k.name;
		EXPECT_EQ(a.c.sourceok, k.sourceok) << k.name;
		EXPECT_EQ(a.c.alreadypatched, k.alreadypatched) << k.name;
		EXPECT_EQ(a.c.targetchecked, k.targetchecked) << k.name;
		EXPECT_EQ(a.c.targetok, k.targetok) << k.name;
		EXPECT_STREQ(a.c.message, k.message) << k.name;
		if (k.status == ORVANE_OK && k.sourceok) {
			EXPECT_EQ(a.out, target) << k.name;
		}

		Caller caller;
		caller.source = k.source;
		Applied b = applycalls(k.patch, caller, k.flags);
		EXPECT_EQ(b.status, k.status) << k.name << ": " << b.c.message;
		EXPECT_STREQ(b.c.message, k.message) << k.name;
		EXPECT_EQ(caller.writes > 0, k.handedout) << k.name;
		if (k.sourcechecked || k.alreadypatched) {
			EXPECT_GE(caller.reads, (k.source.size() + 65535) / 65536) << k.name;
		}
		EXPECT_LE(b.c.memory, r.info.memory) << k.name;
	}
	// The name's control characters (and backslashes) are escaped.
	std::string odd = armored(vcdiffarmor::withappheader(example, "a\nb\x1b\\//s/"),
	                          blake3hex(examplesource), blake3hex(target));
	Applied a = applybuffer(odd, target);
	EXPECT_STREQ(a.c.message,
	             "the file is already patched: it is 'a\\x0Ab\\x1B\\x5C', the file this patch "
	             "makes");
	// A reading of the source that fails during the pass.
	Caller caller;
	caller.source = examplesource;
	caller.failread = 1;
	Applied b = applycalls(both, caller);
	EXPECT_EQ(b.status, ORVANE_ECALLBACK) << b.c.message;
	EXPECT_EQ(caller.writes, 0u);
}

// A callback that fails stops the call with ORVANE_ECALLBACK.
TEST(Vcdiff, CallbackFailures)
{
	std::string two = example + window(made("more", "more", hex("05"), ""));
	struct Case {
		int read, write;
		size_t written;
	} cases[] = {{1, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 2, 143}};
	for (const Case &k : cases) {
		Caller caller;
		caller.source = examplesource;
		caller.failread = k.read;
		caller.failwrite = k.write;
		Applied a = applycalls(two, caller);
		EXPECT_EQ(a.status, ORVANE_ECALLBACK) << a.c.message;
		EXPECT_EQ(a.c.written, k.written);
		EXPECT_NE(std::string(a.c.message).find("window"), std::string::npos);
	}
	// The range the caller is asked for.
	orvane_vcdiff_io io = {nullptr, nullptr, 135, nullptr, nullptr, nullptr, 0};
	orvane_vcdiff_check c;
	EXPECT_EQ(orvane_vcdiff_apply(u(example), example.size(), &io, 0, &c), ORVANE_ERANGE);
	io.source = u(examplesource);
	EXPECT_EQ(orvane_vcdiff_apply(u(example), example.size(), &io, 0, &c), ORVANE_OK)
	        << c.message;
	EXPECT_EQ(c.written, 0u); // made and checked, but with no write, not handed out
	EXPECT_EQ(orvane_vcdiff_apply(u(example), example.size(), nullptr, 0, &c), ORVANE_ERANGE);
	unsigned char small[142];
	EXPECT_EQ(orvane_vcdiff_apply_buffer(u(example), example.size(), u(examplesource), 135,
	                                     small, sizeof small, 0, &c),
	          ORVANE_ERANGE);
}

#ifdef ORVANE_LZMA
// One xz stream, flushed at each section's end and never finished, as
// xdelta3 writes each kind of section.
struct Xz {
	lzma_stream z = LZMA_STREAM_INIT;
	Xz() { EXPECT_EQ(lzma_easy_encoder(&z, 1, LZMA_CHECK_NONE), LZMA_OK); }
	~Xz() { lzma_end(&z); }
	std::string flush(const std::string &in)
	{
		std::string out;
		z.next_in = u(in);
		z.avail_in = in.size();
		for (;;) {
			unsigned char buf[4096];
			z.next_out = buf;
			z.avail_out = sizeof buf;
			lzma_ret r = lzma_code(&z, LZMA_SYNC_FLUSH);
			out.append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
			if (r != LZMA_OK) {
				EXPECT_EQ(r, LZMA_STREAM_END);
				return out;
			}
		}
	}
	// A compressed section: its size, then the stream's next bytes.
	std::string section(const std::string &in) { return num(in.size()) + flush(in); }
};

// A window that ADDs its target, with the data section compressed.
Window compressed(const std::string &target, const std::string &section)
{
	Window w = made(target, section, hex("01") + num(target.size()), "");
	w.delta = 1;
	return w;
}

const std::string lzmaheader = hex("01 02");

// The rules of the LZMA sections, each broken once.
TEST(Vcdiff, LzmaSections)
{
	std::string a = harness::pattern(3000, 1) + std::string(2000, 'z'), b = "second window";
	{
		// Carried across windows: only the first section starts the stream;
		// a window in between that compresses nothing leaves it be.
		Xz xz;
		std::string p =
		        patch({compressed(a, xz.section(a)), made("plain", "plain", hex("06"), ""),
		               compressed(b, xz.section(b))},
		              lzmaheader);
		Read r = readpatch(p);
		ASSERT_EQ(r.status, ORVANE_OK) << r.message;
		EXPECT_EQ(r.info.compressor, ORVANE_VCDIFF_LZMA);
		EXPECT_GT(r.info.memory, a.size() + a.size());
		Applied x = applybuffer(p, "");
		ASSERT_EQ(x.status, ORVANE_OK) << x.c.message;
		EXPECT_EQ(x.out, a + "plain" + b);
		EXPECT_LE(x.c.memory, r.info.memory);
		EXPECT_GT(x.c.memory, 2 * a.size());
		orvane_vcdiff_figures f;
		int status;
		surveymessage(p, status, f);
		EXPECT_EQ(status, ORVANE_OK);
		EXPECT_EQ(f.bytes[0], a.size() + 5 + b.size());
		// Too little memory for the decoder, weighed from its block header.
		EXPECT_EQ(readpatch(p, r.info.memory - 1).status, ORVANE_ENOMEM);
		EXPECT_EQ(readpatch(p, r.info.memory).status, ORVANE_OK);
		Caller caller;
		x = applycalls(p, caller, 0, r.info.memory);
		EXPECT_EQ(x.status, ORVANE_OK) << x.c.message;
	}
	struct Case {
		const char *name;
		std::function<std::string()> make;
		int status;
		const char *words;
	} cases[] = {
	        {"a size of 0",
	         [&] {
		         Xz xz;
		         return patch({compressed(a, num(0) + xz.flush(a))}, lzmaheader);
	         },
	         ORVANE_EINVALID, "size is 0"},
	        {"a size one short",
	         [&] {
		         Xz xz;
		         Window w = compressed(a, num(a.size() - 1) + xz.flush(a));
		         return patch({w}, lzmaheader);
	         },
	         ORVANE_EINVALID, "gives more than the 4999 bytes it says"},
	        {"a size one long",
	         [&] {
		         Xz xz;
		         Window w = compressed(a, num(a.size() + 1) + xz.flush(a));
		         return patch({w}, lzmaheader);
	         },
	         ORVANE_EINVALID, "gives 5000 bytes, not the 5001 it says"},
	        {"a section with the next one's bytes too",
	         [&] {
		         Xz xz;
		         std::string both = xz.section(a) + xz.flush(b);
		         return patch({compressed(a, both)}, lzmaheader);
	         },
	         ORVANE_EINVALID, "data section"},
	        {"a later section that starts a stream again",
	         [&] {
		         Xz one, two;
		         return patch(
		                 {compressed(a, one.section(a)), compressed(b, two.section(b))},
		                 lzmaheader);
	         },
	         ORVANE_EINVALID, "window 2"},
	        {"a first section that is no xz stream",
	         [&] { return patch({compressed(a, num(a.size()) + a)}, lzmaheader); },
	         ORVANE_EINVALID, "does not begin an LZMA stream"},
	        {"a first section too short for the stream's headers",
	         [&] {
		         Xz xz;
		         return patch({compressed(a, xz.section(a).substr(0, 10))}, lzmaheader);
	         },
	         ORVANE_EINVALID, "does not begin an LZMA stream"},
	        {"a size past the section",
	         [&] { return patch({compressed(a, hex("81"))}, lzmaheader); }, ORVANE_EINVALID,
	         "ends inside its size"},
	        {"a size past 64 bits",
	         [&] {
		         return patch({compressed(a, hex("82 80 80 80 80 80 80 80 80 00"))},
		                      lzmaheader);
	         },
	         ORVANE_EINVALID, "past 64 bits"},
	        {"a size past the memory limit",
	         [&] {
		         Xz xz;
		         return patch({compressed(a, num(uint64_t(1) << 40) + xz.flush(a))},
		                      lzmaheader);
	         },
	         ORVANE_ENOMEM, "memory"},
	};
	for (const Case &c : cases) {
		std::string p = c.make();
		Read r = readpatch(p);
		int status = r.status;
		std::string message = r.message;
		if (status == ORVANE_OK) {
			orvane_vcdiff_figures f;
			message = surveymessage(p, status, f);
		}
		EXPECT_EQ(status, c.status) << c.name << ": " << message;
		EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
		Applied x = applybuffer(p, "");
		EXPECT_EQ(x.status, c.status) << c.name;
		EXPECT_EQ(std::string(x.c.message), message) << c.name;
	}
	// A stream damaged inside: refused, never taken as the target.
	Xz xz;
	std::string section = xz.section(a);
	for (size_t at : {size_t(14), size_t(20), section.size() / 2, section.size() - 2}) {
		std::string damaged = section;
		damaged[at] = char(damaged[at] ^ 0x41);
		Applied x = applybuffer(patch({compressed(a, damaged)}, lzmaheader), "");
		EXPECT_NE(x.status, ORVANE_OK) << at;
	}
}
#endif

#ifdef ORVANE_LZMA
// xz's framing by hand, for a stream whose second block asks for a far
// larger dictionary than its first: the stream header (no check), a block
// header for LZMA2 with the dictionary's byte, the end of a block.
std::string le32(uint32_t v)
{
	return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string crc32le(const std::string &s)
{
	return le32(lzma_crc32(u(s), s.size(), 0));
}

std::string xzstreamheader()
{
	std::string flags = hex("00 00");
	return "\xFD"
	       "7zXZ" +
	       std::string(1, '\0') + flags + crc32le(flags);
}

std::string xzblockheader(unsigned dictbyte)
{
	std::string h = hex("02 00 21 01") + char(dictbyte) + std::string(3, '\0');
	return h + crc32le(h);
}

// One uncompressed LZMA2 chunk of one byte, with a dictionary reset.
std::string xzbyte(char b)
{
	return hex("01 00 00") + b;
}

// Each later block's decoder grows only into what the window's buffers and
// the other decoders leave: window 1 starts the data and instructions
// streams with a 4 KiB dictionary; window 2 ends each block (its end, and
// padding to four bytes) and starts another with a 48 MiB one. Two of those pass 64 MiB, while the
// headers read give the first blocks' figure alone.
TEST(Vcdiff, LzmaLaterBlocksHeldToTheLimit)
{
	auto section = [](bool first, char b) {
		std::string s = num(1);
		s += first ? xzstreamheader() + xzblockheader(0)
		           : hex("00 00 00 00") + xzblockheader(27);
		return s + xzbyte(b);
	};
	std::vector<Window> windows;
	for (int k = 0; k < 2; k++) {
		Window w;
		w.targetsize = 1;
		w.delta = 3;
		w.data = section(k == 0, k == 0 ? 'A' : 'B');
		w.inst = section(k == 0, '\x02'); // ADD 1
		windows.push_back(w);
	}
	std::string p = patch(windows, lzmaheader);
	const uint64_t mib = uint64_t(1) << 20;
	Read r = readpatch(p, 64 * mib);
	ASSERT_EQ(r.status, ORVANE_OK) << r.message;
	EXPECT_LT(r.info.memory, mib);
	struct Case {
		uint64_t memlimit;
		int status;
		const char *message;
	} cases[] = {
	        {64 * mib, ORVANE_ENOMEM,
	         "window 2: decompressing its instructions section needs more memory than the "
	         "limit of 67108864 bytes leaves beside the window's buffers and the other "
	         "sections' decompressors"},
	        {128 * mib, ORVANE_OK, ""},
	};
	for (const Case &c : cases) {
		Caller caller;
		Applied a = applycalls(p, caller, 0, c.memlimit);
		EXPECT_EQ(a.status, c.status) << c.memlimit;
		EXPECT_EQ(std::string(a.c.message), c.message) << c.memlimit;
		EXPECT_LE(a.c.memory, c.memlimit);
		if (c.status == ORVANE_OK) {
			EXPECT_EQ(a.out, "AB");
			EXPECT_GT(a.c.memory, 96 * mib);
		}
	}
}
#endif

#ifndef ORVANE_LZMA
// A build without liblzma refuses compressed sections.
TEST(Vcdiff, LzmaSectionsUnsupported)
{
	Window w = made("abc", num(3) + "xz", hex("01") + num(3), "");
	w.delta = 1;
	Read r = readpatch(patch({w}, hex("01 02")));
	EXPECT_EQ(r.status, ORVANE_EUNSUPPORTED) << r.message;
	EXPECT_NE(r.message.find("LZMA"), std::string::npos) << r.message;
}
#endif

// Threads apply and survey their own patches at once: the library keeps
// nothing between calls (liblzma's decoders included). Run under
// ThreadSanitizer with the suite.
TEST(Vcdiff, ApplyIsReentrant)
{
	struct Job {
		std::string patch, source, target;
	};
	std::vector<Job> jobs;
	for (int k = 0; k < 6; k++) {
		std::string target = harness::pattern(20000 + 1000 * k, k) + std::string(3000, 'x');
		std::string p;
#ifdef ORVANE_LZMA
		Xz xz;
		p = patch({compressed(target, xz.section(target))}, lzmaheader);
#else
		p = patch({made(target, target, hex("01") + num(target.size()), "")});
#endif
		p = vcdiffarmor::armored(vcdiffarmor::withappheader(p, "t//s/"),
		                         vcdiffarmor::blake3hex(""),
		                         vcdiffarmor::blake3hex(target));
		jobs.push_back({p, "", target});
	}
	jobs.push_back({example, examplesource, exampletarget()});
	std::vector<int> agreed(jobs.size(), 0);
	std::vector<std::thread> threads;
	for (size_t t = 0; t < jobs.size(); t++)
		threads.emplace_back([&, t] {
			const Job &j = jobs[t];
			for (int round = 0; round < 50; round++) {
				Applied a = applybuffer(j.patch, j.source);
				orvane_vcdiff_figures f;
				agreed[t] += a.status == ORVANE_OK && a.out == j.target &&
				             orvane_vcdiff_survey(u(j.patch), j.patch.size(), 0, &f,
				                                  nullptr, 0) == ORVANE_OK;
			}
		});
	for (auto &t : threads)
		t.join();
	for (size_t t = 0; t < jobs.size(); t++)
		EXPECT_EQ(agreed[t], 50) << t;
}

// Patches made by xdelta3 itself, of generated pairs, with each way it has
// of writing them.
bool havexdelta3(Scratch &s)
{
	return s.run("/bin/sh", {"-c", "command -v xdelta3 >/dev/null"}).status == 0;
}

std::string generated(std::mt19937 &rng, size_t size)
{
	std::string s(size, '\0');
	for (char &c : s)
		c = char(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
	return s;
}

// The source with edits: bytes changed, stretches moved, cut and added.
std::string edited(std::mt19937 &rng, const std::string &source)
{
	std::string t = source;
	for (int k = 0; k < 20 && !t.empty(); k++) {
		size_t at = rng() % t.size();
		switch (rng() % 4) {
		case 0:
			t[at] = char(rng());
			break;
		case 1:
			t.insert(at, generated(rng, rng() % 300));
			break;
		case 2:
			t.erase(at, rng() % 200);
			break;
		default: {
			size_t from = rng() % t.size();
			t.insert(at, t.substr(from, rng() % 2000));
		}
		}
	}
	return t;
}

TEST(Vcdiff, PatchesMadeByXdelta3)
{
	Scratch s;
	if (!havexdelta3(s))
		GTEST_SKIP() << "xdelta3 is not installed";
	std::mt19937 rng(20270103);
	struct Pair {
		std::string source, target;
	};
	std::vector<Pair> pairs;
	for (size_t size : {0, 1, 100, 5000, 70000, 300000}) {
		std::string source = generated(rng, size);
		pairs.push_back({source, edited(rng, source)});
	}
	pairs.push_back({"", generated(rng, 3000)});
	pairs.push_back({generated(rng, 3000), ""});
	std::string same = generated(rng, 100000);
	pairs.push_back({same, same});
	std::vector<std::vector<std::string>> optionsets = {
	        {"-S", "none"},
	        {"-S", "none", "-A"},
	        {"-S", "none", "-n"},
	        {"-S", "none", "-W", "16384"},
	        {"-S", "none", "-9", "-W", "16384", "-B", "524288"},
	        {"-S", "none", "-0"},
#ifdef ORVANE_LZMA
	        {"-S", "lzma"},
	        {"-S", "lzma", "-A", "-n"},
	        {"-S", "lzma", "-W", "16384"},
	        {"-S", "lzma", "-9", "-W", "16384", "-B", "524288", "-n"},
#endif
	};
	size_t k = 0;
	for (const Pair &pair : pairs) {
		s.write("source", pair.source);
		s.write("target", pair.target);
		for (const auto &options : optionsets) {
			std::vector<std::string> args = {"-e", "-f", "-s", "source"};
			args.insert(args.end(), options.begin(), options.end());
			args.push_back("target");
			args.push_back("patch");
			harness::Result made = s.run("/usr/bin/env", [&] {
				std::vector<std::string> a = {"xdelta3"};
				a.insert(a.end(), args.begin(), args.end());
				return a;
			}());
			ASSERT_EQ(made.status, 0) << made.err;
			std::string p = s.read("patch");
			std::string what = "pair " + std::to_string(k) + " with";
			for (const std::string &o : options)
				what += " " + o;

			Read r = readpatch(p);
			ASSERT_EQ(r.status, ORVANE_OK) << what << ": " << r.message;
			EXPECT_EQ(r.info.targetsize, pair.target.size()) << what;
			Applied a = applybuffer(p, pair.source);
			ASSERT_EQ(a.status, ORVANE_OK) << what << ": " << a.c.message;
			EXPECT_TRUE(a.out == pair.target) << what;
			EXPECT_LE(a.c.memory, r.info.memory) << what;

			Caller caller;
			caller.source = pair.source;
			Applied b = applycalls(p, caller);
			ASSERT_EQ(b.status, ORVANE_OK) << what << ": " << b.c.message;
			EXPECT_TRUE(b.out == pair.target) << what;
			EXPECT_EQ(caller.writes, r.info.windows) << what;

			orvane_vcdiff_figures f;
			int status;
			std::string why = surveymessage(p, status, f);
			ASSERT_EQ(status, ORVANE_OK) << what << ": " << why;
			EXPECT_EQ(f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3],
			          pair.target.size());

			// Armored with both files' digests, both are checked.
			if (r.info.hasappheader) {
				std::string armored =
				        vcdiffarmor::armoredfor(p, pair.source, pair.target);
				Caller c2;
				c2.source = pair.source;
				Applied d = applycalls(armored, c2);
				ASSERT_EQ(d.status, ORVANE_OK) << what << ": " << d.c.message;
				EXPECT_TRUE(d.out == pair.target) << what;
				EXPECT_EQ(d.c.sourceok + d.c.targetok, 2) << what;
			}

			// Against another source, a window's Adler-32 tells.
			if (r.info.readssource && r.info.checkedwindows == r.info.windows &&
			    f.bytes[2] > 0) {
				std::string wrong = pair.source;
				for (size_t i = 0; i < wrong.size(); i += 3)
					wrong[i] = char(wrong[i] ^ 0x55);
				Applied bad = applybuffer(p, wrong);
				EXPECT_EQ(bad.status, ORVANE_EWRONGFILE) << what;
				EXPECT_GE(bad.c.window, 1u) << what;
				EXPECT_NE(bad.c.expectedadler, bad.c.actualadler);
			}
		}
		k++;
	}
}

// xdelta3 writes the worked example byte for byte.
TEST(Vcdiff, Xdelta3WritesTheWorkedExample)
{
	Scratch s;
	if (!havexdelta3(s))
		GTEST_SKIP() << "xdelta3 is not installed";
	s.write("source", examplesource);
	s.write("target", exampletarget());
	harness::Result made = s.run("/usr/bin/env", {"xdelta3", "-e", "-f", "-S", "none", "-A",
	                                              "-s", "source", "target", "patch"});
	ASSERT_EQ(made.status, 0) << made.err;
	EXPECT_EQ(s.read("patch"), example);
}

} // namespace

// The library's VCDIFF reader held to an independent model (vcdiffmodel.h)
// and to Debian's xdelta3: patches xdelta3 makes over its options are
// decoded by the library (whole, and through callbacks), by the model and by
// `xdelta3 -d`, and all three must give the target; hand-made patches reach
// each instruction, address mode and LZMA's carry-over between windows by
// name; and mutated patches must get the same class of refusal, or the same
// bytes, from the library and the model.
//
// ORVANE_VCDIFF_SEED=N reruns one random case; ORVANE_VCDIFF_CASES=N sets
// how many pairs go through xdelta3 (160 unless set: every mix of -0..-9,
// -S none/lzma, -A, -n and small -W/-B once), ORVANE_VCDIFF_MUTATIONS=N how
// many mutated patches (3000). Sanitized and emulated builds take a fifth of
// the mutations, and pairs of up to 70000 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "orvane.h"
#include "vcdiffmodel.h"

namespace vm = vcdiffmodel;
using bytes = vm::bytes;

namespace {

// A sanitized or emulated build, many times slower.
bool slow()
{
#ifdef ORVANE_SANITIZED
	return true;
#else
	return std::string(ORVANE_EMULATOR).size() > 0;
#endif
}

uint32_t fromenv(const char *name, uint32_t otherwise)
{
	const char *v = getenv(name);
	return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : otherwise;
}

// LZMA sections are read where the library is built with liblzma; without
// it, the library and the model refuse them as unsupported.
bool lzmabuilt()
{
#ifdef ORVANE_LZMA
	return true;
#else
	return false;
#endif
}

bytes text(const char *s)
{
	return bytes(s, s + strlen(s));
}

// What the library made of a patch, one way or another.
struct got {
	int status = 0;
	bytes target;
	orvane_vcdiff_check check{};
	std::string fault; // a callback asked for bytes it may not
};

// Through the callbacks: the source read piece by piece as the copies ask,
// the target read back for VCD_TARGET windows, each window handed out.
struct sink {
	const bytes *source;
	bytes out;
	std::string fault;
	uint64_t reads = 0;
	int stopafter = -1; // the write callback fails at this window, from 0
	int windows = 0;
};

int readsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	sink *s = static_cast<sink *>(user);
	s->reads++;
	if (at > s->source->size() || n > s->source->size() - at) {
		s->fault = "the source is read past its end";
		return 1;
	}
	if (n)
		memcpy(buf, s->source->data() + at, n);
	return 0;
}

int readtarget(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	sink *s = static_cast<sink *>(user);
	if (at > s->out.size() || n > s->out.size() - at) {
		s->fault = "the target is read past what was handed out";
		return 1;
	}
	if (n)
		memcpy(buf, s->out.data() + at, n);
	return 0;
}

int write(void *user, const unsigned char *b, size_t n)
{
	sink *s = static_cast<sink *>(user);
	if (s->windows++ == s->stopafter)
		return 1;
	s->out.insert(s->out.end(), b, b + n);
	return 0;
}

got applycallbacks(const bytes &patch, const bytes &source, unsigned flags = 0, int stopafter = -1)
{
	got g;
	sink s;
	s.source = &source;
	s.stopafter = stopafter;
	orvane_vcdiff_io io{};
	io.user = &s;
	io.source = nullptr;
	io.sourcesize = source.size();
	io.readsource = readsource;
	io.readtarget = readtarget;
	io.write = write;
	g.status = orvane_vcdiff_apply(patch.data(), patch.size(), &io, flags, &g.check);
	g.fault = s.fault;
	if (g.check.written != s.out.size() && g.fault.empty())
		g.fault = "written is " + std::to_string(g.check.written) + ", handed out " +
		          std::to_string(s.out.size());
	g.target = s.out;
	if (g.status != ORVANE_OK)
		g.target.clear();
	return g;
}

got applybuffer(const bytes &patch, const bytes &source, unsigned flags = 0)
{
	got g;
	orvane_vcdiff_info info;
	char message[200];
	uint64_t size = 0;
	if (orvane_vcdiff_read(patch.data(), patch.size(), 0, &info, message, sizeof message) ==
	    ORVANE_OK)
		size = info.targetsize;
	if (size > (uint64_t(1) << 26))
		return applycallbacks(patch, source, flags); // a mutated patch's: no buffer for it
	g.target.assign(size_t(size) + 1, 0xA5);
	g.status =
	        orvane_vcdiff_apply_buffer(patch.data(), patch.size(), source.data(), source.size(),
	                                   g.target.data(), g.target.size(), flags, &g.check);
	g.target.resize(size_t(size));
	if (g.status != ORVANE_OK)
		g.target.clear();
	return g;
}

std::string verdicts(const vm::outcome &want, int status)
{
	return std::string("the library's status is ") + std::to_string(status) + ", the model's " +
	       vm::name(want.verdict) + " (" + want.rule + ", window " +
	       std::to_string(want.window) + ")";
}

// "" when the library agrees with the model: the same class, and on
// success the same bytes. Where the patch declares memory near the limit,
// the library may refuse it for that instead.
std::string agree(const vm::outcome &want, int status, const bytes &target,
                  const std::string &fault = "")
{
	if (!fault.empty())
		return fault;
	if (status == ORVANE_ENOMEM && want.peak >= vm::defaultlimit / 4)
		return "";
	if (want.verdict == vm::nomem && status != ORVANE_OK)
		return "";
	if (status != vm::status(want.verdict))
		return verdicts(want, status);
	if (status == ORVANE_OK && target != want.target)
		return "the library's bytes differ from the model's (" +
		       std::to_string(target.size()) + " and " +
		       std::to_string(want.target.size()) + " bytes)";
	return "";
}

std::string agreesurvey(const bytes &patch)
{
	vm::outcome want = vm::survey(patch);
	orvane_vcdiff_figures f;
	char message[200] = "";
	int status =
	        orvane_vcdiff_survey(patch.data(), patch.size(), 0, &f, message, sizeof message);
	std::string d = agree(want, status, {});
	if (!d.empty())
		return "survey: " + d + ": " + message;
	for (int k = 0; k < 4 && status == ORVANE_OK; k++)
		if (f.instructions[k] != want.counted.instructions[k] ||
		    f.bytes[k] != want.counted.bytes[k])
			return "survey: the figures of kind " + std::to_string(k) + " are " +
			       std::to_string(f.instructions[k]) + "/" +
			       std::to_string(f.bytes[k]) + ", the model's " +
			       std::to_string(want.counted.instructions[k]) + "/" +
			       std::to_string(want.counted.bytes[k]);
	vm::outcome head = vm::read(patch);
	orvane_vcdiff_info info;
	status = orvane_vcdiff_read(patch.data(), patch.size(), 0, &info, message, sizeof message);
	d = agree(head, status, {});
	if (!d.empty())
		return "read: " + d + ": " + message;
	if (status == ORVANE_OK &&
	    (info.windows != head.windows || info.sourcewindows != head.sourcewindows ||
	     info.targetwindows != head.targetwindows ||
	     info.checkedwindows != head.checkedwindows || info.targetsize != head.targetsize ||
	     info.largestwindow != head.largestwindow ||
	     info.largestsegment != head.largestsegment ||
	     bool(info.readssource) != head.readssource ||
	     (head.readssource &&
	      (info.sourcelow != head.sourcelow || info.sourcehigh != head.sourcehigh))))
		return "read: the windows' figures differ from the model's";
	return "";
}

// Every way of the library against the model, for one patch and source.
std::string agreeall(const bytes &patch, const bytes &source, bool ignore)
{
	vm::outcome want = vm::apply(patch, source, ignore);
	unsigned flags = ignore ? ORVANE_IGNORECHECKSUMS : 0;
	got b = applybuffer(patch, source, flags);
	std::string d = agree(want, b.status, b.target);
	if (!d.empty())
		return "applybuffer: " + d + ": " + b.check.message;
	if (want.verdict == vm::wrongfile && want.window &&
	    (b.check.window != want.window || b.check.expectedadler != want.expectedadler ||
	     b.check.actualadler != want.actualadler))
		return "applybuffer: the failed window or its Adler-32s are not the model's";
	got c = applycallbacks(patch, source, flags);
	d = agree(want, c.status, c.target, c.fault);
	if (!d.empty())
		return "apply: " + d + ": " + c.check.message;
	return agreesurvey(patch);
}

bytes randombytes(std::mt19937_64 &rng, size_t n, unsigned values = 256)
{
	bytes b(n);
	for (unsigned char &c : b)
		c = static_cast<unsigned char>(rng() % values);
	return b;
}

// A source and a target drawn from a seed: unrelated, or the target made of
// the source by edits (bytes changed, cut, inserted, runs, pieces moved or
// repeated), over few byte values or all of them.
void drawpair(std::mt19937_64 &rng, size_t size, bytes &source, bytes &target)
{
	unsigned values = rng() % 3 == 0 ? 4 : 256;
	source = randombytes(rng, size, values);
	if (rng() % 8 == 0) {
		target = randombytes(rng, size + rng() % (size / 4 + 2), values);
		return;
	}
	target = source;
	size_t edits = 1 + rng() % std::min<size_t>(size / 512 + 4, 200);
	for (size_t e = 0; e < edits; e++) {
		size_t at = target.empty() ? 0 : rng() % target.size();
		size_t n = 1 + rng() % (rng() % 4 == 0 ? 4000 : 40);
		switch (rng() % 5) {
		case 0:
			for (size_t i = at; i < at + n && i < target.size(); i++)
				target[i] = static_cast<unsigned char>(rng());
			break;
		case 1:
			target.erase(target.begin() + long(at),
			             target.begin() + long(std::min(target.size(), at + n)));
			break;
		case 2: {
			bytes more = randombytes(rng, n, values);
			target.insert(target.begin() + long(at), more.begin(), more.end());
			break;
		}
		case 3:
			target.insert(target.begin() + long(at), n,
			              static_cast<unsigned char>(rng()));
			break;
		default: {
			size_t from = source.empty() ? 0 : rng() % source.size();
			size_t m = std::min(n, source.size() - from);
			target.insert(target.begin() + long(at), source.begin() + long(from),
			              source.begin() + long(from + m));
		}
		}
	}
}

template <class Check> void seeds(const char *test, const char *env, uint32_t cases, Check check)
{
	uint32_t first = 1;
	if (getenv("ORVANE_VCDIFF_SEED") && *getenv("ORVANE_VCDIFF_SEED")) {
		first = uint32_t(strtoul(getenv("ORVANE_VCDIFF_SEED"), nullptr, 10));
		cases = 1;
	} else {
		cases = fromenv(env, cases);
	}
	int failures = 0;
	std::map<std::string, int> seen;
	for (uint32_t seed = first; seed < first + cases && failures < 5; seed++) {
		std::mt19937_64 rng(seed);
		std::string failed = check(seed, rng, seen);
		if (!failed.empty()) {
			failures++;
			ADD_FAILURE() << "seed " << seed << " (rerun: ORVANE_VCDIFF_SEED=" << seed
			              << " ./build/tests/orvane_tests --gtest_filter='" << test
			              << "'): " << failed;
		}
	}
	std::cout << "seeds " << first << " to " << first + cases - 1 << ", counted:";
	for (const auto &s : seen)
		std::cout << " " << s.first << " x" << s.second;
	std::cout << "\n";
}

// The source every hand-made patch reads: 1000 bytes, no two runs alike.
bytes handsource()
{
	bytes s(1000);
	for (size_t i = 0; i < s.size(); i++)
		s[i] = static_cast<unsigned char>(i * 7 + i / 256 * 3 + 1);
	return s;
}

struct handmade {
	const char *name;
	std::vector<vm::window> windows;
	bool appheader;
};

vm::window win(unsigned indicator, uint64_t segment, uint64_t position,
               std::vector<vm::instruction> is, unsigned compress = 0)
{
	vm::window w;
	w.indicator = indicator;
	w.segment = segment;
	w.position = position;
	w.instructions = is;
	w.compress = compress;
	return w;
}

// Patches that reach each instruction, address mode and window kind by name.
std::vector<handmade> handmades()
{
	using vm::ADD;
	using vm::COPY;
	using vm::RUN;
	const uint64_t s = 1000;
	std::vector<handmade> h;
	h.push_back({"ADD of each size in an opcode, and larger",
	             {win(0, 0, 0,
	                  {ADD(text("a")), ADD(text("bcdefghijklmnopqr")),
	                   ADD(text("stuvwxyz0123456789")), ADD(bytes(300, 'q'))})},
	             false});
	h.push_back({"RUN, short and long",
	             {win(0, 0, 0, {RUN(1, 'x'), RUN(5, 'y'), RUN(1000, 0), RUN(3, 0xFF)})},
	             false});
	h.push_back({"COPY in mode SELF from the source and the window",
	             {win(1, s, 0,
	                  {COPY(10, 0, 5), COPY(4, 0, 990), COPY(100, 0, 0), COPY(30, 0, s + 3)})},
	             false});
	h.push_back({"COPY in mode HERE, overlapping what it writes",
	             {win(1, s, 0,
	                  {ADD(text("abcde")), COPY(50, 1, s), COPY(7, 1, 400), COPY(4, 1, s + 50),
	                   COPY(20, 1, 999 - 19)})},
	             false});
	h.push_back({"COPY in the four NEAR modes",
	             {win(1, s, 0,
	                  {COPY(4, 0, 100), COPY(5, 0, 200), COPY(6, 0, 300), COPY(7, 0, 400),
	                   COPY(8, 2, 110), COPY(9, 3, 250), COPY(10, 4, 301), COPY(11, 5, 480),
	                   COPY(12, 2, 130), COPY(4, 5, 490)})},
	             false});
	h.push_back({"COPY in the three SAME modes",
	             {win(1, s, 0,
	                  {COPY(5, 0, 17), COPY(6, 0, 300), COPY(7, 0, 600), COPY(4, 0, 273),
	                   COPY(9, 6, 17), COPY(10, 7, 300), COPY(11, 8, 600), COPY(4, 7, 273),
	                   COPY(8, 0, 0x200 + 5), COPY(4, 8, 0x200 + 5), COPY(6, 6, 17)})},
	             false});
	h.push_back({"the paired opcodes: ADD then COPY, COPY then ADD",
	             {win(1, s, 0,
	                  {COPY(4, 0, 0x100), COPY(4, 0, 0x200), ADD(text("ab")), COPY(5, 0, 40),
	                   ADD(text("c")), COPY(4, 7, 0x100), ADD(text("efgh")), COPY(6, 1, 900),
	                   COPY(4, 3, 905), ADD(text("i")), ADD(text("jkl")), COPY(4, 6, 40),
	                   ADD(text("m")), COPY(4, 8, 0x200)})},
	             false});
	h.push_back({"VCD_TARGET windows read the target so far",
	             {win(1, s, 0, {COPY(200, 0, 100), ADD(text("xyz"))}),
	              win(2, 150, 20, {COPY(150, 0, 0), RUN(10, 'r'), COPY(40, 1, 100)}),
	              win(2, 10, 360, {COPY(10, 0, 0), COPY(20, 1, 15)}), win(0, 0, 0, {})},
	             true});
	h.push_back({"windows of each kind, one empty, one a segment in the middle",
	             {win(0, 0, 0, {ADD(text("head")), COPY(12, 1, 0)}), win(1, 0, 0, {}),
	              win(1, 300, 500, {COPY(300, 0, 0), COPY(16, 2, 100), COPY(8, 1, 10)}),
	              win(0, 0, 0, {RUN(70, 'z')})},
	             true});
	// The carry-over: only the first compressed section of a kind begins a
	// stream, and later windows' sections continue it.
	std::vector<vm::window> lz;
	for (int k = 0; k < 6; k++)
		lz.push_back(
		        win(1, 600, uint64_t(k) * 60,
		            {ADD(bytes(40 + size_t(k), static_cast<unsigned char>('a' + k))),
		             COPY(80, 0, uint64_t(k) * 9), RUN(9, static_cast<unsigned char>(k)),
		             COPY(20, 1, 600 + 3), COPY(12, 6, uint64_t(k) * 9)},
		            k == 2 ? 5 : 7));
	h.push_back({"LZMA sections carried across windows", lz, true});
	std::vector<vm::window> mixed = lz;
	mixed[1].compress = 0;
	mixed[3].compress = 2;
	h.push_back({"LZMA for some kinds of section in some windows", mixed, false});
	return h;
}

bytes handpatch(const handmade &m, bytes *made = nullptr)
{
	const bytes app = text("target.bin//source.bin/");
	return vm::build(m.windows, handsource(), m.appheader ? &app : nullptr, made);
}

} // namespace

// The worked example of the format: 36 bytes from xdelta3 -S none -A.
TEST(VcdiffModel, TheWorkedExample)
{
	const bytes patch = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x05, 0x81, 0x07, 0x00,
	                     0x1A, 0x81, 0x0F, 0x00, 0x04, 0x09, 0x03, 0x4B, 0xE5,
	                     0x31, 0x0D, 0x52, 0x45, 0x44, 0x21, 0x13, 0x14, 0x04,
	                     0x13, 0x16, 0x13, 0x5A, 0x00, 0x08, 0x00, 0x44, 0x00};
	bytes source =
	        text("The quick brown fox jumps over the lazy dog. The quick brown fox jumps "
	             "over the lazy dog. The quick brown fox jumps over the lazy dog. ");
	bytes target = source;
	target[20] = 'R';
	target[21] = 'E';
	target[22] = 'D';
	target.insert(target.end(), 8, '!');
	vm::outcome want = vm::apply(patch, source, false);
	EXPECT_EQ(want.verdict, vm::ok) << want.rule;
	EXPECT_EQ(want.target, target);
	got g = applybuffer(patch, source);
	EXPECT_EQ(g.status, ORVANE_OK) << g.check.message;
	EXPECT_EQ(g.target, target);
	EXPECT_EQ(agreeall(patch, source, false), "");
	orvane_vcdiff_figures f;
	char message[200];
	ASSERT_EQ(orvane_vcdiff_survey(patch.data(), patch.size(), 0, &f, message, sizeof message),
	          ORVANE_OK);
	EXPECT_EQ(f.instructions[0], 1u);
	EXPECT_EQ(f.bytes[0], 3u);
	EXPECT_EQ(f.instructions[1], 1u);
	EXPECT_EQ(f.bytes[1], 8u);
	EXPECT_EQ(f.instructions[2], 3u);
	EXPECT_EQ(f.bytes[2], 132u);
}

// Each hand-made patch: the builder's own walk, the model and the library
// make the same target, whole and through the callbacks.
TEST(VcdiffModel, EachInstructionModeAndWindowKind)
{
	for (const handmade &m : handmades()) {
		SCOPED_TRACE(m.name);
		bytes made;
		bytes patch = handpatch(m, &made);
		if (!lzmabuilt() && std::string(m.name).find("LZMA") != std::string::npos) {
			EXPECT_EQ(applybuffer(patch, handsource()).status, ORVANE_EUNSUPPORTED);
			EXPECT_EQ(agreeall(patch, handsource(), false), "");
			continue;
		}
		vm::outcome want = vm::apply(patch, handsource(), false);
		ASSERT_EQ(want.verdict, vm::ok) << want.rule << " at window " << want.window;
		EXPECT_EQ(want.target, made);
		got b = applybuffer(patch, handsource());
		EXPECT_EQ(b.status, ORVANE_OK) << b.check.message;
		EXPECT_EQ(b.target, made);
		got c = applycallbacks(patch, handsource());
		EXPECT_EQ(c.status, ORVANE_OK) << c.check.message;
		EXPECT_EQ(c.fault, "");
		EXPECT_EQ(c.target, made);
		EXPECT_EQ(agreesurvey(patch), "");
	}
}

// A write callback that fails stops the call with ORVANE_ECALLBACK.
TEST(VcdiffModel, AFailingCallbackStopsTheCall)
{
	for (const handmade &m : handmades()) {
		SCOPED_TRACE(m.name);
		bytes patch = handpatch(m);
		if (!lzmabuilt() && std::string(m.name).find("LZMA") != std::string::npos)
			continue;
		for (int at = 0; at < int(m.windows.size()); at++) {
			got c = applycallbacks(patch, handsource(), 0, at);
			EXPECT_EQ(c.status, ORVANE_ECALLBACK) << "window " << at;
		}
	}
}

#ifndef _WIN32
namespace {

bool haveXdelta()
{
	return system("xdelta3 -V >/dev/null 2>&1") == 0;
}

class Folder {
      public:
	Folder()
	{
		const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
		std::string pattern = std::string(base) + "/orvane-vcdiff-XXXXXX";
		std::vector<char> p(pattern.begin(), pattern.end());
		p.push_back(0);
		dir = mkdtemp(p.data()) ? p.data() : "";
	}
	~Folder()
	{
		if (!dir.empty())
			(void)system(("rm -rf '" + dir + "'").c_str());
	}
	std::string path(const char *name) const { return dir + "/" + name; }
	void put(const char *name, const bytes &b) const
	{
		FILE *f = fopen(path(name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_TRUE(b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size());
		ASSERT_EQ(fclose(f), 0);
	}
	bytes get(const char *name) const
	{
		bytes b;
		FILE *f = fopen(path(name).c_str(), "rb");
		if (f == nullptr)
			return b;
		unsigned char buf[65536];
		size_t n;
		while ((n = fread(buf, 1, sizeof buf, f)) > 0)
			b.insert(b.end(), buf, buf + n);
		fclose(f);
		return b;
	}
	std::string dir;
};

// xdelta3's patch of the pair, with these options.
bytes encode(const Folder &f, const bytes &source, const bytes &target, const std::string &options)
{
	f.put("source", source);
	f.put("target", target);
	std::string cmd = "cd '" + f.dir + "' && xdelta3 -e -f -q -D " + options +
	                  " -s source target patch 2>err";
	if (system(cmd.c_str()) != 0)
		return {};
	return f.get("patch");
}

// What `xdelta3 -d` makes of the patch in the folder, "" when it fails.
bool decodes(const Folder &f, bytes &out)
{
	std::string cmd =
	        "cd '" + f.dir + "' && xdelta3 -d -f -q -D -R -s source patch decoded 2>err";
	if (system(cmd.c_str()) != 0)
		return false;
	out = f.get("decoded");
	return true;
}

// The options of case i: every mix of level, second compressor, header,
// checksums and window size once in 160 cases.
std::string options(uint32_t i)
{
	std::string o = "-" + std::to_string(i % 10);
	o += (i / 10) % 2 ? " -S lzma" : " -S none";
	if ((i / 20) % 2)
		o += " -A";
	if ((i / 40) % 2)
		o += " -n";
	if ((i / 80) % 2)
		o += " -W 16384 -B 524288";
	return o;
}

// All four decoders on xdelta3's patch of the pair: "" when each gives the target.
std::string fourways(const Folder &f, const bytes &source, const bytes &target,
                     const std::string &opts)
{
	bytes patch = encode(f, source, target, opts);
	if (patch.empty()) {
		bytes err = f.get("err");
		return "xdelta3 -e " + opts + " fails: " + std::string(err.begin(), err.end());
	}
	bytes x;
	if (!decodes(f, x) || x != target)
		return "xdelta3 -d does not give the target back";
	vm::outcome want = vm::apply(patch, source, false);
	if (want.rule == vm::rule::nolzma) {
		got b = applybuffer(patch, source);
		return b.status == ORVANE_EUNSUPPORTED ? ""
		                                       : "applybuffer: " + std::to_string(b.status);
	}
	if (want.verdict != vm::ok || want.target != target)
		return std::string("the model: ") + vm::name(want.verdict) + " (" + want.rule +
		       ", window " + std::to_string(want.window) + ")" +
		       (want.verdict == vm::ok ? ", other bytes" : "");
	got b = applybuffer(patch, source);
	if (b.status != ORVANE_OK || b.target != target)
		return "applybuffer: " + std::to_string(b.status) + " " + b.check.message +
		       (b.status == ORVANE_OK ? " other bytes" : "");
	got c = applycallbacks(patch, source);
	if (c.status != ORVANE_OK || c.target != target || !c.fault.empty())
		return "apply: " + std::to_string(c.status) + " " + c.check.message + " " +
		       c.fault + (c.status == ORVANE_OK ? " other bytes" : "");
	return agreesurvey(patch);
}

} // namespace

// xdelta3's patches of pairs drawn from seeds, over its options: the
// library (whole and through callbacks), the model and xdelta3 -d each give
// the target.
TEST(VcdiffXdelta, SeededPairsOverItsOptions)
{
	if (!haveXdelta())
		GTEST_SKIP() << "xdelta3 is not installed";
	Folder f;
	ASSERT_FALSE(f.dir.empty());
	seeds("VcdiffXdelta.SeededPairsOverItsOptions", "ORVANE_VCDIFF_CASES", 160,
	      [&](uint32_t seed, std::mt19937_64 &rng, std::map<std::string, int> &seen) {
		      size_t sizes[] = {2000, 20000, 70000, 300000, 1200000};
		      size_t size = rng() % sizes[rng() % (slow() ? 3 : 5)];
		      bytes source, target;
		      drawpair(rng, size, source, target);
		      std::string opts = options(seed - 1);
		      seen[opts.find("-W") != std::string::npos ? "small windows"
		                                                : "default windows"]++;
		      std::string d = fourways(f, source, target, opts);
		      return d.empty() ? d : opts + ": " + d;
	      });
}

// Files of 0 and 1 bytes, equal ones, and ones one past 16 MiB.
TEST(VcdiffXdelta, EdgeSizes)
{
	if (!haveXdelta())
		GTEST_SKIP() << "xdelta3 is not installed";
	Folder f;
	ASSERT_FALSE(f.dir.empty());
	std::mt19937_64 rng(7);
	bytes one = {0x42}, other = {0x43}, none;
	bytes k20 = randombytes(rng, 20000);
	struct pair {
		const char *name;
		bytes source, target;
	} pairs[] = {{"empty to empty", none, none},      {"empty to 1 byte", none, one},
	             {"1 byte to empty", one, none},      {"1 byte to another", one, other},
	             {"1 byte, equal", one, one},         {"20000 bytes, equal", k20, k20},
	             {"empty to 20000 bytes", none, k20}, {"20000 bytes to empty", k20, none}};
	for (const pair &p : pairs)
		for (const char *o : {"-S none -A", "-S lzma", "-9 -n", "-0 -W 16384 -B 524288"}) {
			SCOPED_TRACE(std::string(p.name) + ", " + o);
			EXPECT_EQ(fourways(f, p.source, p.target, o), "");
		}
	// One past 16 MiB: a target window ends one byte into a new one.
	bytes big, bigger;
	drawpair(rng, (16u << 20) + 1, big, bigger);
	bigger.resize((16u << 20) + 1, 0x5A);
	for (const char *o : {"-1", "-S none -1 -W 16384 -B 524288"}) {
		SCOPED_TRACE(std::string("16 MiB + 1, ") + o);
		EXPECT_EQ(fourways(f, big, bigger, o), "");
		EXPECT_EQ(fourways(f, bigger, bigger, o), "");
	}
}

// xdelta3's own coders, DJW and FGK, are refused as unsupported by both.
TEST(VcdiffXdelta, DjwAndFgkAreUnsupported)
{
	if (!haveXdelta())
		GTEST_SKIP() << "xdelta3 is not installed";
	Folder f;
	ASSERT_FALSE(f.dir.empty());
	std::mt19937_64 rng(11);
	bytes source, target;
	drawpair(rng, 30000, source, target);
	for (const char *o : {"-S djw", "-S fgk -W 16384"}) {
		SCOPED_TRACE(o);
		bytes patch = encode(f, source, target, o);
		bytes x;
		ASSERT_TRUE(decodes(f, x) && x == target);
		EXPECT_EQ(vm::apply(patch, source, false).verdict, vm::unsupported);
		EXPECT_EQ(applybuffer(patch, source).status, ORVANE_EUNSUPPORTED);
		EXPECT_EQ(agreeall(patch, source, false), "");
	}
}
#endif

namespace {

// A patch broken one way: a byte changed or set, the patch cut, bytes put in
// or taken out, or a piece of it repeated; or the source changed or cut.
std::string mutate(std::mt19937_64 &rng, bytes &p, bytes &source)
{
	size_t at = p.empty() ? 0 : rng() % p.size();
	switch (rng() % 9) {
	case 0:
		if (!p.empty())
			p[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
		return "bit flipped at " + std::to_string(at);
	case 1:
		if (!p.empty())
			p[at] = static_cast<unsigned char>(rng());
		return "byte set at " + std::to_string(at);
	case 2:
		p.resize(at);
		return "cut at " + std::to_string(at);
	case 3: {
		bytes more = randombytes(rng, 1 + rng() % 4);
		p.insert(p.begin() + long(at), more.begin(), more.end());
		return "bytes put in at " + std::to_string(at);
	}
	case 4: {
		size_t n = std::min(p.size() - at, size_t(1 + rng() % 4));
		p.erase(p.begin() + long(at), p.begin() + long(at + n));
		return "bytes taken out at " + std::to_string(at);
	}
	case 5: {
		size_t n = std::min(p.size() - at, size_t(1 + rng() % 40));
		bytes piece(p.begin() + long(at), p.begin() + long(at + n));
		p.insert(p.end(), piece.begin(), piece.end());
		return "a piece from " + std::to_string(at) + " repeated at the end";
	}
	case 6:
		if (!source.empty())
			source[rng() % source.size()] ^= 0x10;
		return "the source changed";
	case 7:
		source.resize(source.empty() ? 0 : rng() % source.size());
		return "the source cut";
	default:
		for (int k = 0; k < 3 && !p.empty(); k++)
			p[rng() % p.size()] = static_cast<unsigned char>(rng());
		return "three bytes set";
	}
}

} // namespace

// Mutated patches, xdelta3's and hand-made ones: the library and the model
// agree on each refusal's class, and on the bytes of what they accept.
TEST(VcdiffModel, MutatedPatchesAgreeWithTheModel)
{
	struct base {
		std::string name;
		bytes patch, source;
	};
	std::vector<base> bases;
	for (const handmade &m : handmades())
		bases.push_back({m.name, handpatch(m), handsource()});
#ifndef _WIN32
	if (haveXdelta()) {
		Folder f;
		std::mt19937_64 rng(99);
		for (uint32_t i = 0; i < 160; i += 7) {
			bytes source, target;
			drawpair(rng, 200 + rng() % 3000, source, target);
			std::string o = options(i);
			bases.push_back({"xdelta3 " + o, encode(f, source, target, o), source});
		}
	}
#endif
	seeds("VcdiffModel.MutatedPatchesAgreeWithTheModel", "ORVANE_VCDIFF_MUTATIONS",
	      slow() ? 600 : 3000,
	      [&](uint32_t, std::mt19937_64 &rng, std::map<std::string, int> &seen) {
		      const base &b = bases[rng() % bases.size()];
		      bytes p = b.patch, source = b.source;
		      std::string what = mutate(rng, p, source);
		      if (rng() % 3 == 0)
			      what += ", then " + mutate(rng, p, source);
		      bool ignore = rng() % 4 == 0;
		      vm::outcome want = vm::apply(p, source, ignore);
		      seen[vm::name(want.verdict)]++;
		      std::string d = agreeall(p, source, ignore);
		      return d.empty() ? d
		                       : b.name + ", " + what +
		                                 (ignore ? ", checksums ignored" : "") + ": " + d;
	      });
}

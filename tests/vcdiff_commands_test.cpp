// End-to-end: orvane-apply and orvane-show on VCDIFF patches, hand-made
// (vcdiffdraw.h) and, where it is installed, made by xdelta3: alone (the file
// read at offsets, the result streamed), last in a stack (streamed from the
// file in memory) and before other patches (in memory); what is refused
// writes nothing; orvane-show's listing and its status, which is
// orvane-apply's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "harness.h"
#include "vcdiffdraw.h"

using deltadraw::crc;
using harness::Patch;
using harness::Scratch;
using vcdiffdraw::add;
using vcdiffdraw::build;
using vcdiffdraw::copy;
using vcdiffdraw::hex8;
using vcdiffdraw::run;
using vcdiffdraw::window;

namespace {

// An IPS patch without records, which leaves a file as it is. It can stand before or after the
// VCDIFF patch in a stack without changing the expected result.
const std::string noop = Patch().end().bytes();

// The worked example's instructions, as the builder encodes them.
const std::vector<vcdiffdraw::op> foxops = {copy(20, 0), add("RED"), copy(22, 68), copy(90, 0),
                                            run(8, '!')};

// The same 135 bytes as the fox file, with the byte at offset 1 changed. The length stays, so each
// copy of foxops is still in range and the mismatch has to be found by a checksum. Both copy(20,
// 0) and copy(90, 0) read that byte, so the 143 bytes made differ from redfox in two places.
std::string foxwrong()
{
	std::string f = vcdiffdraw::fox();
	f[1] = 'X';
	return f;
}

// Where the output is made: alone (the file read at offsets), last after an
// IPS patch (the file in memory), or first before one (the result in memory).
struct arrangement {
	// Goes into the SCOPED_TRACE text, so a failure says which arrangement it came from.
	const char *name;
	// In the order of application. These are names in the Scratch directory, so a test that walks
	// the arrangements has to write both p.xdelta and noop.ips there first.
	std::vector<std::string> patches;
};
// One expected result serves all three rows, because noop.ips changes nothing. What differs is how
// the VCDIFF patch gets its input and where its output goes.
const arrangement arrangements[] = {
        {"alone", {"p.xdelta"}},
        {"last", {"noop.ips", "p.xdelta"}},
        {"first", {"p.xdelta", "noop.ips"}},
};

// Runs orvane-apply on f.bin with the options first, then the output name, the file and the
// patches in their order. The caller must have written f.bin and the patches into s. The output is
// out.bin in each arrangement, so the checks after the call need not know which one ran.
harness::Result applied(const Scratch &s, const std::vector<std::string> &options,
                        const arrangement &a)
{
	std::vector<std::string> args = options;
	args.insert(args.end(), {"-o", "out.bin", "f.bin"});
	args.insert(args.end(), a.patches.begin(), a.patches.end());
	return s.apply(args);
}

TEST(VcdiffApply, WritesWhatThePatchMakes)
{
	// Long enough for the segments used below: the first window of twowindows reads offsets 1000
	// to 3999, and manywindows uses all 5000 bytes.
	const std::string src = harness::pattern(5000, 21);
	// A window gives its segment's size, then its position. Window 1 writes 2000 + 3 + 500 = 2503
	// bytes, so window 2 may take 1200 to 2199 of the target as its segment. Addresses from 1000
	// on then mean window 2's own output: copy(40, 1990) starts at output byte 990, ten bytes
	// behind the write position, and so repeats the last ten bytes four times.
	const vcdiffdraw::patch twowindows = build(
	        src,
	        {{vcdiffdraw::source, 3000, 1000, {copy(2000, 1000), add("new"), copy(500, 0)}},
	         {vcdiffdraw::target, 1000, 1200, {copy(1000, 0), copy(40, 1990)}}});
	// With no segment, address 0 is the window's own first byte. After "ab" and five z's, copy(6,
	// 0) reads back "abzzzz", which gives the 13 bytes asserted below.
	const vcdiffdraw::patch nosegment =
	        build("", {{vcdiffdraw::none, 0, 0, {add("ab"), run(5, 'z'), copy(6, 0)}}});
	// A window without instructions makes a target of 0 bytes. The output file must still be
	// created, as the list of names checked in the loop shows.
	const vcdiffdraw::patch empty = build("abc", {{vcdiffdraw::none, 0, 0, {}}});
	// The last 100 bytes come first, then the first 4900, which rotates the file. The third window
	// takes those 5000 bytes of target as its segment and copies them from address 1, with "!" in
	// the freed last place, so the whole target has 10000 bytes.
	const vcdiffdraw::patch manywindows =
	        build(src, {{vcdiffdraw::source, 100, 4900, {copy(100, 0)}},
	                    {vcdiffdraw::source, 4900, 0, {copy(4900, 0)}},
	                    {vcdiffdraw::target, 5000, 0, {copy(4999, 1), add("!")}}});
	// The builder's own result serves as the expected output in the cases below, so it is first
	// held to values written independently of it: a literal here, and the redfox text for foxops.
	ASSERT_EQ(nosegment.made, "abzzzzzabzzzz");
	ASSERT_EQ(build(vcdiffdraw::fox(), {{vcdiffdraw::source, 135, 0, foxops}}).made,
	          vcdiffdraw::redfox());
	const struct {
		const char *name;
		std::string file, patch, want;
	} cases[] = {
	        {"the worked example, as xdelta3 writes it", vcdiffdraw::fox(),
	         vcdiffdraw::foxpatch(), vcdiffdraw::redfox()},
	        {"two windows, the second from the target so far", src, twowindows.bytes,
	         twowindows.made},
	        {"a window without a segment, its copy overlapping what it writes", "",
	         nosegment.bytes, nosegment.made},
	        {"an empty target", "abc", empty.bytes, ""},
	        {"windows moving the file's end to its start, then one byte on", src,
	         manywindows.bytes, manywindows.made},
	};
	for (const auto &c : cases) {
		for (const arrangement &a : arrangements) {
			SCOPED_TRACE(std::string(c.name) + ", " + a.name);
			// A new directory for each run, so that the list of names at the end is exact and no
			// earlier out.bin can pass for this run's result.
			Scratch s;
			s.write("f.bin", c.file);
			s.write("p.xdelta", c.patch);
			s.write("noop.ips", noop);
			auto r = applied(s, {}, a);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "");
			// Compared inside EXPECT_TRUE, so that a failure prints the short message and not
			// thousands of binary bytes.
			EXPECT_TRUE(s.read("out.bin") == c.want) << "the result differs";
			EXPECT_EQ(s.read("f.bin"), c.file);
			// Besides the inputs there is just the output: a temporary file left behind would show
			// up here.
			EXPECT_EQ(s.names(), "f.bin noop.ips out.bin p.xdelta");
		}
	}
}

// Without -o the output takes the patch's name with its last extension replaced by the file's.
// "Hack v1.1.xdelta" and a .bin file give "Hack v1.1.bin": the dot inside "v1.1" must not be taken
// for the start of the extension.
TEST(VcdiffApply, NamedAfterThePatchWithTheFilesExtension)
{
	Scratch s;
	s.write("Game (Europe).bin", vcdiffdraw::fox());
	s.write("Hack v1.1.xdelta", vcdiffdraw::foxpatch());
	auto r = s.apply({"Game (Europe).bin", "Hack v1.1.xdelta"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(s.read("Hack v1.1.bin"), vcdiffdraw::redfox());
}

// The file is read whole where it cannot be read at offsets: a pipe.
TEST(VcdiffApply, AFileFromAPipe)
{
	if (!harness::posix())
		GTEST_SKIP() << "pipes from a POSIX shell";
	Scratch s;
	s.write("f.bin", vcdiffdraw::fox());
	s.write("p.xdelta", vcdiffdraw::foxpatch());
	// The last argument is shell text placed before the command, so /dev/stdin is the read end of
	// a pipe, where reads at an offset are impossible.
	auto r = s.tool("orvane-apply", {"-o", "out.bin", "/dev/stdin", "p.xdelta"}, "cat f.bin |");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(s.read("out.bin"), vcdiffdraw::redfox());
}

// Each patch takes what the ones before it made, whatever their formats.
TEST(VcdiffApply, InAStackOfAnyFormats)
{
	const std::string fox = vcdiffdraw::fox(), redfox = vcdiffdraw::redfox();
	const std::string ips = Patch().literal(0, "A").end().bytes();
	// What the IPS patch makes of the fox file: the first byte replaced, the length still 135, so
	// foxops stay in range.
	const std::string afox = "A" + fox.substr(1);
	// Built from afox, so its Adler-32 belongs to the result made from afox. It fits only if the
	// IPS patch before it was really applied.
	const vcdiffdraw::patch fromafox = build(afox, {{vcdiffdraw::source, 135, 0, foxops}});
	const vcdiffdraw::patch again =
	        build(redfox, {{vcdiffdraw::source, 143, 0, {copy(143, 0), add("?")}}});
	// Takes the 143 bytes of redfox and appends "?". The two CRC32s tie it to exactly that input
	// and that output.
	const std::string bps = deltadraw::bps(143, 144,
	                                       {{deltamodel::sourceread, 143, 0, {}},
	                                        {deltamodel::targetread, 1, 0, deltadraw::of("?")}},
	                                       crc(redfox), crc(redfox + "?"));
	// The same sizes and actions as q.bps, but with the CRC32s for what afox.xdelta makes. Since
	// both inputs have 143 bytes, the checksum is what tells the two BPS patches' files apart, and
	// the last case below relies on this.
	const std::string bpsafter =
	        deltadraw::bps(143, 144,
	                       {{deltamodel::sourceread, 143, 0, {}},
	                        {deltamodel::targetread, 1, 0, deltadraw::of("?")}},
	                       crc(fromafox.made), crc(fromafox.made + "?"));
	// One directory serves all the cases, so the loop has to remove out.bin after each success.
	Scratch s;
	s.write("f.bin", fox);
	s.write("a.ips", ips);
	s.write("r.bps", bpsafter);
	s.write("fox.xdelta", vcdiffdraw::foxpatch());
	s.write("afox.xdelta", fromafox.bytes);
	s.write("again.xdelta", again.bytes);
	s.write("q.bps", bps);
	const struct {
		const char *name;
		std::vector<std::string> patches;
		// Empty where the stack must be refused; the loop chooses its checks by that.
		std::string want;
	} cases[] = {
	        {"IPS, then VCDIFF", {"a.ips", "afox.xdelta"}, fromafox.made},
	        {"VCDIFF, then BPS", {"fox.xdelta", "q.bps"}, redfox + "?"},
	        {"VCDIFF, then VCDIFF", {"fox.xdelta", "again.xdelta"}, redfox + "?"},
	        {"VCDIFF between two", {"a.ips", "afox.xdelta", "r.bps"}, fromafox.made + "?"},
	        {"VCDIFF, then a BPS patch for another file",
	         {"a.ips", "afox.xdelta", "q.bps"},
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = {"-o", "out.bin", "f.bin"};
		args.insert(args.end(), c.patches.begin(), c.patches.end());
		auto r = s.apply(args);
		if (c.want.empty()) {
			// The BPS patch is for the file the fox patch makes, not this one.
			EXPECT_EQ(r.status, 1);
			EXPECT_NE(
			        r.err.find(
			                "orvane-apply: q.bps: this patch is for a different file"),
			        std::string::npos)
			        << r.err;
			EXPECT_FALSE(s.exists("out.bin"));
			continue;
		}
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(s.read("out.bin") == c.want) << "the result differs";
		// Without this the next case could read this case's result, and the refused case would
		// find an out.bin that it did not write.
		std::remove(s.path("out.bin").c_str());
	}
}

const std::string notfrom = "the file is not the one this patch was made from";

// The end of the message for a window whose checksum does not fit. Windows count from 1. The bytes
// passed as file are what that window makes, not the source, because the Adler-32 covers the
// window's output; expected is the patch's own value in eight hexadecimal digits.
std::string adlers(uint64_t window, const std::string &file, const std::string &expected)
{
	return ", or the patch is damaged: window " + std::to_string(window) + "'s Adler-32 is " +
	       hex8(vcdiffdraw::adler32(file)) + ", but the patch says " + expected;
}

// Each refusal names the patch and says why; nothing is written, and an
// output already there stays as it was, wherever the patch stands.
TEST(VcdiffRefuse, WhatIsRefusedWritesNothing)
{
	const std::string fox = vcdiffdraw::fox(), patch = vcdiffdraw::foxpatch();
	// What foxops make of the wrong file. The patch has a single window, so the Adler-32 of this
	// whole result is the one the message must report as found.
	const std::string made = build(foxwrong(), {{vcdiffdraw::source, 135, 0, foxops}}).made;
	// appheader takes the target's name first and the source's second. With a source name in the
	// patch, the refusal can say which file was wanted.
	const std::string named =
	        build(fox, {{vcdiffdraw::source, 135, 0, foxops}},
	              vcdiffdraw::header(vcdiffdraw::appheader("Hack.bin", "Game (Europe).bin")))
	                .bytes;
	// Window 1 copies the whole file and is right. Window 2 copies the ten bytes from offset 125,
	// and its last argument makes the stored Adler-32 one that does not fit them. The refusal
	// therefore comes after a good window has been made, and that window must not reach out.bin
	// either.
	const vcdiffdraw::patch second =
	        build(fox, {{vcdiffdraw::source, 135, 0, {copy(135, 0)}},
	                    {vcdiffdraw::source, 10, 125, {copy(10, 0)}, true, 1}});
	// The lengths follow from the 36-byte worked example. 35 bytes end inside window 1, and 5
	// bytes are the header alone. The DJW case puts a 6-byte header in place of those 5, with the
	// bit for a second compressor set and the compressor's number after it.
	const struct {
		const char *name;
		std::string file, patch, err;
	} cases[] = {
	        {"another file", foxwrong(), patch, notfrom + adlers(1, made, "4BE5310D")},
	        {"another file than the one the patch names", foxwrong(), named,
	         "this patch was made from 'Game (Europe).bin', and the file is not that one" +
	                 adlers(1, made, "4BE5310D")},
	        {"a damaged second window", fox, second.bytes,
	         notfrom + adlers(2, fox.substr(125), hex8(second.adlers[1]))},
	        {"a file shorter than the patch reads", fox.substr(0, 100), patch,
	         notfrom + ": the patch reads 135 bytes of it, but it has 100"},
	        {"cut inside its window", fox, patch.substr(0, 35),
	         "incomplete: the patch ends inside window 1; it should be downloaded again"},
	        {"cut after its header", fox, patch.substr(0, 5),
	         "incomplete: the patch ends after its header, with no window; it should be "
	         "downloaded again"},
	        {"DJW", fox, std::string("\xD6\xC3\xC4\x00\x01\x01", 6) + patch.substr(5),
	         "its sections are compressed with DJW, one of xdelta3's own coders, which this "
	         "library does not read; the patch can be made again with xdelta3 -S lzma or -S "
	         "none"},
	        {"a version other than 0", fox,
	         std::string("\xD6\xC3\xC4\x01", 4) + patch.substr(4),
	         "VCDIFF version 1 (its fourth byte is 0x01): a version this library does not "
	         "read"},
	        {"no patch at all", fox, "xdelta", "not an IPS, BPS, UPS or VCDIFF patch"},
	};
	for (const auto &c : cases) {
		for (const arrangement &a : arrangements) {
			SCOPED_TRACE(std::string(c.name) + ", " + a.name);
			Scratch s;
			s.write("f.bin", c.file);
			s.write("p.xdelta", c.patch);
			s.write("noop.ips", noop);
			// An output from before, under the name the run would write. It must survive the
			// refusal unchanged, which shows that out.bin is not opened for writing until the
			// result has been accepted.
			s.write("out.bin", "old");
			auto r = applied(s, {}, a);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.out, "");
			// The whole message is compared, and it is the same in all three arrangements: the
			// patch's place in the stack must not change what is said about it.
			EXPECT_EQ(r.err, "orvane-apply: p.xdelta: " + c.err + "\n");
			EXPECT_EQ(s.read("out.bin"), "old");
			EXPECT_EQ(s.read("f.bin"), c.file);
			EXPECT_EQ(s.names(), "f.bin noop.ips out.bin p.xdelta");
		}
	}
}

// A check that fails is said, and the run goes on; the rules of the format
// still hold.
TEST(VcdiffChecks, IgnoreChecksumsSaysWhatFailedAndGoesOn)
{
	const std::string made = build(foxwrong(), {{vcdiffdraw::source, 135, 0, foxops}}).made;
	for (const arrangement &a : arrangements) {
		SCOPED_TRACE(a.name);
		Scratch s;
		s.write("f.bin", foxwrong());
		s.write("p.xdelta", vcdiffdraw::foxpatch());
		s.write("noop.ips", noop);
		auto r = applied(s, {"--ignore-checksums"}, a);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		// With the option the status is 0 and the mismatch becomes a warning on standard error,
		// with the same reason as in the refusal. The output is what the patch makes of the wrong
		// file.
		EXPECT_EQ(r.err, "orvane-apply: warning: p.xdelta: " + notfrom +
		                         adlers(1, made, "4BE5310D") +
		                         "; applied anyway (--ignore-checksums)\n");
		EXPECT_TRUE(s.read("out.bin") == made) << "the result differs";
	}
	// A file too short is no failed checksum: the window's segment needs 135 bytes and 100 are
	// there, so the copies have nothing to read. The option does not help, and nothing is written.
	Scratch s;
	s.write("f.bin", vcdiffdraw::fox().substr(0, 100));
	s.write("p.xdelta", vcdiffdraw::foxpatch());
	auto r = s.apply({"--ignore-checksums", "-o", "out.bin", "f.bin", "p.xdelta"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "orvane-apply: p.xdelta: " + notfrom +
	                         ": the patch reads 135 bytes of it, but it has 100\n");
	EXPECT_FALSE(s.exists("out.bin"));
}

TEST(VcdiffHeader, ACopiersHeaderIsNamedAndCanBeDropped)
{
	const std::string rom = harness::pattern(1024, 5);
	const std::string headered = harness::pattern(512, 77) + rom;
	// The segment is the whole 1024 bytes of rom, and the copy leaves out the first 24, so the
	// result has 1000 + 1 bytes.
	const vcdiffdraw::patch p =
	        build(rom, {{vcdiffdraw::source, 1024, 0, {copy(1000, 24), add("!")}}});
	// What the patch makes of the file with its header still on. The segment is then the 512
	// header bytes and the first 512 of rom, so the window can be made but has another Adler-32,
	// and that is the value the messages quote.
	const std::string forwarded =
	        build(headered, {{vcdiffdraw::source, 1024, 0, {copy(1000, 24), add("!")}}}).made;
	const std::string wrong =
	        "orvane-apply: p.xdelta: " + notfrom + adlers(1, forwarded, hex8(p.adlers[0])) +
	        "; without its first 512 bytes (a copier's header) it would be right";
	// A line of its own after the error or the warning. It speaks of h.bin, the file given on the
	// command line, and so belongs to the case where the failing patch is applied directly to that
	// file.
	const std::string offer = "orvane-apply: with --drop-header, the patches are applied to "
	                          "h.bin without its first 512 bytes\n";
	// Status 2 is for a run that cannot be carried out as asked (3 bytes have no 512 to drop),
	// status 1 for a patch that is refused. In the case with "x" appended, the first 1024 bytes
	// after the header would still fit the window's Adler-32, yet at 1537 bytes no hint is given.
	// After noop.ips there is neither hint nor offer.
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> args;
		int status;
		std::string err, want;
	} cases[] = {
	        {"the hint and the offer",
	         headered,
	         {"h.bin", "p.xdelta"},
	         1,
	         wrong + "\n" + offer,
	         ""},
	        {"dropped", headered, {"--drop-header", "h.bin", "p.xdelta"}, 0, "", p.made},
	        {"dropped, in memory",
	         headered,
	         {"--drop-header", "h.bin", "p.xdelta", "noop.ips"},
	         0,
	         "",
	         p.made},
	        {"no header to drop",
	         "abc",
	         {"--drop-header", "h.bin", "p.xdelta"},
	         2,
	         "orvane-apply: h.bin has 3 bytes, fewer than the 512 of a header to drop\n",
	         ""},
	        {"no offer for a later patch",
	         headered,
	         {"h.bin", "noop.ips", "p.xdelta"},
	         1,
	         "orvane-apply: p.xdelta: " + notfrom + adlers(1, forwarded, hex8(p.adlers[0])) +
	                 "\n",
	         ""},
	        {"no hint for a file of another size",
	         headered + "x",
	         {"h.bin", "p.xdelta"},
	         1,
	         "orvane-apply: p.xdelta: " + notfrom + adlers(1, forwarded, hex8(p.adlers[0])) +
	                 "\n",
	         ""},
	        {"the offer with a warning",
	         headered,
	         {"--ignore-checksums", "h.bin", "p.xdelta"},
	         0,
	         "orvane-apply: warning: p.xdelta: " + notfrom +
	                 adlers(1, forwarded, hex8(p.adlers[0])) +
	                 "; without its first 512 bytes (a copier's header) it would be right; "
	                 "applied anyway (--ignore-checksums)\n" +
	                 offer,
	         forwarded},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("h.bin", c.file);
		s.write("p.xdelta", p.bytes);
		s.write("noop.ips", noop);
		std::vector<std::string> args = {"-o", "out.bin"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		// The status decides which check applies: want is empty in the cases that must leave no
		// output.
		if (c.status == 0) {
			EXPECT_TRUE(s.read("out.bin") == c.want) << "the result differs";
		} else {
			EXPECT_FALSE(s.exists("out.bin"));
		}
		// --drop-header leaves the header out of what the patches see; the file on disk keeps it.
		EXPECT_EQ(s.read("h.bin"), c.file);
	}
}

// The windows written before a write fails are dropped with the rest.
TEST(VcdiffApply, AFailedWriteLeavesNothingBehind)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	const std::string src = harness::pattern(100000, 9);
	std::vector<window> windows;
	// Ten windows of 10000 bytes that together copy the file, so that output is already written
	// when the limit is met.
	for (uint64_t at = 0; at < 100000; at += 10000)
		windows.push_back(window(vcdiffdraw::source, 10000, at, {copy(10000, 0)}));
	Scratch s;
	s.write("f.bin", src);
	s.write("p.xdelta", build(src, windows).bytes);
	// No -o is given, so the output is p.bin, after the patch and with the file's extension. The
	// old file of that name must stay.
	s.write("p.bin", "old");
	// ulimit -f counts blocks, of 512 or 1024 bytes depending on the shell. 40 of them are 20480
	// or 40960 bytes: room for at least two windows, and well short of 100000.
	auto r = s.tool("orvane-apply", {"f.bin", "p.xdelta"}, "ulimit -f 40;");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	// This text is the error EFBIG. To get it, with status 2, the program must outlive the signal
	// SIGXFSZ, whose default action ends the process.
	EXPECT_EQ(r.err, "orvane-apply: p.bin: File too large\n");
	EXPECT_EQ(s.read("p.bin"), "old");
	EXPECT_EQ(s.names(), "f.bin p.bin p.xdelta");
}

// A window's source segment far into a large file, past what 32 bits reach:
// the file is read there, not whole.
TEST(VcdiffApply, ASegmentPast4GiBIsReadWhereItIs)
{
	// 9 << 29 is 4831838208, above 2^32 = 4294967296. An offset cut to 32 bits would land at
	// 536870915, where the file holds zeros and not "hello".
	const uint64_t at = (uint64_t(9) << 29) + 3; // 4.5 GiB and 3 bytes
	Scratch s;
	int fd = open(s.path("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	// Five bytes written far out and the size then set 1000 past them: the rest is a hole, so the
	// file takes little disk space. The segment also does not end at the file's end.
	bool made = pwrite(fd, "hello", 5, off_t(at)) == 5 && ftruncate(fd, off_t(at + 1000)) == 0;
	close(fd);
	if (!made)
		GTEST_SKIP() << "this file system cannot hold a sparse file of 4.5 GiB";
	// The last argument gives the builder the segment's bytes. build is therefore called with an
	// empty source and needs no string of 4.5 GiB to work out the result and its checksum.
	window w(vcdiffdraw::source, 5, at, {copy(5, 0), add(" world")}, true, 0, "hello");
	const vcdiffdraw::patch p = build("", {w});
	s.write("p.xdelta", p.bytes);
	auto r = s.apply({"-o", "out.bin", "big.bin", "p.xdelta"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(s.read("out.bin"), "hello world");
}

// The numbers of the worked example fit together: 3 bytes added, 8 from the run and 20 + 22 + 90 =
// 132 copied make the 143 of the target.
const std::string foxshown = "format: VCDIFF\n"
                             "patch: 36 bytes\n"
                             "compressor: none\n"
                             "names: none\n"
                             "armor: none\n"
                             "windows: 1 (1 with a source segment, 0 with a target segment, 1 "
                             "with an Adler-32)\n"
                             "source: 135 bytes read, from offset 0 to 134\n"
                             "target: 143 bytes\n"
                             "instructions: 5\n"
                             "adds: 1, writing 3 bytes\n"
                             "runs: 1, writing 8 bytes\n"
                             "source copies: 3, writing 132 bytes\n"
                             "target copies: 0, writing 0 bytes\n";

TEST(ShowVcdiff, TheHeaderTheWindowsAndWhatTheyWrite)
{
	const std::string src = harness::pattern(5000, 21);
	// As in the apply test, but window 2 also writes one x and carries no Adler-32, so the listing
	// must count 1 checksum for 2 windows. The target is 2503 + 1041 = 3544 bytes. Of the copies,
	// 2000 + 500 come from the source and 1000 + 40 from the target.
	const vcdiffdraw::patch twowindows = build(
	        src,
	        {{vcdiffdraw::source, 3000, 1000, {copy(2000, 1000), add("new"), copy(500, 0)}},
	         {vcdiffdraw::target,
	          1000,
	          1200,
	          {copy(1000, 0), copy(40, 1990), run(1, 'x')},
	          false}},
	        vcdiffdraw::header(vcdiffdraw::appheader("Hack (v1.1).bin", "Game.bin")));
	// Names that could disturb a terminal or the listing: an escape sequence, a right-to-left
	// override, a backslash, a quote, a control character, a byte that is not UTF-8 and a line
	// feed. They must come out escaped, while the valid Japanese letters stay. The literal is
	// split because a hexadecimal escape would swallow a following c or f as another digit.
	const std::string hostile = vcdiffdraw::appheader("a\x1B[2Jb\xE2\x80\xAE"
	                                                  "c\\d'e\xC2\x85"
	                                                  "f\xFF"
	                                                  "g",
	                                                  "\xE6\x97\xA5\xE6\x9C\xAC.bin\n");
	const vcdiffdraw::patch escaped =
	        build("", {{vcdiffdraw::none, 0, 0, {add("x")}}}, vcdiffdraw::header(hostile));
	const struct {
		const char *name;
		std::string patch;
		// Status 1 where the patch cannot be read to its end. The format and the size are still
		// listed before the reason.
		int status;
		std::string out;
	} cases[] = {
	        {"the worked example", vcdiffdraw::foxpatch(), 0, foxshown},
	        {"two windows, named", twowindows.bytes, 0,
	         "format: VCDIFF\npatch: " + std::to_string(twowindows.bytes.size()) +
	                 " bytes\ncompressor: none\nsource name: 'Game.bin'\ntarget name: 'Hack "
	                 "(v1.1).bin'\narmor: none\nwindows: 2 (1 with a source segment, 1 with a "
	                 "target segment, 1 with an Adler-32)\nsource: 3000 bytes read, from "
	                 "offset 1000 to 3999\ntarget: 3544 bytes\ninstructions: 6\nadds: 1, "
	                 "writing 3 bytes\nruns: 1, writing 1 byte\nsource copies: 2, writing "
	                 "2500 bytes\ntarget copies: 2, writing 1040 bytes\n"},
	        {"names escaped", escaped.bytes, 0,
	         "format: VCDIFF\npatch: " + std::to_string(escaped.bytes.size()) +
	                 " bytes\ncompressor: none\nsource name: "
	                 "'\xE6\x97\xA5\xE6\x9C\xAC.bin\\x0A'\n"
	                 "target name: 'a\\x1B[2Jb\\u202Ec\\\\d\\'e\\u0085f\\xFFg'\narmor: "
	                 "none\nwindows: 1 (0 with a source segment, 0 with a target segment, 1 "
	                 "with an Adler-32)\nsource: none read\ntarget: 1 byte\ninstructions: "
	                 "1\nadds: 1, writing 1 byte\nruns: 0, writing 0 bytes\nsource copies: 0, "
	                 "writing 0 bytes\ntarget copies: 0, writing 0 bytes\n"},
	        {"cut short", vcdiffdraw::foxpatch().substr(0, 30), 1,
	         "format: VCDIFF\npatch: 30 bytes\nincomplete: the patch ends inside window 1; it "
	         "should be downloaded again\n"},
	        {"DJW",
	         std::string("\xD6\xC3\xC4\x00\x01\x01", 6) + vcdiffdraw::foxpatch().substr(5), 1,
	         "format: VCDIFF\npatch: 37 bytes\nits sections are compressed with DJW, one of "
	         "xdelta3's own coders, which this library does not read; the patch can be made "
	         "again with xdelta3 -S lzma or -S none\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.xdelta", c.patch);
		auto r = s.show({"p.xdelta"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
}

// Which file it is, and the status orvane-apply's would say.
TEST(ShowVcdiff, WhichFileItIsAndWhetherOrvaneApplyWouldApplyThePatch)
{
	const std::string fox = vcdiffdraw::fox();
	const std::string made = build(foxwrong(), {{vcdiffdraw::source, 135, 0, foxops}}).made;
	const std::string rom = harness::pattern(1024, 5);
	const vcdiffdraw::patch headerless =
	        build(rom, {{vcdiffdraw::source, 1024, 0, {copy(1000, 24), add("!")}}});
	const std::string headered = harness::pattern(512, 77) + rom;
	const std::string forwarded =
	        build(headered, {{vcdiffdraw::source, 1024, 0, {copy(1000, 24), add("!")}}}).made;
	// The same window without an Adler-32. Nothing can then tell foxwrong from the right file, so
	// the case expects status 0 and the words "not checked".
	window unchecked = {vcdiffdraw::source, 135, 0, foxops, false};
	const std::string nochecksum = build(fox, {unchecked}).bytes;
	const struct {
		const char *name;
		std::string patch, file;
		int status;
		std::string out; // after the patch's lines
	} cases[] = {
	        {"the source", vcdiffdraw::foxpatch(), fox, 0,
	         "file: 135 bytes: the source, as every window's Adler-32 says\n"
	         "result: 143 bytes\n"},
	        {"another file", vcdiffdraw::foxpatch(), foxwrong(), 1,
	         "file: 135 bytes: not the source: window 1's Adler-32 is " +
	                 hex8(vcdiffdraw::adler32(made)) + ", but the patch says 4BE5310D\n"},
	        {"a file too short", vcdiffdraw::foxpatch(), fox.substr(0, 100), 1,
	         "file: 100 bytes: not the source, which has at least 135 bytes\n"},
	        {"with a copier's header", headerless.bytes, headered, 1,
	         "file: 1536 bytes: not the source: window 1's Adler-32 is " +
	                 hex8(vcdiffdraw::adler32(forwarded)) + ", but the patch says " +
	                 hex8(headerless.adlers[0]) +
	                 "\nnote: without its first 512 bytes (a copier's header) it would be "
	                 "right; orvane-apply --drop-header drops them\n"},
	        {"no checksum", nochecksum, foxwrong(), 0,
	         "file: 135 bytes: not checked: the patch carries no checksum\n"
	         "result: 143 bytes\n"},
	        {"cut short", vcdiffdraw::foxpatch().substr(0, 30), fox, 1, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.xdelta", c.patch);
		s.write("f.bin", c.file);
		// The listing without a file is taken from the program itself, so the table holds only the
		// lines that the file adds. For the patch cut short there are none.
		std::string listed = s.show({"p.xdelta"}).out;
		auto r = s.show({"p.xdelta", "f.bin"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, listed + c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("f.bin"), c.file);
		// Holds the two programs to each other: orvane-apply on the same file and patch must
		// succeed exactly where orvane-show returned 0.
		EXPECT_EQ(s.apply({"-o", "out.bin", "f.bin", "p.xdelta"}).status == 0,
		          c.status == 0);
	}
}

// Looks in two fixed places, not along PATH. An empty result means there is no xdelta3 to run, and
// the caller skips its test.
std::string xdelta3()
{
	for (const char *path : {"/usr/bin/xdelta3", "/usr/local/bin/xdelta3"})
		if (access(path, X_OK) == 0)
			return path;
	return "";
}

// A source and a target with inserts, deletions, moves and changes.
void pair(std::string &source, std::string &target, size_t size, uint32_t seed)
{
	source = harness::pattern(size, seed);
	target = source;
	// Seeded and used through %, with no library distribution, so the same seed gives the same
	// pair with any standard library.
	std::mt19937 rng(seed);
	// Forty edits, ten of each kind in turn, each made on the result of those before it.
	for (int k = 0; k < 40; k++) {
		// The remainder keeps at inside the target, as insert, erase and replace require. n may
		// reach past the end, since erase, replace and substr clip the length they take.
		size_t at = rng() % target.size(), n = rng() % 3000;
		switch (k % 4) {
		case 0:
			target.insert(at, harness::pattern(n, seed + k));
			break;
		case 1:
			target.erase(at, n);
			break;
		case 2:
			target += source.substr(at % source.size(), n);
			break;
		default:
			// At least 20 bytes are changed. The part taken out is clipped at the target's end but
			// the run put in is not, so a change near the end makes the target longer.
			target.replace(at, n < 20 ? n : 20,
			               harness::repeat('\x5A', n < 20 ? n : 20));
		}
	}
}

// Every way Debian's xdelta3 writes a patch, applied alone and in stacks, and
// shown with the file: as xdelta3 itself decodes it.
TEST(VcdiffXdelta3, EveryWayItWritesAPatch)
{
	const std::string program = xdelta3();
	if (program.empty())
		GTEST_SKIP() << "xdelta3 is not installed";
	const struct {
		const char *name;
		std::string options;
		size_t size;
	} cases[] = {
	        {"LZMA, as by default", "", 300000},
	        {"no second compressor", "-S none", 300000},
	        {"no application header", "-A", 300000},
	        {"no checksums", "-n", 300000},
	        {"many small windows", "-B 524288 -W 16384", 300000},
	        {"many small windows, LZMA", "-S lzma -B 524288 -W 16384 -9", 300000},
	        {"an empty target", "", 0},
	};
	// Four letters at random: sections that LZMA makes smaller, so compressed.
	Scratch lzma;
	// Each letter takes one of four values, about two bits in a byte of eight, so LZMA shrinks
	// this section and xdelta3 stores it compressed. The patch then shows whether the programs can
	// read such sections.
	std::mt19937 rng(1);
	std::string letters;
	for (int i = 0; i < 20000; i++)
		letters += static_cast<char>('a' + rng() % 4);
	lzma.write("a", "abc");
	lzma.write("b", letters);
	ASSERT_EQ(lzma.run("/bin/sh", {"-c", program + " -e -s a b p.xdelta"}).status, 0);
	const bool readslzma = lzma.show({"p.xdelta"}).status == 0;
	// What the programs do must agree with what the environment says about them. Otherwise a build
	// that lost LZMA by mistake would take the lenient branch below and still pass.
	ASSERT_EQ(readslzma, harness::lzma())
	        << (readslzma ? "ORVANE_NO_LZMA is set, but the programs read LZMA sections"
	                      : "the programs refuse LZMA sections: built without liblzma? "
	                        "(ORVANE_NO_LZMA=1 says they are)");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		std::string source, target;
		// The case of size 0 still gets a source of 1000 bytes; its target alone is emptied
		// afterwards.
		pair(source, target, c.size > 0 ? c.size : 1000, 17);
		if (c.size == 0)
			target.clear();
		s.write("src.bin", source);
		s.write("tgt.bin", target);
		s.write("noop.ips", noop);
		auto x = s.run("/bin/sh", {"-c", program + " -e -f " + c.options +
		                                         " -s src.bin tgt.bin p.xdelta"});
		ASSERT_EQ(x.status, 0) << x.err;
		// Without "-S none" the patch may hold LZMA sections. A refusal must then name LZMA as the
		// reason, and the case ends there. xdelta3 leaves a section as it is where compressing
		// gains nothing, so the patch may also be applied, and then all the checks below hold for
		// it too.
		if (c.options.find("none") == std::string::npos && !readslzma) {
			// A build without liblzma (a cross build) says so, where the
			// patch has sections that xdelta3 compressed.
			auto r = s.apply({"-o", "out.bin", "src.bin", "p.xdelta"});
			if (r.status != 0) {
				EXPECT_EQ(r.status, 1);
				EXPECT_NE(
				        r.err.find(
				                "is compressed with LZMA, which this build of the "
				                "library does not read"),
				        std::string::npos)
				        << r.err;
				continue;
			}
		}
		for (const arrangement &a : arrangements) {
			SCOPED_TRACE(a.name);
			std::vector<std::string> args = {"-o", "out.bin", "src.bin"};
			args.insert(args.end(), a.patches.begin(), a.patches.end());
			auto r = s.apply(args);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(s.read("out.bin") == target) << "the result differs";
			std::remove(s.path("out.bin").c_str());
		}
		auto r = s.show({"p.xdelta", "src.bin"});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(r.err, "");
		// "byte" without its s matches both the singular and the plural.
		EXPECT_NE(r.out.find("\nresult: " + std::to_string(target.size()) + " byte"),
		          std::string::npos)
		        << r.out;
		// -A leaves out the application header, and the two names are stored in it.
		bool named = c.options != "-A";
		EXPECT_EQ(r.out.find("\nsource name: 'src.bin'\ntarget name: 'tgt.bin'\n") !=
		                  std::string::npos,
		          named)
		        << r.out;
		// The header names LZMA whenever a second compressor was chosen, even if no section was in
		// fact compressed; "-S none" is the case without it.
		EXPECT_EQ(r.out.find("\ncompressor: LZMA\n") != std::string::npos,
		          c.options.find("none") == std::string::npos)
		        << r.out;
		// Another file: refused, unless the patch carries no checksum.
		std::string other = source;
		for (char &b : other)
			b ^= 1;
		s.write("other.bin", other);
		r = s.apply({"-o", "out.bin", "other.bin", "p.xdelta"});
		// Two cases accept the other file: with -n there is no checksum to fail, and an empty
		// target comes out the same whatever the source holds.
		bool checked = c.options != "-n" && c.size > 0;
		EXPECT_EQ(r.status, checked ? 1 : 0) << r.err;
		if (checked) {
			EXPECT_NE(r.err.find("the patch is damaged: window "), std::string::npos)
			        << r.err;
		}
	}
}

} // namespace

namespace {

// A file's BLAKE3 in lowercase hexadecimal, by b3sum; "" without it.
std::string b3sum(const Scratch &s, const std::string &name)
{
	// An empty string stands for "no digest to be had" and leads the tests to skip.
	if (access("/usr/bin/b3sum", X_OK) != 0)
		return "";
	auto r = s.run("/usr/bin/b3sum", {"--no-names", name});
	// 64 hexadecimal digits and a line feed make 65 characters. Output of another length is
	// treated as if b3sum were absent, and the line feed is cut off.
	return r.status == 0 && r.out.size() == 65 ? r.out.substr(0, 64) : "";
}

// Patches that carry the BLAKE3 of the file they are for and of the file
// they make, as xdelta3 3.2 writes them: the worked example's, for game.bin.
struct armored {
	std::string source, target; // the digests
	std::string patch;          // the worked example, armored
	std::string wrongtarget;    // the same, with another digest for the target
};

// Leaves fox.bin and redfox.bin in s, which the test of orvane-show uses as its inputs. Without
// b3sum the patches stay empty, so a caller must look at patch.empty() before it uses them.
armored armor(const Scratch &s)
{
	armored a;
	s.write("fox.bin", vcdiffdraw::fox());
	s.write("redfox.bin", vcdiffdraw::redfox());
	a.source = b3sum(s, "fox.bin");
	a.target = b3sum(s, "redfox.bin");
	if (a.source.empty() || a.target.empty())
		return a;
	// Reads a.source by reference, so the digests must be set before it is called. In the
	// application header each name is followed by "#" and its digest, the target's first.
	auto made = [&](const std::string &target) {
		return build(vcdiffdraw::fox(), {{vcdiffdraw::source, 135, 0, foxops}},
		             vcdiffdraw::header(vcdiffdraw::appheader("hack.bin#" + target,
		                                                      "game.bin#" + a.source)))
		        .bytes;
	};
	a.patch = made(a.target);
	// 64 digits, so it has the form of a digest. The source's digest and the window's Adler-32
	// remain right, and the target's digest is the one check left to fail.
	a.wrongtarget = made(std::string(64, '0'));
	return a;
}

TEST(VcdiffChecks, TheArmorsDigestsAreChecked)
{
	// Shared by all the cases, because armor puts its files here. f.bin and p.xdelta are written
	// anew for each run, and out.bin is removed after it.
	Scratch s;
	const armored a = armor(s);
	if (a.patch.empty())
		GTEST_SKIP() << "b3sum is not installed";
	const std::string from =
	        "this patch was made from 'game.bin', and the file is not that one";
	const std::string wrongdigest = from + ": its BLAKE3 digest is not the one the patch gives";
	const std::string made = build(foxwrong(), {{vcdiffdraw::source, 135, 0, foxops}}).made;
	// The first failing check is the one reported: for another file that is the source's digest,
	// although the window's Adler-32 would not fit either. A file equal to the target is known by
	// the target's digest and gets its own message. A mismatch in the result is found once it is
	// made, hence "kept anyway" and not "applied anyway".
	const struct {
		const char *name;
		std::vector<std::string> options;
		std::string patch, file;
		int status;
		std::string err, want;
	} cases[] = {
	        {"the source", {}, a.patch, vcdiffdraw::fox(), 0, "", vcdiffdraw::redfox()},
	        {"another file",
	         {},
	         a.patch,
	         foxwrong(),
	         1,
	         "orvane-apply: p.xdelta: " + wrongdigest + "\n",
	         ""},
	        {"the target already",
	         {},
	         a.patch,
	         vcdiffdraw::redfox(),
	         1,
	         "orvane-apply: p.xdelta: the file is already patched: it is 'hack.bin', the file "
	         "this patch makes\n",
	         ""},
	        {"the result's digest",
	         {},
	         a.wrongtarget,
	         vcdiffdraw::fox(),
	         1,
	         "orvane-apply: p.xdelta: the result is not the file this patch makes: its BLAKE3 "
	         "digest is not the one the patch gives\n",
	         ""},
	        {"another file, ignored: the first check that fails",
	         {"--ignore-checksums"},
	         a.patch,
	         foxwrong(),
	         0,
	         "orvane-apply: warning: p.xdelta: " + wrongdigest +
	                 "; applied anyway (--ignore-checksums)\n",
	         made},
	        {"the result's digest, ignored",
	         {"--ignore-checksums"},
	         a.wrongtarget,
	         vcdiffdraw::fox(),
	         0,
	         "orvane-apply: warning: p.xdelta: the result is not the file this patch makes: "
	         "its "
	         "BLAKE3 digest is not the one the patch gives; kept anyway (--ignore-checksums)\n",
	         vcdiffdraw::redfox()},
	};
	for (const auto &c : cases) {
		for (const arrangement &g : arrangements) {
			SCOPED_TRACE(std::string(c.name) + ", " + g.name);
			s.write("f.bin", c.file);
			s.write("p.xdelta", c.patch);
			s.write("noop.ips", noop);
			auto r = applied(s, c.options, g);
			EXPECT_EQ(r.status, c.status);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, c.err);
			if (c.status == 0) {
				EXPECT_TRUE(s.read("out.bin") == c.want) << "the result differs";
			} else {
				EXPECT_FALSE(s.exists("out.bin"));
			}
			// Needed before the next run in the same directory, where a refusal is checked by
			// out.bin not being there.
			std::remove(s.path("out.bin").c_str());
		}
	}
}

TEST(VcdiffHeader, TheArmorSaysWhenTheFileHasACopiersHeader)
{
	Scratch s;
	const armored a = armor(s);
	if (a.patch.empty())
		GTEST_SKIP() << "b3sum is not installed";
	// 512 + 135 = 647 bytes, the size orvane-show reports below. The hint is given because the
	// last 135 bytes have the digest the patch names for its source.
	s.write("h.bin", harness::pattern(512, 77) + vcdiffdraw::fox());
	s.write("p.xdelta", a.patch);
	auto r = s.apply({"-o", "out.bin", "h.bin", "p.xdelta"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err,
	          "orvane-apply: p.xdelta: this patch was made from 'game.bin', and the file "
	          "is not that one: its BLAKE3 digest is not the one the patch gives; "
	          "without its first 512 bytes (a copier's header) it would be right\n"
	          "orvane-apply: with --drop-header, the patches are applied to h.bin "
	          "without its first 512 bytes\n");
	r = s.apply({"--drop-header", "-o", "out.bin", "h.bin", "p.xdelta"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(s.read("out.bin"), vcdiffdraw::redfox());
	r = s.show({"p.xdelta", "h.bin"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("\nfile: 647 bytes, BLAKE3 " + b3sum(s, "h.bin") +
	                     ": not the source\nnote: without its first 512 bytes (a copier's "
	                     "header) it would be right; orvane-apply --drop-header drops them\n"),
	          std::string::npos)
	        << r.out;
}

TEST(ShowVcdiff, TheArmorSaysWhichFileItIs)
{
	Scratch s;
	const armored a = armor(s);
	if (a.patch.empty())
		GTEST_SKIP() << "b3sum is not installed";
	s.write("other.bin", foxwrong());
	const std::string other = b3sum(s, "other.bin");
	// The digests are shown on the armor line, and the names appear without the "#" and the digest
	// that follow them in the header.
	const std::string listed =
	        "format: VCDIFF\npatch: " + std::to_string(a.patch.size()) +
	        " bytes\ncompressor: none\nsource name: 'game.bin'\ntarget name: 'hack.bin'\n"
	        "armor: source BLAKE3 " +
	        a.source + ", target BLAKE3 " + a.target +
	        "\nwindows: 1 (1 with a source segment, 0 with a target segment, 1 with an "
	        "Adler-32)\nsource: 135 bytes read, from offset 0 to 134\ntarget: 143 "
	        "bytes\ninstructions: 5\nadds: 1, writing 3 bytes\nruns: 1, writing 8 "
	        "bytes\nsource copies: 3, writing 132 bytes\ntarget copies: 0, writing 0 bytes\n";
	const struct {
		const char *name;
		// Here file is a name in the directory, not contents: fox.bin and redfox.bin were left
		// there by armor.
		std::string patch, file;
		int status;
		std::string out;
	} cases[] = {
	        {"the source", a.patch, "fox.bin", 0,
	         listed + "file: 135 bytes, BLAKE3 " + a.source +
	                 ": the source\nresult: 143 bytes, BLAKE3 as the patch says\n"},
	        {"another file", a.patch, "other.bin", 1,
	         listed + "file: 135 bytes, BLAKE3 " + other + ": not the source\n"},
	        {"the target", a.patch, "redfox.bin", 1,
	         listed + "file: 143 bytes, BLAKE3 " + a.target +
	                 ": not the source\nnote: it is the target: the patch has been applied "
	                 "to it\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		s.write("p.xdelta", c.patch);
		auto r = s.show({"p.xdelta", c.file});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
	// The right source with a patch whose target digest does not fit. The file is still reported
	// as the source, but the status is 1, as orvane-apply would refuse the result.
	s.write("p.xdelta", a.wrongtarget);
	auto r = s.show({"p.xdelta", "fox.bin"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find(": the source\nresult: 143 bytes, but its BLAKE3 is not the one the "
	                     "patch gives\n"),
	          std::string::npos)
	        << r.out;
}

} // namespace

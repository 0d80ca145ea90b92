// End-to-end: orvane-apply applies IPS, BPS and UPS patches in order to a
// copy of a file, as the models say (model.h for IPS, deltamodel.h for BPS
// and UPS), writes the result beside the last patch or where -o says, and on
// every refusal or failure writes nothing and leaves the file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "generator.h"
#include "harness.h"
#include "model.h"

using deltadraw::abd;
using deltadraw::abXc;
using deltadraw::abXcactions;
using deltadraw::actualcrc;
using deltadraw::bps;
using deltadraw::crc;
using deltadraw::damaged;
using deltadraw::hex;
using deltadraw::of;
using deltadraw::text;
using deltadraw::ups;
using deltadraw::upsheader;
using deltamodel::action;
using deltamodel::bytes;
using harness::Patch;
using harness::Scratch;

namespace {

const std::string incomplete = ": the patch is incomplete; download it again";
const std::string readme = "orvane-apply: the hack's readme usually names the game it needs, "
                           "often with its size or CRC32: compare those with yours\n";

const std::string usage =
        "usage: orvane-apply [-o output] [--ignore-checksums] [--drop-header] [--quiet] file "
        "patch...\n";

std::string header()
{
	return harness::pattern(512, 77);
}

TEST(ApplyDelta, WritesWhatThePatchMakes)
{
	const struct {
		const char *name;
		std::string file, patch, want;
	} cases[] = {
	        {"BPS: the worked example", "abc", abXc, "abXc"},
	        {"UPS: the worked example", "abc", abd, "abd"},
	        {"UPS: given its output, its input", "abd", abd, "abc"},
	        {"UPS: growing", "ab", ups("ab", "abcdef"), "abcdef"},
	        {"UPS: growing, undone", "abcdef", ups("ab", "abcdef"), "ab"},
	        {"UPS: shrinking", "abcdef", ups("abcdef", "aXc"), "aXc"},
	        {"UPS: to nothing", "abc", ups("abc", ""), ""},
	        {"BPS: from nothing", "",
	         bps(0, 3, {{deltamodel::targetread, 3, 0, of("new")}}, 0, crc("new")), "new"},
	        {"BPS: to nothing", "abc", bps(3, 0, {}, crc("abc"), 0), ""},
	        {"BPS: a target copy that overlaps what it writes", "",
	         bps(0, 10,
	             {{deltamodel::targetread, 2, 0, of("ab")}, {deltamodel::targetcopy, 8, 0, {}}},
	             0, crc("ababababab")),
	         "ababababab"},
	        {"BPS: source copies forwards and back", "abcdef",
	         bps(6, 6,
	             {{deltamodel::sourcecopy, 3, 3, {}}, {deltamodel::sourcecopy, 3, -6, {}}},
	             crc("abcdef"), crc("defabc")),
	         "defabc"},
	        {"BPS: a target copy that moves back", "abcdef",
	         bps(6, 9,
	             {{deltamodel::sourceread, 6, 0, {}},
	              {deltamodel::targetcopy, 2, 4, {}},
	              {deltamodel::targetcopy, 1, -6, {}}},
	             crc("abcdef"), crc("abcdefefa")),
	         "abcdefefa"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("game.sfc", c.file);
		s.write("hack.bps", c.patch);
		auto r = s.apply({"game.sfc", "hack.bps"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("hack.sfc"), c.want);
		EXPECT_EQ(s.read("game.sfc"), c.file);
		EXPECT_EQ(s.names(), "game.sfc hack.bps hack.sfc");
	}
}

// Random BPS patches over all four actions and UPS pairs both ways
// (deltadraw.h), each applied as the model applies it.
TEST(ApplyDelta, AgreesWithTheModelOnRandomPatches)
{
	Scratch s;
	for (uint32_t seed = 1; seed <= 250; seed++) {
		deltadraw::Case c = seed % 5 < 3 ? deltadraw::bps(seed) : deltadraw::ups(seed);
		SCOPED_TRACE(c.description);
		bool undo = c.patch[0] == 'U' && seed % 2 == 0;
		const bytes &file = undo ? c.target : c.source;
		deltamodel::outcome want = deltamodel::apply(c.patch, file, false);
		ASSERT_EQ(want.status, deltamodel::ok) << want.rule;
		ASSERT_TRUE(want.target == (undo ? c.source : c.target));
		s.write("f.bin", text(file));
		s.write("p.bps", text(c.patch));
		auto r = s.apply({"-o", "out.bin", "f.bin", "p.bps"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(s.read("out.bin") == text(want.target)) << "the result differs";
		if (testing::Test::HasFailure())
			break;
	}
}

// Every byte and status as orvane gives them, on the differential test's
// random patches: a patch that orvane would not apply whole is refused.
TEST(ApplyIps, GivesTheBytesOrvaneLeaves)
{
	Scratch s;
	for (uint32_t seed = 5000; seed < 5200; seed++) {
		generator::Case g = generator::draw(seed);
		SCOPED_TRACE("seed " + std::to_string(seed) + ": " + g.description);
		s.write("t.bin", g.target);
		s.write("copy.bin", g.target);
		s.write("p.ips", g.patch);
		auto o = s.orvane({"copy.bin", "p.ips"});
		auto r = s.apply({"-o", "out.bin", "t.bin", "p.ips"});
		EXPECT_EQ(r.out, "");
		if (o.status == 0) {
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(s.read("out.bin") == s.read("copy.bin"))
			        << "the result differs";
			std::remove(s.path("out.bin").c_str());
		} else {
			ips::Parsed p = ips::parse(g.patch);
			std::string k = std::to_string(p.records.size() + 1);
			std::string why = p.end == ips::End::notips
			                          ? "not an IPS, BPS, UPS or VCDIFF patch"
			                  : p.end == ips::End::refused
			                          ? "record " + k + " refused (a literal of " +
			                                    std::to_string(p.refused) +
			                                    " bytes, more than 50000)"
			                          : "truncated inside record " + k + incomplete;
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, "orvane-apply: p.ips: " + why + "\n");
			EXPECT_FALSE(s.exists("out.bin"));
		}
		EXPECT_EQ(s.read("t.bin"), g.target);
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(ApplyStack, EachPatchTakesWhatTheOnesBeforeMade)
{
	const std::string file = harness::pattern(3000, 8);
	const std::string ips = Patch().literal(10, "IPS").run(4000, 5, 'r').end().bytes();
	const std::string ipsed = model::apply(file, ips, "a.ips").target;
	ASSERT_EQ(ipsed.size(), 4005u);
	std::mt19937 rng(3);
	std::string said;
	const bytes bpspatch =
	        deltamodel::bps(of(ipsed), deltadraw::actions(rng, of(ipsed), 2500, said));
	const bytes bpsed = deltamodel::apply(bpspatch, of(ipsed), false).target;
	ASSERT_EQ(bpsed.size(), 2500u);
	std::string upsed = text(bpsed);
	upsed.replace(100, 3, "UPS");
	upsed += "more";

	Scratch s;
	s.write("game.sfc", file);
	s.write("a.ips", ips);
	s.write("b.bps", text(bpspatch));
	s.write("c.ups", ups(text(bpsed), upsed));
	s.write("truncated.ips", Patch().literal(0, "x").raw("\1").bytes());
	const struct {
		const char *name;
		std::vector<std::string> patches;
		int status;
		std::string err, want;
	} cases[] = {
	        {"IPS, BPS, UPS", {"a.ips", "b.bps", "c.ups"}, 0, "", upsed},
	        {"a UPS patch twice gives back what it took",
	         {"a.ips", "b.bps", "c.ups", "c.ups"},
	         0,
	         "",
	         text(bpsed)},
	        {"BPS before the IPS patch it follows",
	         {"b.bps", "a.ips"},
	         1,
	         "orvane-apply: b.bps: this patch is for a different file: it needs the original, "
	         "unmodified game (4,005 bytes, CRC32 " +
	                 hex(crc(ipsed)) + "); yours is 3,000 bytes, CRC32 " + hex(crc(file)) +
	                 "\n" + readme,
	         ""},
	        {"a truncated IPS patch last",
	         {"a.ips", "b.bps", "truncated.ips"},
	         1,
	         "orvane-apply: truncated.ips: truncated inside record 2" + incomplete + "\n",
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = {"-o", "out.sfc", "game.sfc"};
		args.insert(args.end(), c.patches.begin(), c.patches.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_TRUE(s.read("out.sfc") == c.want) << "the result differs";
		} else {
			EXPECT_FALSE(s.exists("out.sfc"));
		}
		EXPECT_EQ(s.read("game.sfc"), file);
		std::remove(s.path("out.sfc").c_str());
	}
}

// Each refusal names the patch and says why; nothing is written, and an
// output already there stays as it was.
TEST(ApplyRefuse, WhatIsRefusedWritesNothing)
{
	const std::string abcd = "abcd";
	const std::string wrongtarget = bps(3, 4, abXcactions, crc("abc"), 0x12345678);
	const struct {
		const char *name;
		std::string file, patch, err;
	} cases[] = {
	        {"not a patch", "abc", "Hello", "not an IPS, BPS, UPS or VCDIFF patch"},
	        {"an empty file", "abc", "", "not an IPS, BPS, UPS or VCDIFF patch"},
	        {"IPS: truncated", "abc",
	         Patch().literal(0, "ab").raw(std::string("\0\0", 2)).bytes(),
	         "truncated inside record 2" + incomplete},
	        {"IPS: refused", "abc",
	         Patch().literal(0, "ab").raw(std::string("\0\0\0\xC3\x51", 5)).bytes(),
	         "record 2 refused (a literal of 50001 bytes, more than 50000)"},
	        {"BPS: damaged", "abc", damaged(abXc, 9),
	         "damaged: its CRC32 is " + actualcrc(damaged(abXc, 9)) + ", but it says 892FC40D"},
	        {"UPS: damaged in its footer", "abc", damaged(abd, 13),
	         "damaged: its CRC32 is " + actualcrc(damaged(abd, 13)) + ", but it says 46FE1705"},
	        {"BPS: the wrong file", "abd", abXc,
	         "this patch is for a different file: it needs the original, unmodified game (3 "
	         "bytes, CRC32 352441C2); yours is 3 bytes, CRC32 " +
	                 hex(crc("abd")) + "\n" + readme.substr(0, readme.size() - 1)},
	        {"BPS: a file one byte longer", "abcd", abXc,
	         "this patch is for a different file: it needs the original, unmodified game (3 "
	         "bytes, CRC32 352441C2); yours is 4 bytes, CRC32 " +
	                 hex(crc("abcd")) + "\n" + readme.substr(0, readme.size() - 1)},
	        {"UPS: neither file", "xyz", abd,
	         "this patch is for a different file: it needs the original, unmodified game (3 "
	         "bytes, CRC32 352441C2), or the patched one (3 bytes, CRC32 AB40D461) to undo "
	         "it; yours is 3 bytes, CRC32 " +
	                 hex(crc("xyz")) + "\n" + readme.substr(0, readme.size() - 1)},
	        {"BPS: the result's CRC32", "abc", wrongtarget,
	         "the result's CRC32 is 4F54B78A, but the patch says 12345678"},
	        {"BPS: too short", "abc", std::string(abXc).erase(4, 6),
	         "invalid: 18 bytes, less than the 19 of the smallest BPS patch"},
	        {"BPS: a source read past the source", "abc",
	         bps(3, 4, {{deltamodel::sourceread, 4, 0, {}}}, crc("abc"), 0),
	         "invalid: action 1 (source read) reads past the source's end"},
	        {"BPS: a source copy before the source", "abc",
	         bps(3, 1, {{deltamodel::sourcecopy, 1, -1, {}}}, crc("abc"), 0),
	         "invalid: action 1 (source copy) reads outside the source"},
	        {"BPS: a target copy of nothing written", "abc",
	         bps(3, 1, {{deltamodel::targetcopy, 1, 0, {}}}, crc("abc"), 0),
	         "invalid: action 1 (target copy) reads target bytes not yet written"},
	        {"BPS: past the target's size", "abc",
	         bps(3, 2, {{deltamodel::sourceread, 3, 0, {}}}, crc("abc"), 0),
	         "invalid: action 1 (source read) writes past the target's 2 bytes"},
	        {"BPS: the largest size, the actions writing 4", "abc",
	         bps(3, ~uint64_t(0), abXcactions, crc("abc"), 0),
	         "invalid: the actions write 4 bytes of the target's 18446744073709551615"},
	        {"BPS: short of the target's size", "abc",
	         bps(3, 4, {{deltamodel::sourceread, 3, 0, {}}}, crc("abc"), 0),
	         "invalid: the actions write 3 bytes of the target's 4"},
	        {"UPS: a hunk past both files", "abc",
	         text(deltamodel::withfooter(of(std::string("UPS1\x83\x83\x83\x01\x00", 9)),
	                                     crc("abc"), 0)),
	         "invalid: hunk 1 changes bytes past the larger file's 3 bytes"},
	        {"UPS: a hunk with no ending 0", "abc",
	         text(deltamodel::withfooter(of(std::string("UPS1\x83\x83\x80\x01", 8)), crc("abc"),
	                                     0)),
	         "invalid: hunk 1 has no ending 0 before the footer"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("game.sfc", c.file);
		s.write("hack.bps", c.patch);
		s.write("hack.sfc", "old");
		auto r = s.apply({"game.sfc", "hack.bps"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-apply: hack.bps: " + c.err + "\n");
		EXPECT_EQ(s.read("hack.sfc"), "old");
		EXPECT_EQ(s.read("game.sfc"), c.file);
		EXPECT_EQ(s.names(), "game.sfc hack.bps hack.sfc");
	}
}

// Skipped checks that fail are said, and the run goes on; the patch's own
// check and its format's rules still hold.
TEST(ApplyChecks, IgnoreChecksumsSkipsTheFileAndTheResult)
{
	const std::string warning = "orvane-apply: warning: p.bps: ";
	const std::string ignored = " (--ignore-checksums)\n";
	const struct {
		const char *name;
		std::string file, patch;
		int status;
		std::string err;
	} cases[] = {
	        {"BPS: the wrong file", "abd", abXc, 0,
	         warning +
	                 "this patch is for a different file: it needs the original, unmodified "
	                 "game (3 bytes, CRC32 352441C2); yours is 3 bytes, CRC32 " +
	                 hex(crc("abd")) + "; applied anyway" + ignored + warning +
	                 "the result's CRC32 is " + hex(crc("abXd")) +
	                 ", but the patch says 4F54B78A; kept anyway" + ignored},
	        {"BPS: the result's CRC32", "abc", bps(3, 4, abXcactions, crc("abc"), 7), 0,
	         warning +
	                 "the result's CRC32 is 4F54B78A, but the patch says 00000007; kept "
	                 "anyway" +
	                 ignored},
	        {"UPS: neither file goes forwards", "xbc", abd, 0,
	         warning +
	                 "this patch is for a different file: it needs the original, unmodified "
	                 "game (3 bytes, CRC32 352441C2), or the patched one (3 bytes, CRC32 "
	                 "AB40D461) to undo it; yours is 3 bytes, CRC32 " +
	                 hex(crc("xbc")) + "; applied anyway" + ignored + warning +
	                 "the result's CRC32 is " + hex(crc("xbd")) +
	                 ", but the patch says AB40D461; kept anyway" + ignored},
	        {"damaged", "abc", damaged(abXc, 9), 1,
	         "orvane-apply: p.bps: damaged: its CRC32 is " + actualcrc(damaged(abXc, 9)) +
	                 ", but it says 892FC40D\n"},
	        {"a file too short for the actions", "a", abXc, 1,
	         "orvane-apply: p.bps: the file is shorter than the patch's source: it has 1 byte, "
	         "the source 3 bytes\n"},
	        {"invalid, for the wrong file: nothing said applied", "abd",
	         bps(3, 4, {{deltamodel::sourceread, 4, 0, {}}}, crc("abc"), 0), 1,
	         "orvane-apply: p.bps: invalid: action 1 (source read) reads past the source's "
	         "end\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.sfc", c.file);
		s.write("p.bps", c.patch);
		auto r = s.apply({"--ignore-checksums", "f.sfc", "p.bps"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		deltamodel::outcome want = deltamodel::apply(of(c.patch), of(c.file), true);
		if (c.status == 0) {
			EXPECT_EQ(want.status, deltamodel::ok) << want.rule;
			EXPECT_TRUE(s.read("p.sfc") == text(want.target));
		} else {
			EXPECT_NE(want.status, deltamodel::ok);
			EXPECT_FALSE(s.exists("p.sfc"));
		}
	}
}

TEST(ApplyHeader, ACopiersHeaderIsNamedAndCanBeDropped)
{
	const std::string headered = header() + "abc";
	const std::string named =
	        "; without its first 512 bytes (a copier's header) it would be right";
	const std::string offer = "orvane-apply: with --drop-header, the patches are applied to "
	                          "h.sfc without its first 512 bytes\n";
	const std::string wrongbps = "orvane-apply: p.bps: this patch is for a different file: it "
	                             "needs the original, unmodified game (3 bytes, CRC32 "
	                             "352441C2); yours is 515 bytes, CRC32 " +
	                             hex(crc(headered)) + named + "\n";
	const std::string wrongups =
	        "this patch is for a different file: it needs the original, "
	        "unmodified game (3 bytes, CRC32 352441C2), or the patched one "
	        "(3 bytes, CRC32 AB40D461) to undo it; yours is 515 bytes, "
	        "CRC32 ";
	// Neither file: forwards, over the header's first three bytes.
	const std::string forwarded = text(deltamodel::apply(of(abd), of(headered), true).target);
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> args;
		int status;
		std::string err, output, want;
	} cases[] = {
	        {"BPS: the hint and the offer",
	         headered,
	         {"h.sfc", "p.bps"},
	         1,
	         wrongbps + offer,
	         "p.sfc",
	         ""},
	        {"UPS: its output with a header",
	         header() + "abd",
	         {"h.sfc", "p.ups"},
	         1,
	         "orvane-apply: p.ups: " + wrongups + hex(crc(header() + "abd")) + named + "\n" +
	                 offer,
	         "p.sfc",
	         ""},
	        {"dropped", headered, {"--drop-header", "h.sfc", "p.bps"}, 0, "", "p.sfc", "abXc"},
	        {"dropped once, before every patch",
	         headered,
	         {"h.sfc", "--drop-header", "noop.ips", "p.bps", "q.ups"},
	         0,
	         "",
	         "q.sfc",
	         "abXc!"},
	        {"no header to drop",
	         "abc",
	         {"--drop-header", "h.sfc", "p.bps"},
	         2,
	         "orvane-apply: h.sfc has 3 bytes, fewer than the 512 of a header to drop\n",
	         "p.sfc",
	         ""},
	        {"no offer for a later patch",
	         headered,
	         {"h.sfc", "noop.ips", "p.bps"},
	         1,
	         "orvane-apply: p.bps: this patch is for a different file: it needs 3 bytes, CRC32 "
	         "352441C2; the file as noop.ips left it is 515 bytes, CRC32 " +
	                 hex(crc(headered)) + named + "\n",
	         "p.sfc",
	         ""},
	        {"the offer with a warning",
	         headered,
	         {"--ignore-checksums", "h.sfc", "p.ups"},
	         0,
	         "orvane-apply: warning: p.ups: " + wrongups + hex(crc(headered)) + named +
	                 "; applied anyway (--ignore-checksums)\n" + offer +
	                 "orvane-apply: warning: p.ups: the result's CRC32 is " +
	                 hex(crc(forwarded)) +
	                 ", but the patch says AB40D461; kept anyway (--ignore-checksums)\n",
	         "p.sfc",
	         forwarded},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("h.sfc", c.file);
		s.write("p.bps", abXc);
		s.write("p.ups", abd);
		s.write("q.ups", ups("abXc", "abXc!"));
		s.write("noop.ips", Patch().end().bytes());
		auto r = s.apply(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_EQ(s.read(c.output), c.want);
		} else {
			EXPECT_FALSE(s.exists(c.output));
		}
		EXPECT_EQ(s.read("h.sfc"), c.file);
	}
}

// IPS checks nothing: a file that may carry a copier's header, and an IPS
// patch under another format's name, are said once the patch applied.
TEST(ApplyIps, WhatIpsCannotCheckIsSaid)
{
	const std::string bare = harness::pattern(1024, 5), headered = header() + bare;
	const std::string ips = Patch().literal(0, "X").end().bytes();
	const std::string headerwarning =
	        "orvane-apply: warning: p.ips: g.sfc is 512 bytes more than a multiple of 1024: it "
	        "may begin with a 512-byte copier header, which puts an IPS patch made for the "
	        "bare "
	        "game 512 bytes off; --drop-header applies the patches without it\n";
	const auto named = [](const std::string &name, const char *format) {
		return "orvane-apply: warning: " + name + ": an IPS patch, not " + format +
		       " whatever its name: IPS carries no check, so nothing says whether the file "
		       "was "
		       "the right one\n";
	};
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> args;
		std::string patch, err, want;
	} cases[] = {
	        {"a file 512 bytes over",
	         headered,
	         {"g.sfc", "p.ips"},
	         ips,
	         headerwarning,
	         "X" + headered.substr(1)},
	        {"a file of whole kilobytes",
	         bare,
	         {"g.sfc", "p.ips"},
	         ips,
	         "",
	         "X" + bare.substr(1)},
	        {"the header dropped",
	         headered,
	         {"--drop-header", "g.sfc", "p.ips"},
	         ips,
	         "",
	         "X" + bare.substr(1)},
	        {"a patch that changes nothing",
	         headered,
	         {"g.sfc", "p.ips"},
	         Patch().end().bytes(),
	         "",
	         headered},
	        {"a later patch: the file as the one before left it",
	         headered,
	         {"g.sfc", "q.ips", "p.ips"},
	         ips,
	         "orvane-apply: warning: q.ips: g.sfc is 512 bytes more than a multiple of 1024: "
	         "it "
	         "may begin with a 512-byte copier header, which puts an IPS patch made for the "
	         "bare game 512 bytes off; --drop-header applies the patches without it\n"
	         "orvane-apply: warning: p.ips: the file as q.ips left it is 512 bytes more than a "
	         "multiple of 1024: it may begin with a 512-byte copier header, which puts an IPS "
	         "patch made for the bare game 512 bytes off\n",
	         "X" + headered.substr(1)},
	        {"named .bps",
	         bare,
	         {"g.sfc", "p.bps"},
	         ips,
	         named("p.bps", "BPS"),
	         "X" + bare.substr(1)},
	        {"named .UPS",
	         bare,
	         {"g.sfc", "p.UPS"},
	         ips,
	         named("p.UPS", "UPS"),
	         "X" + bare.substr(1)},
	        {"named .xdelta",
	         bare,
	         {"g.sfc", "p.xdelta"},
	         ips,
	         named("p.xdelta", "VCDIFF"),
	         "X" + bare.substr(1)},
	        {"named .vcdiff",
	         bare,
	         {"g.sfc", "p.vcdiff"},
	         ips,
	         named("p.vcdiff", "VCDIFF"),
	         "X" + bare.substr(1)},
	        {"named .bps, on a file 512 bytes over",
	         headered,
	         {"g.sfc", "p.bps"},
	         ips,
	         named("p.bps", "BPS") + "orvane-apply: warning: p.bps: g.sfc is 512 bytes more "
	                                 "than a multiple of 1024: it may begin with a 512-byte "
	                                 "copier header, which puts an IPS patch made for the bare "
	                                 "game 512 bytes off; --drop-header applies the patches "
	                                 "without it\n",
	         "X" + headered.substr(1)},
	        {"named otherwise", bare, {"g.sfc", "p.patch"}, ips, "", "X" + bare.substr(1)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("g.sfc", c.file);
		s.write("q.ips",
		        Patch().literal(5, "Y").literal(5, c.file.substr(5, 1)).end().bytes());
		s.write(c.args.back(), c.patch);
		std::vector<std::string> args = {"-o", "out.sfc"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_TRUE(s.read("out.sfc") == c.want) << "the result differs";
	}
}

// A patch refused for the wrong file says which file it was given: in a
// stack, the file as the patch before left it; with --drop-header, the file
// without those bytes. Where the file as given is the one this or a later
// patch needs, the order is suggested; otherwise, what to compare.
TEST(ApplyStack, AWrongFileIsNamedAndTheOrderSuggested)
{
	const std::string kib = harness::pattern(1024, 9);
	const std::string tipsed = "abZ";
	const std::string plain = "this patch is for a different file: it needs ";
	const std::string first = plain + "the original, unmodified game (";
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	        {"after an IPS patch, the file is the BPS patch's",
	         "abc",
	         {"a.bin", "t.ips", "p.bps"},
	         "orvane-apply: p.bps: " + plain +
	                 "3 bytes, CRC32 352441C2; the file as t.ips left "
	                 "it is 3 bytes, CRC32 " +
	                 hex(crc(tipsed)) +
	                 "\norvane-apply: a.bin itself is the file p.bps needs: put p.bps first\n"},
	        {"after an IPS patch, the file is the UPS patch's output",
	         "abd",
	         {"a.bin", "t.ips", "p.ups"},
	         "orvane-apply: p.ups: " + plain +
	                 "3 bytes, CRC32 352441C2, or 3 bytes, CRC32 AB40D461 to undo it; the file "
	                 "as t.ips left it is 3 bytes, CRC32 " +
	                 hex(crc(tipsed)) +
	                 "\norvane-apply: a.bin itself is the file p.ups needs: put p.ups first\n"},
	        {"the first patch for another file, a later one for this",
	         "abc",
	         {"a.bin", "q.bps", "p.bps"},
	         "orvane-apply: q.bps: " + first + "3 bytes, CRC32 " + hex(crc("xyz")) +
	                 "); yours is 3 bytes, CRC32 352441C2\norvane-apply: a.bin itself is the "
	                 "file p.bps needs: put p.bps first\n"},
	        {"the first patch for another file, then IPS and one for neither",
	         "abc",
	         {"a.bin", "q.bps", "t.ips", "r.bps"},
	         "orvane-apply: q.bps: " + first + "3 bytes, CRC32 " + hex(crc("xyz")) +
	                 "); yours is 3 bytes, CRC32 352441C2\n" + readme},
	        {"after an IPS patch, for neither",
	         "xyz",
	         {"a.bin", "t.ips", "p.bps"},
	         "orvane-apply: p.bps: " + plain +
	                 "3 bytes, CRC32 352441C2; the file as t.ips left "
	                 "it is 3 bytes, CRC32 " +
	                 hex(crc("xyZ")) + "\n"},
	        {"the header dropped from a file without one",
	         kib,
	         {"--drop-header", "a.bin", "p.bps"},
	         "orvane-apply: p.bps: " + first +
	                 "3 bytes, CRC32 352441C2); yours, with its first 512 bytes dropped, is "
	                 "512 "
	                 "bytes, CRC32 " +
	                 hex(crc(kib.substr(512))) + "\n" + readme},
	        {"the header dropped from the file the patch needs whole",
	         kib,
	         {"--drop-header", "a.bin", "whole.bps"},
	         "orvane-apply: whole.bps: a.bin is the right file whole (1,024 bytes, CRC32 " +
	                 hex(crc(kib)) +
	                 "), with no header to drop: apply it without --drop-header\n"},
	        {"the header dropped, then a later patch for the file so",
	         header() + "abc",
	         {"--drop-header", "a.bin", "q.bps", "p.bps"},
	         "orvane-apply: q.bps: " + first + "3 bytes, CRC32 " + hex(crc("xyz")) +
	                 "); yours, with its first 512 bytes dropped, is 3 bytes, CRC32 352441C2\n"
	                 "orvane-apply: a.bin without its first 512 bytes is the file p.bps needs: "
	                 "put p.bps first\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("a.bin", c.file);
		s.write("t.ips", Patch().literal(2, "Z").end().bytes());
		s.write("p.bps", abXc);
		s.write("p.ups", abd);
		s.write("q.bps", bps(3, 4, abXcactions, crc("xyz"), 0));
		s.write("r.bps", bps(3, 4, abXcactions, crc("xyZ"), 0));
		s.write("whole.bps", bps(1024, 1024, {{deltamodel::sourceread, 1024, 0, {}}},
		                         crc(kib), crc(kib)));
		std::vector<std::string> args = {"-o", "out.bin"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_FALSE(s.exists("out.bin"));
		EXPECT_EQ(s.read("a.bin"), c.file);
	}
}

// A patch cut short, as a download can be, is called incomplete; one
// damaged in place is still called damaged.
TEST(ApplyRefuse, APatchCutShortIsIncomplete)
{
	const std::string made = harness::pattern(40, 3);
	const std::string full =
	        bps(3, 40, {{deltamodel::targetread, 40, 0, of(made)}}, crc("abc"), crc(made));
	const std::string fullups = ups("abc", made);
	const std::string cut = "incomplete: it ends before all its header says it holds; "
	                        "download it again";
	const struct {
		const char *name;
		std::string patch, err;
	} cases[] = {
	        {"BPS, its last 10 bytes lost", full.substr(0, full.size() - 10), cut},
	        {"BPS, half of it", full.substr(0, full.size() / 2), cut},
	        {"UPS, its last 10 bytes lost", fullups.substr(0, fullups.size() - 10), cut},
	        {"BPS, a byte changed", damaged(full, 20),
	         "damaged: its CRC32 is " + actualcrc(damaged(full, 20)) + ", but it says " +
	                 hex(deltamodel::crc32(of(full.substr(0, full.size() - 4))))},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("game.sfc", "abc");
		s.write("hack.bps", c.patch);
		auto r = s.apply({"game.sfc", "hack.bps"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-apply: hack.bps: " + c.err + "\n");
		EXPECT_FALSE(s.exists("hack.sfc"));
	}
}

// FILE is never the output: where the default name is FILE (game.sfc and
// game.bps side by side), the output takes the first free name of "game
// (patched).sfc", "game (patched 2).sfc" and on, and says so.
TEST(ApplyOutput, TheDefaultNameOfTheFileFallsBackToAFreeOne)
{
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> taken;
		std::string output;
	} cases[] = {
	        {"side by side", "game.sfc", {}, "game (patched).sfc"},
	        {"that name taken", "game.sfc", {"game (patched).sfc"}, "game (patched 2).sfc"},
	        {"two taken",
	         "game.sfc",
	         {"game (patched).sfc", "game (patched 2).sfc"},
	         "game (patched 3).sfc"},
	        {"in a folder", "roms/game.sfc", {}, "roms/game (patched).sfc"},
	        {"no extension", "roms/game", {}, "roms/game (patched)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		mkdir(s.path("roms").c_str(), 0700);
		std::string patch =
		        c.file.substr(0, c.file.rfind('.') < c.file.size() ? c.file.rfind('.')
		                                                           : c.file.size()) +
		        ".bps";
		s.write(c.file, "abc");
		s.write(patch, abXc);
		for (const std::string &t : c.taken)
			s.write(t, "keep");
		auto r = s.apply({c.file, patch});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-apply: wrote " + c.output + ", as " + c.file +
		                         " is the file to patch, which is never changed\n");
		EXPECT_EQ(s.read(c.output), "abXc");
		EXPECT_EQ(s.read(c.file), "abc");
		for (const std::string &t : c.taken)
			EXPECT_EQ(s.read(t), "keep");
	}
	// Refused, it writes nothing and says no name; -o FILE is refused still.
	Scratch s;
	s.write("game.sfc", "abd");
	s.write("game.bps", abXc);
	auto r = s.apply({"game.sfc", "game.bps"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
	EXPECT_EQ(s.names(), "game.bps game.sfc");
	r = s.apply({"-o", "game.sfc", "game.sfc", "game.bps"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "orvane-apply: game.sfc is the file to patch, which is never changed: "
	                 "name another output with -o\n");
	EXPECT_EQ(s.names(), "game.bps game.sfc");
	if (!harness::posix())
		return;
	// A dangling link takes its name too.
	ASSERT_EQ(symlink("nowhere", s.path("game (patched).sfc").c_str()), 0);
	s.write("game.sfc", "abc");
	r = s.apply({"game.sfc", "game.bps"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(s.read("game (patched 2).sfc"), "abXc");
	EXPECT_FALSE(s.exists("nowhere"));
}

TEST(ApplyOutput, NamedAfterTheLastPatchWithTheFilesExtension)
{
	const struct {
		std::string file;
		std::vector<std::string> patches;
		std::string output;
	} cases[] = {
	        {"roms/game.sfc", {"dl/hack.bps"}, "dl/hack.sfc"},
	        {"game.sfc", {"fix.ips", "dl/hack.bps"}, "dl/hack.sfc"},
	        {"roms/game", {"dl/hack.bps"}, "dl/hack"},
	        {"game.sfc", {"dl/hack"}, "dl/hack.sfc"},
	        {"game.v1.sfc", {"hack.v2.bps"}, "hack.v2.sfc"},
	        {"game.sfc", {"dl/.bps"}, "dl/.bps.sfc"},
	        {"roms/.sfc", {"dl/hack.bps"}, "dl/hack"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.output);
		Scratch s;
		mkdir(s.path("roms").c_str(), 0700);
		mkdir(s.path("dl").c_str(), 0700);
		s.write(c.file, "abc");
		s.write("fix.ips", Patch().end().bytes());
		s.write(c.patches.back(), abXc);
		std::vector<std::string> args = {c.file};
		args.insert(args.end(), c.patches.begin(), c.patches.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read(c.output), "abXc");
		EXPECT_EQ(s.read(c.file), "abc");
		// Run again: the output is replaced.
		s.write(c.output, "old");
		r = s.apply(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(s.read(c.output), "abXc");
	}
}

// The file is never the output, by any path to it, and neither is a patch.
TEST(ApplyOutput, NeverTheFileNorAPatch)
{
	const std::string isfile =
	        " is the file to patch, which is never changed: name another output with -o\n";
	const std::string ispatch = " is one of the patches: name another output with -o\n";
	const struct {
		const char *name;
		std::vector<std::string> args;
		const char *link; // "hard" or "soft", to game.sfc as link.sfc
		std::string err;
	} cases[] = {
	        {"the same path", {"-o", "game.sfc", "game.sfc", "p.bps"}, "", "game.sfc" + isfile},
	        {"another way there",
	         {"-o", "sub/../game.sfc", "game.sfc", "p.bps"},
	         "",
	         "sub/../game.sfc" + isfile},
	        {"a hard link",
	         {"-o", "link.sfc", "game.sfc", "p.bps"},
	         "hard",
	         "link.sfc" + isfile},
	        {"a symbolic link",
	         {"-o", "link.sfc", "game.sfc", "p.bps"},
	         "soft",
	         "link.sfc" + isfile},
	        {"the file through a link",
	         {"-o", "game.sfc", "link.sfc", "p.bps"},
	         "soft",
	         "game.sfc" + isfile},
	        {"a patch",
	         {"-o", "./p.bps", "game.sfc", "p.bps", "game.bps"},
	         "",
	         "./p.bps" + ispatch},
	        {"the default name of a patch", {"game.bps", "p.bps"}, "", "p.bps" + ispatch},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (!harness::posix() && *c.link)
			continue; // links are made with POSIX calls
		Scratch s;
		mkdir(s.path("sub").c_str(), 0700);
		s.write("game.sfc", "abc");
		s.write("game.bps", abXc);
		s.write("p.bps", abXc);
		if (std::string(c.link) == "hard") {
			ASSERT_EQ(link(s.path("game.sfc").c_str(), s.path("link.sfc").c_str()), 0);
		}
		if (std::string(c.link) == "soft") {
			ASSERT_EQ(symlink("game.sfc", s.path("link.sfc").c_str()), 0);
		}
		const std::string before = s.names();
		auto r = s.apply(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-apply: " + c.err);
		EXPECT_EQ(s.read("game.sfc"), "abc");
		EXPECT_EQ(s.read("p.bps"), abXc);
		EXPECT_EQ(s.names(), before);
	}
}

TEST(ApplyUsage, ErrorsAndOptions)
{
	const std::string help =
	        usage +
	        "Applies IPS, BPS, UPS and VCDIFF patches in order to a copy of file and writes it "
	        "to output, by default beside the last patch, named after it with file's "
	        "extension. The file itself is never changed.\n"
	        "Options:\n"
	        "  -o output           write to output (by default, beside the last patch)\n"
	        "  --ignore-checksums  on a failed check of the file or result, warn and go on\n"
	        "  --drop-header       patch file without its 512-byte copier's header\n"
	        "  --quiet             show no progress bar (else shown on a terminal for a long "
	        "patch)\n"
	        "  -h, --help          print this text\n"
	        "  --version           print the version\n"
	        "  --                  end the options (for a file whose name begins with -)\n" +
	        harness::manualline("orvane-apply");
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err, output; // the file written, if any
	} cases[] = {
	        {{}, 2, "", usage, ""},
	        {{"f.sfc"}, 2, "", usage, ""},
	        {{"-o"}, 2, "", usage, ""},
	        {{"f.sfc", "p.bps", "-o"}, 2, "", usage, ""},
	        {{"-o", "a.sfc", "-o", "b.sfc", "f.sfc", "p.bps"}, 2, "", usage, ""},
	        {{"-x", "f.sfc", "p.bps"}, 2, "", usage, ""},
	        {{"--ignore-checksum", "f.sfc", "p.bps"}, 2, "", usage, ""},
	        {{"--help"}, 0, help, "", ""},
	        {{"f.sfc", "p.bps", "-h"}, 0, help, "", ""},
	        {{"--version"}, 0, std::string("orvane-apply ") + ORVANE_VERSION + "\n", "", ""},
	        {{"f.sfc", "p.bps", "-o", "out.sfc"}, 0, "", "", "out.sfc"},
	        {{"-o", "-out.sfc", "f.sfc", "p.bps"}, 0, "", "", "-out.sfc"},
	        {{"--", "-f.sfc", "p.bps"}, 0, "", "", "p.sfc"},
	        {{"f.sfc", "--", "p.bps", "--help"},
	         2,
	         "",
	         "orvane-apply: --help: No such file or directory\n",
	         ""},
	        {{"none.sfc", "p.bps"},
	         2,
	         "",
	         "orvane-apply: none.sfc: No such file or directory\n",
	         ""},
	        {{"f.sfc", "p.bps", "none.bps"},
	         2,
	         "",
	         "orvane-apply: none.bps: No such file or directory\n",
	         ""},
	        {{"f.sfc", "bad.bps", "none.bps"},
	         2,
	         "",
	         "orvane-apply: none.bps: No such file or directory\n",
	         ""},
	        {{"-o", "nodir/out.sfc", "f.sfc", "p.bps"},
	         2,
	         "",
	         "orvane-apply: nodir/out.sfc: No such file or directory\n",
	         ""},
	        {{"-o", "sub", "f.sfc", "p.bps"},
	         2,
	         "",
	         "orvane-apply: sub is not a regular file\n",
	         ""},
	};
	for (const auto &c : cases) {
		std::string line;
		for (const auto &a : c.args)
			line += a + " ";
		SCOPED_TRACE(line);
		Scratch s;
		mkdir(s.path("sub").c_str(), 0700);
		s.write("f.sfc", "abc");
		s.write("-f.sfc", "abc");
		s.write("p.bps", abXc);
		s.write("bad.bps", "bad");
		const std::string before = s.names();
		auto r = s.apply(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
		if (c.output.empty()) {
			EXPECT_EQ(s.names(), before);
		} else {
			EXPECT_EQ(s.read(c.output), "abXc");
		}
	}
}

// The size the system reports only sizes the first buffer: a pipe has none,
// and procfs reports 0 for files that hold bytes.
TEST(ApplyInput, TheBytesReadDecide)
{
	if (!harness::posix())
		GTEST_SKIP() << "pipes from a POSIX shell, and procfs";
	Scratch s;
	const std::string big = harness::pattern(300000, 5);
	const std::string version = s.read("/proc/version");
	s.write("big.bin", big);
	s.write("p.ups", ups(big, big + "!"));
	s.write("v.ups", ups(version, "Linux"));
	auto r = s.tool("orvane-apply", {"-o", "out.bin", "/dev/stdin", "p.ups"}, "cat big.bin |");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(s.read("out.bin") == big + "!");
	r = s.apply({"-o", "v.bin", "/proc/version", "v.ups"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(s.read("v.bin"), "Linux");
}

// The size a header gives is weighed against the disk's free room before the
// result is written, and no memory is asked for it.
TEST(ApplyMemory, AResultPastTheDiskIsRefusedAtOnce)
{
	const uint64_t huge = uint64_t(1) << 60;
	const struct {
		const char *name;
		std::string patch;
	} cases[] = {
	        {"BPS", bps(3, huge,
	                    {{deltamodel::sourceread, 3, 0, {}},
	                     {deltamodel::targetcopy, huge - 3, 0, {}}},
	                    crc("abc"), 0)},
	        {"UPS", upsheader(3, huge, crc("abc"), 0)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.sfc", "abc");
		s.write("p.bps", c.patch);
		auto r = s.apply({"f.sfc", "p.bps"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err,
		          "orvane-apply: p.bps: it makes a file of 1152921504606846976 bytes, "
		          "more than the disk has free for p.sfc\n");
		EXPECT_EQ(s.names(), "f.sfc p.bps");
#ifdef ORVANE_SANITIZED
		continue; // the sanitizers map terabytes of shadow memory
#endif
		if (!harness::cantrace())
			continue;
		// No call asks the system for anything near that size.
		r = s.traced({"-f", "-o", s.path("calls"), "-e", "trace=mmap,brk,mremap",
		              harness::toolpath("orvane-apply"), "f.sfc", "p.bps"});
		EXPECT_EQ(r.status, 1);
		std::istringstream calls(s.read("calls"));
		for (std::string line; std::getline(calls, line);) {
			size_t comma = line.find(", ");
			if (line.find("mmap(") == std::string::npos || comma == std::string::npos)
				continue;
			EXPECT_LT(std::stoull(line.substr(comma + 2)), uint64_t(1) << 32) << line;
		}
		std::remove(s.path("calls").c_str());
	}
}

// A result larger than the address space the system gives is made all the
// same: neither it nor the file is held whole.
TEST(ApplyMemory, AResultPastTheAddressSpaceIsStreamed)
{
#ifdef ORVANE_SANITIZED
	GTEST_SKIP() << "a sanitized program needs more address space than the limit leaves";
#endif
	if (!harness::native())
		GTEST_SKIP() << "address-space limits are POSIX only, and an emulator needs more";
	const uint64_t size = uint64_t(300) << 20;
	Scratch s;
	s.write("f.sfc", "");
	s.write("p.bps", bps(0, size,
	                     {{deltamodel::targetread, 1, 0, of("a")},
	                      {deltamodel::targetcopy, size - 1, 0, {}}},
	                     0, [&] {
		                     std::vector<unsigned char> a(size_t(size), 'a');
		                     return orvane_crc32(0, a.data(), a.size());
	                     }()));
	auto r = s.tool("orvane-apply", {"f.sfc", "p.bps"}, "ulimit -v 131072;");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	std::error_code ec;
	EXPECT_EQ(std::filesystem::file_size(s.path("p.sfc"), ec), size);
	FILE *made = fopen(s.path("p.sfc").c_str(), "rb");
	ASSERT_NE(made, nullptr);
	char ends[2] = {0, 0};
	EXPECT_EQ(fread(&ends[0], 1, 1, made), 1u);
	EXPECT_EQ(fseeko(made, off_t(size - 1), SEEK_SET), 0);
	EXPECT_EQ(fread(&ends[1], 1, 1, made), 1u);
	fclose(made);
	EXPECT_EQ(std::string(ends, 2), "aa");
	std::remove(s.path("p.sfc").c_str());
}

TEST(ApplyOutput, AFailedWriteLeavesNothingBehind)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	Scratch s;
	s.write("f.sfc", "");
	s.write("p.ups", ups("", harness::pattern(50000, 4)));
	s.write("p.sfc", "old");
	auto r = s.tool("orvane-apply", {"f.sfc", "p.ups"}, "ulimit -f 20;");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: p.sfc: File too large\n");
	EXPECT_EQ(s.read("p.sfc"), "old");
	EXPECT_EQ(s.names(), "f.sfc p.sfc p.ups");
}

TEST(ApplyOutput, ASignalLeavesTheOldOutputAndNothingElse)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to send the signal while the output is written";
	const std::string big = harness::pattern(3 << 20, 6);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		Scratch s;
		s.write("f.sfc", big);
		s.write("p.ups", ups(big, big.substr(0, 1000) + "changed" + big.substr(1007)));
		s.write("p.sfc", "old");
		// Its first write is the output's first block.
		auto r = s.traced({"-f", "-o", "/dev/null", "-e", "trace=write", "-e",
		                   "inject=write:signal=" + std::to_string(sig) + ":when=1",
		                   harness::toolpath("orvane-apply"), "f.sfc", "p.ups"});
		EXPECT_EQ(r.status, 128 + sig) << r.err;
		EXPECT_EQ(s.read("p.sfc"), "old");
		EXPECT_EQ(s.names(), "f.sfc p.sfc p.ups");
	}
}

// On Windows, through the code page of the manifest: the default output is
// named after a patch named in any script, in a folder so named too.
TEST(Names, OrvaneApplyNamesItsOutputAfterThePatch)
{
	if (!harness::anyname())
		GTEST_SKIP() << "the programs run in a code page that cannot hold these names";
	const struct {
		const char *name;
		std::string base, decoy;
	} cases[] = {
	        {"Greek", "α", "a"},
	        {"Japanese", "日本", "??"},
	        {"in a folder of such a name", "φάκελος/αβγ", "φάκελος/abg"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		mkdir(s.path("φάκελος").c_str(), 0700);
		s.write("ρομ.sfc", "abc");
		s.write(c.base + ".bps", abXc);
		s.write(c.decoy + ".sfc", "keep");
		auto r = s.apply({"ρομ.sfc", c.base + ".bps"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read(c.base + ".sfc"), "abXc");
		EXPECT_EQ(s.read(c.decoy + ".sfc"), "keep");
		EXPECT_EQ(s.read("ρομ.sfc"), "abc");

		s.write(c.base + ".sfc", "abc");
		r = s.apply({c.base + ".sfc", c.base + ".bps"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "orvane-apply: wrote " + c.base + " (patched).sfc, as " + c.base +
		                         ".sfc is the file to patch, which is never changed\n");
		EXPECT_EQ(s.read(c.base + " (patched).sfc"), "abXc");
		r = s.apply({"ρομ.sfc", c.base + ".ups"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "orvane-apply: " + c.base + ".ups: No such file or directory\n");
		r = s.apply({"-o", c.base + "-new.sfc", "ρομ.sfc", c.base + ".bps", "ρομ.sfc"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "orvane-apply: ρομ.sfc: not an IPS, BPS, UPS or VCDIFF patch\n");
		EXPECT_FALSE(s.exists(c.base + "-new.sfc"));
		EXPECT_EQ(s.read(c.decoy + ".sfc"), "keep");
	}
}

} // namespace

// End-to-end: orvane-shift moves a patch by a header's length, drops what
// would land before the file, and refuses what no patch can hold.
#include <gtest/gtest.h>

#include "generator.h"
#include "harness.h"
#include "model.h"

using harness::Patch;
using harness::Scratch;

namespace {

TEST(Shift, MovesEveryRecordAndDropsWhatFallsBeforeTheStart)
{
	const struct {
		const char *name;
		std::string delta;
		Patch patch;
		Patch want;
	} cases[] = {
	        {"forward", "+512", Patch().literal(0, "ab").run(10, 3, 'r').end(),
	         Patch().literal(512, "ab").run(522, 3, 'r').end()},
	        {"back", "-512", Patch().literal(600, "ab").run(512, 3, 'r').end(),
	         Patch().literal(88, "ab").run(0, 3, 'r').end()},
	        {"no sign, no move", "0", Patch().literal(7, "x").end(),
	         Patch().literal(7, "x").end()},
	        {"across the start: the rest kept", "-10",
	         Patch().literal(8, "abcdef").run(5, 9, 'r').end(),
	         Patch().literal(0, "cdef").run(0, 4, 'r').end()},
	        {"wholly before the start: gone", "-512",
	         Patch().literal(0, "head").run(500, 12, 'h').literal(512, "body").end(),
	         Patch().literal(0, "body").end()},
	        {"order kept, so the later still wins", "-1",
	         Patch().run(1, 4, 'a').literal(2, "b").end(),
	         Patch().run(0, 4, 'a').literal(1, "b").end()},
	        {"no end marker: one is written", "1", Patch().literal(0, "a"),
	         Patch().literal(1, "a").end()},
	        {"bytes after the end marker are not kept", "1",
	         Patch().literal(0, "a").end().raw("junk"), Patch().literal(1, "a").end()},
	        {"to the last offset", "1", Patch().literal(0xFFFFFE, "z").end(),
	         Patch().literal(0xFFFFFF, "z").end()},
	        {"over the end marker's offset", "2", Patch().literal(0x454F45, "a").end(),
	         Patch().literal(0x454F47, "a").end()},
	        {"leading zeros", "-0512", Patch().literal(600, "a").end(),
	         Patch().literal(88, "a").end()},
	        {"far enough back that the longest run is gone", "-16842750",
	         Patch().run(0xFFFFFF, 65535, 'r').literal(0, "a").end(), Patch().end()},
	        {"one less: its last byte kept", "-16842749",
	         Patch().run(0xFFFFFF, 65535, 'r').literal(0, "a").end(),
	         Patch().run(0, 1, 'r').end()},
	        {"back past 32 bits: every record gone", "-5000000000",
	         Patch().literal(0xFFFFFF, "ab").run(0x454F46 + 1, 9, 'r').end(), Patch().end()},
	        {"back past 64 bits", "-99999999999999999999999999",
	         Patch().literal(0xFFFFFF, "ab").end(), Patch().end()},
	        {"no records, far forward", "99999999999999999999999999", Patch().end(),
	         Patch().end()},
	        {"no records, just past the last offset", "+16777216", Patch(), Patch().end()},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.ips", c.patch.bytes());
		auto r = s.shift({c.delta, "p.ips", "out.ips"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("out.ips"), c.want.bytes());
		EXPECT_EQ(s.names(), "out.ips p.ips");
	}
}

TEST(Shift, RefusesWhatOrvaneWouldNotApplyOrNoPatchCanHold)
{
	const struct {
		const char *name;
		std::string delta, patch, err;
	} cases[] = {
	        {"onto the end marker's offset", "512",
	         Patch().literal(0, "a").literal(0x454F46 - 512, "b").end().bytes(),
	         "orvane-shift: record 2 would start at 0x454F46, whose bytes spell the end "
	         "marker\n"},
	        {"past the last offset", "+2", Patch().run(0xFFFFFE, 5, 'x').end().bytes(),
	         "orvane-shift: record 1 would start at 0x1000000, past 0xFFFFFF, the last offset "
	         "a "
	         "record can start at\n"},
	        {"a refused record", "-512",
	         Patch().literal(600, "a").raw(std::string("\0\0\0\xC3\x51", 5)).bytes(),
	         "orvane-shift: p.ips: record 2 refused (a literal of 50001 bytes, more than "
	         "50000)\n"},
	        {"truncated", "-512", Patch().literal(600, "a").raw("\1\2").bytes(),
	         "orvane-shift: p.ips: truncated inside record 2\n"},
	        {"not an IPS patch", "-512", "PATCX", "orvane-shift: p.ips: not an IPS patch\n"},
	        {"from 0 just past the last offset", "16777216",
	         Patch().run(0, 0, 'x').end().bytes(),
	         "orvane-shift: record 1 would start at 0x1000000, past 0xFFFFFF, the last offset "
	         "a record can start at\n"},
	        {"forward past 32 bits", "5000000000", Patch().literal(0, "a").end().bytes(),
	         "orvane-shift: record 1 would start past 0xFFFFFF, the last offset a record can "
	         "start at\n"},
	        {"forward past 64 bits", "+99999999999999999999999999",
	         Patch().literal(0, "a").end().bytes(),
	         "orvane-shift: record 1 would start past 0xFFFFFF, the last offset a record can "
	         "start at\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.ips", c.patch);
		s.write("old.ips", "old");
		auto r = s.shift({c.delta, "p.ips", "old.ips"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.read("old.ips"), "old");
		EXPECT_EQ(s.names(), "old.ips p.ips");
	}
}

TEST(Shift, UsageAndFileErrors)
{
	const std::string usage = "usage: orvane-shift delta patch.ips out.ips\n";
	const struct {
		std::vector<std::string> args;
		std::string out, err;
		int status;
	} cases[] = {
	        {{}, "", usage, 2},
	        {{"-512", "p.ips"}, "", usage, 2},
	        {{"-x", "p.ips", "out.ips"}, "", usage, 2},
	        {{"12a", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 12a is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"", "p.ips", "out.ips"},
	         "",
	         "orvane-shift:  is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"\t512", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: \t512 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"\n512", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: \n512 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{" 512", "p.ips", "out.ips"},
	         "",
	         "orvane-shift:  512 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"512 ", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 512  is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"5 12", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 5 12 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"0x10", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 0x10 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"1e3", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 1e3 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"+", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: + is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"-", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: - is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"+-5", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: +-5 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"5.0", "p.ips", "out.ips"},
	         "",
	         "orvane-shift: 5.0 is not a number of bytes, such as -512 or 512\n",
	         2},
	        {{"-512", "p.ips", "./p.ips"},
	         "",
	         "orvane-shift: ./p.ips is the patch to shift\n",
	         2},
	        {{"-512", "none.ips", "out.ips"},
	         "",
	         "orvane-shift: none.ips: No such file or directory\n",
	         2},
	        {{"-512", "p.ips", "nodir/out.ips"},
	         "",
	         "orvane-shift: nodir/out.ips: No such file or directory\n",
	         2},
	        {{"--version"}, std::string("orvane-shift ") + ORVANE_VERSION + "\n", "", 0},
	        {{"-512", "p.ips", "out.ips", "--help"},
	         usage +
	                 "Writes out.ips, patch.ips with every record moved by delta bytes (-512 "
	                 "drops a 512-byte header).\n"
	                 "Options:\n"
	                 "  -h, --help  print this text\n"
	                 "  --version   print the version\n"
	                 "  --          end the options (for a file whose name begins with -)\n" +
	                 harness::manualline("orvane-shift"),
	         "",
	         0},
	        {{"--", "-512", "p.ips", "out.ips"}, "", "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "none" : c.args[0] + " " + c.args.back());
		Scratch s;
		s.write("p.ips", Patch().literal(600, "a").end().bytes());
		auto r = s.shift(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.read("p.ips"), Patch().literal(600, "a").end().bytes());
	}
}

// What orvane-shift -512 says when it refuses the patch p.ips, by the
// independent reader; empty when it shifts it.
std::string refusedbyshift(const ips::Parsed &p)
{
	for (size_t k = 0; k < p.records.size(); k++)
		if (p.records[k].offset == 0x454F46 + 512)
			return "orvane-shift: record " + std::to_string(k + 1) +
			       " would start at 0x454F46, whose bytes spell the end marker\n";
	std::string k = std::to_string(p.records.size() + 1);
	switch (p.end) {
	case ips::End::truncated:
		return "orvane-shift: p.ips: truncated inside record " + k + "\n";
	case ips::End::refused:
		return "orvane-shift: p.ips: record " + k + " refused (a literal of " +
		       std::to_string(p.refused) + " bytes, more than 50000)\n";
	case ips::End::notips:
		return "orvane-shift: p.ips: not an IPS patch\n";
	default:
		return "";
	}
}

// For a file H of a 512-byte header and a body B: PATCH on H, header dropped,
// is the shifted patch on B; shifted back, on H it does what PATCH does
// everywhere but in the header. Patches from generator.h; those that orvane
// would not apply, or with a record that would move onto the end marker's
// offset, are refused and nothing is written.
TEST(Shift, AHeaderDroppedAndAddedBackOnRandomPatches)
{
	Scratch s;
	auto body = [](const std::string &file) {
		return file.size() > 512 ? file.substr(512) : "";
	};
	for (uint32_t i = 0; i < 300; i++) {
		generator::Case g = generator::draw(2000000 + i);
		const std::string &h = g.target, &patch = g.patch;
		SCOPED_TRACE("seed " + std::to_string(2000000 + i) + ": " + g.description);
		s.write("p.ips", patch);
		s.write("b.ips", "old");
		auto r = s.shift({"-512", "p.ips", "b.ips"});

		std::string refusal = refusedbyshift(ips::parse(patch));
		if (!refusal.empty()) {
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, refusal);
			EXPECT_EQ(s.read("b.ips"), "old");
			EXPECT_EQ(s.names().find(".orvane-"), std::string::npos) << s.names();
			if (testing::Test::HasFailure())
				break;
			continue;
		}
		ASSERT_EQ(r.status, 0) << r.err;
		auto onh = model::apply(h, patch, "p.ips");
		auto onb = model::apply(body(h), s.read("b.ips"), "b.ips");
		EXPECT_EQ(onb.status, 0);
		const std::string want = body(onh.target);
		EXPECT_TRUE(want == onb.target);

		r = s.shift({"+512", "b.ips", "back.ips"});
		ASSERT_EQ(r.status, 0) << r.err;
		auto back = model::apply(h, s.read("back.ips"), "back.ips");
		EXPECT_TRUE(body(back.target) == want);
		for (size_t k = 0; k < 512 && k < h.size(); k++)
			if (onh.target[k] == h[k]) {
				EXPECT_EQ(back.target[k], h[k]) << "header byte " << k;
			}
		if (testing::Test::HasFailure())
			break;
	}
}

// The reader decides nothing on part of a field: a patch cut anywhere inside
// a record or the end marker is truncated, whatever the bytes it has read.
TEST(Shift, RefusesAPatchCutInsideAnyField)
{
	const struct {
		const char *name;
		std::string record;
	} cases[] = {
	        {"a run", Patch::bare().run(0x000102, 300, 'r').bytes()},
	        {"a literal", Patch::bare().literal(0x000200, "abcd").bytes()},
	        {"a refused literal's head", Patch::bare().offset(0x000300).number(65535).bytes()},
	        {"the end marker", "EOF"},
	};
	for (const auto &c : cases)
		for (size_t cut = 1; cut < c.record.size(); cut++) {
			SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(cut));
			Scratch s;
			s.write("p.ips",
			        Patch().literal(600, "a").raw(c.record.substr(0, cut)).bytes());
			s.write("old.ips", "old");
			auto r = s.shift({"-512", "p.ips", "old.ips"});
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "orvane-shift: p.ips: truncated inside record 2\n");
			EXPECT_EQ(s.read("old.ips"), "old");
			EXPECT_EQ(s.names(), "old.ips p.ips");
		}
}

// Over a megabyte of 8-byte records after a first literal of 1 to 8 bytes:
// whatever the reader's block size, up to a megabyte, its block boundaries
// fall on every byte of a record in one patch or another, and every record
// must come out whole.
TEST(Shift, ReadsFieldsAcrossItsBlocks)
{
	for (size_t lead = 1; lead <= 8; lead++) {
		SCOPED_TRACE("a first literal of " + std::to_string(lead));
		Patch p, want;
		p.literal(0, std::string(lead, 'x'));
		want.literal(1, std::string(lead, 'x'));
		for (uint32_t k = 0; k < 140000; k++) {
			uint32_t at = k * 7 % 0x100000;
			uint16_t length = static_cast<uint16_t>(k * 13 % 65536);
			p.run(at, length, static_cast<uint8_t>(k));
			want.run(at + 1, length, static_cast<uint8_t>(k));
		}
		Scratch s;
		s.write("p.ips", p.end().bytes());
		auto r = s.shift({"1", "p.ips", "out.ips"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(s.read("out.ips") == want.end().bytes());
	}
}

} // namespace

// End-to-end: the built orvane applies patches in a scratch folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

using harness::banner;
using harness::Patch;
using harness::pattern;
using harness::repeat;
using harness::Scratch;

namespace {

// Runs the built program in a scratch folder and checks its exit status, what it printed and the
// target's bytes afterwards. Patches are put together record by record, or from raw bytes where a
// record has to be malformed or cut. The expected targets are spelled out or made by with(),
// independently of the program. Status 255 is a failure, -1 as a POSIX parent sees it, and 1 is a
// refusal. The banner is printed before the arguments are looked at, so failures show it too.
const char *const refusal = "The patch file has requested a patch size greater than the\n"
                            "maximum patch size this version can handle.  The maximum\n"
                            "patch size is currently set to: 50000\n";
const char *const usage = "usage: orvane source.ext patch.ips\n";
const char *const truncated = "Patch file p.ips: truncated inside a record\n";

// What a write of part at offset at should leave: with("0123", 1, "ab") is "0ab3", and
// with("0123", 3, "xyz") grows to "012xyz". A gap between the old end and at is filled with zero
// bytes.
std::string with(std::string s, size_t at, const std::string &part)
{
	// replace throws when at lies past the end, so the string is grown first.
	if (s.size() < at + part.size())
		s.resize(at + part.size(), '\0');
	return s.replace(at, part.size(), part);
}

struct Case {
	const char *name;
	std::string target;
	std::string patch;
	std::string want; // the target afterwards
};

// Order in the patch decides, not the offset. In the overlap case "aaaa" covers 2 to 5, the run of
// b then covers 4 to 7, and "c" replaces the byte at 7, which gives 01aabbbc89.
TEST(Apply, WritesRecordsInFileOrder)
{
	const std::string t = "0123456789";
	// As long as maxchunk, the largest literal accepted. For runs, 50000 fills the buffer once and
	// 50001 is the first length that is split into two writes.
	const std::string big = pattern(50000, 1);
	const Case cases[] = {
	        {"header and end marker only", t, Patch().end().bytes(), t},
	        {"literal at offset 0 inside the file", t, Patch().literal(0, "ab").end().bytes(),
	         "ab23456789"},
	        {"literal ending at the last byte", t, Patch().literal(8, "XY").end().bytes(),
	         "01234567XY"},
	        {"literal at the end appends", t, Patch().literal(10, "XY").end().bytes(),
	         t + "XY"},
	        {"literal across the end extends", t, Patch().literal(9, "XYZ").end().bytes(),
	         "012345678XYZ"},
	        {"literal past the end leaves a gap", t, Patch().literal(12, "Z").end().bytes(),
	         t + repeat('\0', 2) + "Z"},
	        {"literal into an empty target", "", Patch().literal(0, "new").end().bytes(),
	         "new"},
	        {"literal of 50000 bytes", t, Patch().literal(3, big).end().bytes(),
	         with(t, 3, big)},
	        {"run of 0 writes nothing", t, Patch().run(2, 0, 'x').end().bytes(), t},
	        {"run of 0 past the end does not grow", t, Patch().run(100, 0, 'x').end().bytes(),
	         t},
	        {"run of 1", t, Patch().run(4, 1, 'r').end().bytes(), "0123r56789"},
	        {"run across the end", t, Patch().run(8, 4, 'r').end().bytes(), "01234567rrrr"},
	        {"run of 50000", t, Patch().run(1, 50000, 0xAA).end().bytes(),
	         with(t, 1, repeat('\xAA', 50000))},
	        {"run of 50001", t, Patch().run(1, 50001, 0xAA).end().bytes(),
	         with(t, 1, repeat('\xAA', 50001))},
	        {"run of 65535", t, Patch().run(5, 65535, 0).end().bytes(),
	         with(t, 5, repeat('\0', 65535))},
	        {"later record wins on overlap", t,
	         Patch().literal(2, "aaaa").run(4, 4, 'b').literal(7, "c").end().bytes(),
	         "01aabbbc89"},
	        {"earlier record kept where not overlapped", t,
	         Patch().run(0, 10, 'z').literal(3, "q").end().bytes(), "zzzqzzzzzz"},
	        {"records out of order", t,
	         Patch().literal(8, "8").literal(0, "0x").literal(4, "4").end().bytes(),
	         "0x234567"
	         "89"},
	        {"nothing after the end marker is read", t,
	         Patch().literal(0, "A").end().literal(1, "B").bytes(), "A123456789"},
	        {"trailing bytes after the end marker", t,
	         Patch().literal(0, "A").end().raw("xyz").bytes(), "A123456789"},
	        {"no end marker, ends between records", t,
	         Patch().literal(0, "A").run(9, 1, 'Z').bytes(), "A12345678Z"},
	        {"no records and no end marker", t, Patch().bytes(), t},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case gets its own folder, since a run changes its target in place.
		Scratch s;
		s.write("t.bin", c.target);
		s.write("p.ips", c.patch);
		auto r = s.orvane({"t.bin", "p.ips"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, banner);
		EXPECT_EQ(s.read("t.bin"), c.want);
	}
}

// 0xFFFFFF is the most that three offset bytes can hold. The literal makes the target 0x1000000
// bytes long; the run of two at the same offset replaces that last byte and adds one more, hence
// 0x1000001.
TEST(Apply, HighestOffset)
{
	Scratch s;
	s.write("t.bin", "abc");
	s.write("p.ips", Patch().literal(0xFFFFFF, "!").run(0xFFFFFF, 2, '?').end().bytes());
	auto r = s.orvane({"t.bin", "p.ips"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, banner);
	std::string t = s.read("t.bin");
	ASSERT_EQ(t.size(), 0x1000001u);
	EXPECT_EQ(t.substr(0, 3), "abc");
	EXPECT_EQ(t.substr(0xFFFFFF), "??");
}

TEST(Apply, EndMarkerOffsetEndsThePatch)
{
	// 45 4F 46 can never be an offset: it ends the patch, records after it unread.
	Scratch s;
	s.write("t.bin", "0123456789");
	// Were the marker taken for an offset, the three raw bytes after it would complete a valid
	// record: size 1, data Z. The target would then grow far past its ten bytes.
	s.write("p.ips", Patch().literal(1, "a")
	                         .raw("EOF")
	                         .raw(std::string("\0\1Z", 3))
	                         .literal(2, "b")
	                         .bytes());
	auto r = s.orvane({"t.bin", "p.ips"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, banner);
	EXPECT_EQ(s.read("t.bin"), "0a23456789");
}

// The records before the refused one stay applied: A at 0 and three r at 2 turn 0123456789 into
// A1rrr56789. The 9 at the end shows that the record after it was not reached.
TEST(Refuse, LiteralLargerThan50000)
{
	const struct {
		uint16_t size;
		const char *debug;
	} cases[] = {{50001, "Debug: numbytes=50001\n"}, {65535, "Debug: numbytes=65535\n"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		Scratch s;
		s.write("t.bin", "0123456789");
		Patch p;
		p.literal(0, "A").run(2, 3, 'r');
		// The record is spelled out here: offset 6, then the size with its high byte first, so
		// 50001 is C3 51.
		p.raw(std::string("\0\0\6", 3))
		        .raw({static_cast<char>(c.size >> 8), static_cast<char>(c.size & 0xFF)});
		p.raw(repeat('x', c.size)).literal(9, "never").end();
		s.write("p.ips", p.bytes());
		auto r = s.orvane({"t.bin", "p.ips"});
		EXPECT_EQ(r.status, 1);
		// The debug line comes first, as getnumbytes prints it before closefiles prints the
		// refusal.
		EXPECT_EQ(r.out, std::string(c.debug) + refusal);
		EXPECT_EQ(r.err, banner);
		EXPECT_EQ(s.read("t.bin"), "A1rrr56789");
	}
}

// The patch stops right after the size, so trying to read the data would end as truncated with
// status 255 instead of 1.
TEST(Refuse, BeforeItsDataEvenWhenCut)
{
	// The size alone decides: the data is never read.
	Scratch s;
	s.write("t.bin", "0123");
	s.write("p.ips", Patch().raw(std::string("\0\0\0\xC3\x51", 5)).bytes());
	auto r = s.orvane({"t.bin", "p.ips"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, std::string("Debug: numbytes=50001\n") + refusal);
	EXPECT_EQ(s.read("t.bin"), "0123");
}

// A whole record, A at 0, comes before the cut one and has to survive. The cut records that get as
// far as a full offset aim at 5, so the 5 still standing there shows that none of their data was
// written.
TEST(Truncated, AtEachFieldNothingOfTheRecordIsWritten)
{
	const std::string good = Patch().literal(0, "A").bytes();
	const struct {
		const char *name;
		std::string rest;
	} cases[] = {
	        {"one offset byte", std::string("\0", 1)},
	        {"two offset bytes", std::string("\0\0", 2)},
	        {"two bytes of the end marker", "EO"},
	        {"one size byte", std::string("\0\0\5\0", 4)},
	        {"run length cut", std::string("\0\0\5\0\0\0", 6)},
	        {"run value missing", std::string("\0\0\5\0\0\0\3", 7)},
	        {"no data", std::string("\0\0\5\0\3", 5)},
	        {"data cut short", std::string("\0\0\5\0\3BB", 7)},
	        {"50000-byte data cut short",
	         std::string("\0\0\5\xC3\x50", 5) + repeat('B', 49999)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", "0123456789");
		s.write("p.ips", good + c.rest);
		auto r = s.orvane({"t.bin", "p.ips"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(banner) + truncated);
		EXPECT_EQ(s.read("t.bin"), "A123456789");
	}
}

// The program looks at the number of arguments alone and wants exactly two. -h and -- therefore
// have no meaning of their own and count like file names.
TEST(Usage, WrongArgumentCount)
{
	const std::vector<std::vector<std::string>> cases = {
	        {}, {"t.bin"}, {"t.bin", "p.ips", "extra"}, {"-h"}, {"--", "t.bin", "p.ips"}};
	for (const auto &args : cases) {
		SCOPED_TRACE(args.size());
		Scratch s;
		s.write("t.bin", "0123");
		// A valid patch, so a run that went ahead in spite of the count would change the target.
		s.write("p.ips", Patch().literal(0, "X").end().bytes());
		auto r = s.orvane(args);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(banner) + usage);
		EXPECT_EQ(s.read("t.bin"), "0123");
	}
}

// The target is opened before the patch, so it is the one named when both are missing. A folder
// given as the patch may well open for reading on POSIX; the reason then comes from the first
// read, in the same form.
TEST(Open, FailuresNameTheFile)
{
	const struct {
		const char *name;
		const char *target;
		const char *patch;
		std::string err;
	} cases[] = {
	        {"missing target", "none.bin", "p.ips",
	         "Source file none.bin: No such file or directory\n"},
	        {"target is a folder", "dir", "p.ips", "Source file dir: Is a directory\n"},
	        {"missing target, missing patch", "none.bin", "none.ips",
	         "Source file none.bin: No such file or directory\n"},
	        {"missing patch", "t.bin", "none.ips",
	         "Patch file none.ips: No such file or directory\n"},
	        {"patch is a folder", "t.bin", "dir", "Patch file dir: Is a directory\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Windows gives its own reason for a folder: Permission denied.
		if (!harness::posix() && c.err.find("Is a directory") != std::string::npos)
			continue;
		Scratch s;
		s.write("t.bin", "0123");
		s.write("p.ips", Patch().literal(0, "X").end().bytes());
		mkdir(s.path("dir").c_str(), 0700);
		auto r = s.orvane({c.target, c.patch});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, banner + c.err);
		EXPECT_EQ(s.read("t.bin"), "0123");
		// The mode r+b does not create a missing file, so a mistyped target name leaves nothing
		// behind.
		EXPECT_FALSE(s.exists("none.bin"));
	}
}

TEST(Header, NotAnIpsPatch)
{
	const std::string cases[] = {
	        "",      "P",     "PATC",
	        "patch", "PATCh", "EOF",
	        "PATCX", "IPS32", std::string("\0PATCH", 6),
	};
	// The header must match byte for byte at the very start: other case, a changed last letter and
	// a zero byte before PATCH are all refused.
	for (const auto &patch : cases) {
		SCOPED_TRACE(patch);
		Scratch s;
		s.write("t.bin", "0123");
		// A valid record and end marker follow the header, so the header alone can be the reason
		// for the refusal.
		s.write("p.ips", patch + Patch::bare().literal(0, "X").end().bytes());
		// Headers shorter than five bytes are written again on their own. With records behind them
		// the program would find five bytes to compare, and a patch that ends inside the header
		// would go untested.
		if (patch.size() < 5)
			s.write("p.ips", patch);
		auto r = s.orvane({"t.bin", "p.ips"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(banner) + "Invalid IPS format\n");
		EXPECT_EQ(s.read("t.bin"), "0123");
	}
}

// /dev/full can be opened for writing but fails each write for lack of space. The target's stream
// is unbuffered, so the failure shows at the record's own write.
TEST(WriteFailure, FullDeviceIsNeverSuccess)
{
	if (!harness::posix())
		GTEST_SKIP() << "/dev/full is POSIX only";
	const struct {
		const char *name;
		std::string patch;
	} cases[] = {
	        {"literal", Patch().literal(0, "data").end().bytes()},
	        {"run", Patch().run(0, 100, 'r').end().bytes()},
	        {"split run", Patch().run(0, 60000, 'r').end().bytes()},
	        {"no end marker", Patch().literal(0, "data").bytes()},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.ips", c.patch);
		auto r = s.orvane({"/dev/full", "p.ips"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		// The reason appears once: the first failed write ends the run, and in the split run the
		// second part is not tried.
		EXPECT_EQ(r.err,
		          std::string(banner) + "Source file /dev/full: No space left on device\n");
	}
}

// The second record's size, FF FF, would be refused with status 1. The failed write of the first
// record ends the run before that size is read, so the status stays 255.
TEST(WriteFailure, RefusalAfterAFailedWriteIsNotSuccess)
{
	if (!harness::posix())
		GTEST_SKIP() << "/dev/full is POSIX only";
	Scratch s;
	s.write("p.ips", Patch().literal(0, "data").raw(std::string("\0\0\0\xFF\xFF", 5)).bytes());
	auto r = s.orvane({"/dev/full", "p.ips"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, std::string(banner) + "Source file /dev/full: No space left on device\n");
}

// The offset is 5 because a record at 0 matches the starting position and would need no seek,
// leaving nothing to fail.
TEST(SeekFailure, TargetThatCannotSeek)
{
	if (!harness::posix())
		GTEST_SKIP() << "FIFOs are POSIX only";
	Scratch s;
	ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
	s.write("p.ips", Patch().literal(5, "data").end().bytes());
	auto r = s.orvane({"fifo", "p.ips"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, std::string(banner) + "Source file fifo: Illegal seek\n");
}

} // namespace

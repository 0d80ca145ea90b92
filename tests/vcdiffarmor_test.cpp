// The armored patches the tests make (vcdiffarmor.h): the integers, the
// rewritten application header byte for byte, and xdelta3 still decoding
// the patch, as it takes the names for nothing but defaults.
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "vcdiffarmor.h"

namespace {

// Runs the helpers from the smallest piece up: integers are written and read back, a patch made by
// the real encoder is armored and decoded again, and a six-byte patch held in memory shows where
// each digest lands. Only the middle test needs the xdelta3 program and a scratch folder; the
// others work on strings alone. In each patch test the header is rewritten first and then located
// again with findappheader, since its length and offsets change with its text.
const char *const xdelta3 = "/usr/bin/xdelta3";

TEST(VcdiffArmor, IntegersHighGroupFirst)
{
	// Values sit on either side of a length change: 127 is the last to fit one byte, and 128 needs
	// two. 135 is 1 * 128 + 7, hence 81 07. UINT64_MAX takes ten bytes, the first carrying just
	// the top bit. Strings holding a zero byte need an explicit length, or they would end there.
	const struct {
		uint64_t value;
		std::string bytes;
	} cases[] = {
	        {0, std::string(1, '\0')},
	        {127, "\x7F"},
	        {128, std::string("\x81\x00", 2)},
	        {135, "\x81\x07"},
	        {16384, std::string("\x81\x80\x00", 3)},
	        {UINT64_MAX, "\x81\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(vcdiffarmor::integer(c.value), c.bytes) << c.value;
		size_t at = 0;
		EXPECT_EQ(vcdiffarmor::readinteger(c.bytes, at), c.value);
		// The reader must stop just past the integer, because findappheader takes the next field
		// from that offset.
		EXPECT_EQ(at, c.bytes.size());
	}
}

TEST(VcdiffArmor, XdeltaStillDecodesTheArmoredPatch)
{
	if (access(xdelta3, X_OK) != 0)
		GTEST_SKIP() << "needs " << xdelta3;
	harness::Scratch dir;
	std::string source = harness::pattern(100000, 7), target = source;
	target.replace(5000, 3, "RED");
	target += "appended";
	dir.write("source.bin", source);
	dir.write("target.bin", target);
	std::string s = vcdiffarmor::blake3hex(source), t = vcdiffarmor::blake3hex(target);
	const std::string armoredheader = "target.bin#" + t + "//source.bin#" + s + "/";
	// xdelta3's own header (LZMA by default, none with -S none), and none
	// at all (-A), given one first.
	const std::vector<std::vector<std::string>> options = {{}, {"-S", "none"}, {"-A"}};
	for (const auto &o : options) {
		std::vector<std::string> args = o;
		// Each round reuses the same file names in one folder, so -f is needed to overwrite the
		// last round's patch.
		for (const char *a : {"-f", "-e", "-s", "source.bin", "target.bin", "plain.vcdiff"})
			args.push_back(a);
		harness::Result r = dir.run(xdelta3, args);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string plain = dir.read("plain.vcdiff");
		vcdiffarmor::appheader before = vcdiffarmor::findappheader(plain);
		std::string named = plain;
		// armored() throws on a patch without an application header, so the -A patch gets one
		// here, and its offsets are then taken afresh.
		if (!before.found) {
			named = vcdiffarmor::withappheader(plain, "target.bin//source.bin/");
			before = vcdiffarmor::findappheader(named);
			EXPECT_EQ(named[4] & 0x04, 0x04);
		}
		ASSERT_EQ(named.substr(before.at, before.size), "target.bin//source.bin/");
		std::string armored = vcdiffarmor::armoredfor(named, source, target);
		vcdiffarmor::appheader after = vcdiffarmor::findappheader(armored);
		ASSERT_TRUE(after.found);
		EXPECT_EQ(armored.substr(0, after.lengthat), named.substr(0, before.lengthat));
		// 2 * (10 + 1 + 64) bytes of names and digests plus three slashes make 153, or 1 * 128 +
		// 25, so the length grows from one byte to two.
		EXPECT_EQ(armored.substr(after.lengthat, after.at - after.lengthat),
		          std::string("\x81\x19")); // 153 bytes
		EXPECT_EQ(armored.substr(after.at, after.size), armoredheader);
		// The windows after the header must come through unchanged although they now start later.
		EXPECT_EQ(armored.substr(after.at + after.size),
		          named.substr(before.at + before.size));
		dir.write("armored.vcdiff", armored);
		r = dir.run(xdelta3, {"-f", "-d", "-s", "source.bin", "armored.vcdiff", "out.bin"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		// Compared as a bool, so a failure doesn't print both files.
		EXPECT_TRUE(dir.read("out.bin") == target) << "xdelta3 -d made another file";
		r = dir.run(xdelta3, {"printhdr", "armored.vcdiff"});
		EXPECT_NE(r.out.find("VCDIFF application header:    " + armoredheader + "\n"),
		          std::string::npos)
		        << r.out;
	}
}

// One name alone, or any text in place of a digest.
TEST(VcdiffArmor, EitherNameAlone)
{
	std::string patch =
	        vcdiffarmor::withappheader(std::string("\xD6\xC3\xC4\x00\x00\x00", 6), "t/lzma/s/");
	// The indicator goes from 0 to 4, the length 9 and the text go in at offset 5, and the old
	// last byte follows them.
	EXPECT_EQ(patch, std::string("\xD6\xC3\xC4\x00\x04\x09t/lzma/s/\x00", 16));
	auto header = [](const std::string &p) {
		vcdiffarmor::appheader h = vcdiffarmor::findappheader(p);
		return p.substr(h.at, h.size);
	};
	// The source digest is the first argument but lands on the third field, as the target's name
	// leads the header.
	EXPECT_EQ(header(vcdiffarmor::armored(patch, "ab", "")), "t/lzma/s#ab/");
	EXPECT_EQ(header(vcdiffarmor::armored(patch, "", "cd")), "t#cd/lzma/s/");
	EXPECT_EQ(header(vcdiffarmor::armored(patch, "", "")), "t/lzma/s/");
}

} // namespace

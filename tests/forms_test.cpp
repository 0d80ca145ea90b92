// A file's other forms: the library's transformations and trial, and
// orvane-apply naming the form a BPS, UPS or armored VCDIFF patch wants and
// taking the file to it when asked. The images are made here: a SNES game
// with and without a copier's header, an NES game with an iNES header, an
// N64 game in its three byte orders, each order spelled by this file's own
// swaps. And IPS, which checks nothing, refused with --strict on a file of a
// copier header's size.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "harness.h"
#include "ips.h"
#include "vcdiffdraw.h"

using deltadraw::crc;
using deltadraw::hex;
using deltadraw::of;
using harness::Patch;
using harness::Scratch;

namespace {

// The big-endian image: the four bytes N64 images begin with, then a pattern, 4096 bytes in all.
// That is a whole number of words and also of kilobytes, so a copier's header could be added to it
// as well.
std::string z64game()
{
	return std::string("\x80\x37\x12\x40", 4) + harness::pattern(4092, 64);
}

// Each 4-byte word's bytes in the order given, byte k from byte order[k].
std::string reordered(const std::string &z64, const int order[4])
{
	// Only whole words are copied; up to three bytes left at the end would stay zero, so callers
	// pass images whose length is a multiple of four.
	std::string out(z64.size(), '\0');
	for (size_t at = 0; at + 4 <= z64.size(); at += 4)
		for (int k = 0; k < 4; k++)
			out[at + k] = z64[at + order[k]];
	return out;
}

std::string v64of(const std::string &z64)
{
	const int order[4] = {1, 0, 3, 2};
	return reordered(z64, order);
}

// Reverses each word: 80 37 12 40 becomes 40 12 37 80. The argument must be in .z64 order.
std::string n64of(const std::string &z64)
{
	const int order[4] = {3, 2, 1, 0};
	return reordered(z64, order);
}

// 40960 bytes: two 16384-byte units and one of 8192, which agrees with the counts 2 and 1 in the
// header from ines().
std::string nesgame()
{
	return harness::pattern(2 * 16384 + 8192, 11);
}

// The 16-byte header. The explicit length 8 keeps the final zero byte of the literal, at which a
// plain C string would end.
std::string ines()
{
	return std::string("NES\x1a\x02\x01\x01\x00", 8) + std::string(8, '\0');
}

// 8192 bytes, a multiple of 1024, as a game without a copier's header has. With 512 bytes before
// it the remainder is 512, the sign of such a header.
std::string snesgame()
{
	return harness::pattern(8192, 5);
}

// The game with byte 100 changed, as a hack makes it.
std::string hacked(std::string game)
{
	// The XOR value is not zero, so the byte is sure to change, and hacking twice gives the game
	// back. The game must have more than 100 bytes.
	game[100] = char(game[100] ^ 0x5A);
	return game;
}

// A BPS patch that takes source to hacked(source): 100 bytes read from the source, the changed
// byte carried in the patch, then the rest from the source. For 4096 bytes the lengths are 100, 1
// and 3995. The CRC32s of both files go in, and these let a wrong file be told from the right one.
std::string bpsfor(const std::string &source)
{
	std::string target = hacked(source);
	uint64_t n = source.size();
	return deltadraw::bps(n, n,
	                      {{deltamodel::sourceread, 100, 0, {}},
	                       {deltamodel::targetread, 1, 0, of(target.substr(100, 1))},
	                       {deltamodel::sourceread, n - 101, 0, {}}},
	                      crc(source), crc(target));
}

// A file's BLAKE3 in lowercase hexadecimal, by b3sum; "" without it.
std::string b3sum(const Scratch &s, const std::string &bytes)
{
	// Without the program the result is empty, and the callers then skip their VCDIFF rows instead
	// of failing.
	if (access("/usr/bin/b3sum", X_OK) != 0)
		return "";
	s.write("b3.bin", bytes);
	auto r = s.run("/usr/bin/b3sum", {"--no-names", "b3.bin"});
	// The output must be exactly 64 digits and a newline; anything else counts as no digest.
	return r.status == 0 && r.out.size() == 65 ? r.out.substr(0, 64) : "";
}

// An armored VCDIFF patch for source (its BLAKE3 and its target's in the
// names), or "" without b3sum.
std::string vcdifffor(const Scratch &s, const std::string &source)
{
	// Each b3sum call writes b3.bin in the scratch directory and leaves it there, so a test that
	// lists the directory's names cannot use this function.
	std::string target = hacked(source), from = b3sum(s, source), to = b3sum(s, target);
	if (from.empty() || to.empty())
		return "";
	uint64_t n = source.size();
	using namespace vcdiffdraw;
	// One window over the whole source, the counterpart of bpsfor: copy 100 bytes from 0, add the
	// changed one, copy the remaining n - 101 from 101. The constant vcdiffdraw::source is
	// qualified because the parameter of the same name hides it.
	return build(source,
	             {{vcdiffdraw::source,
	               n,
	               0,
	               {copy(100, 0), add(target.substr(100, 1)), copy(n - 101, 101)}}},
	             header(appheader("hack.bin#" + to, "game.bin#" + from)))
	        .bytes;
}

TEST(FormsLibrary, WhatASizeAndFirstBytesAllow)
{
	// The candidates come back as a set of bits, with bit number f standing for form f.
	const unsigned drop = 1u << ORVANE_FORM_DROPCOPIER, add = 1u << ORVANE_FORM_ADDCOPIER,
	               nes = 1u << ORVANE_FORM_DROPINES, z64 = 1u << ORVANE_FORM_Z64,
	               v64 = 1u << ORVANE_FORM_V64, n64 = 1u << ORVANE_FORM_N64;
	const std::string z = z64game();
	// The size is judged apart from the first bytes. 8704 leaves 512 over a multiple of 1024, so a
	// header may be dropped; 8192 leaves nothing, so one may be added; 40976 leaves 16 and fits
	// neither. An N64 image is offered the two orders it is not in, and at 4096 bytes an added
	// header too. At 4098 bytes its order is still recognised, but no form is possible.
	const struct {
		const char *name;
		uint64_t size;
		std::string head;
		unsigned want;
		orvane_form order;
	} cases[] = {
	        {"empty", 0, "", 0, ORVANE_FORM_NONE},
	        {"a copier's header's size", 8192 + 512, "abcd", drop, ORVANE_FORM_NONE},
	        {"whole kilobytes", 8192, "abcd", add, ORVANE_FORM_NONE},
	        {"neither", 8193, "abcd", 0, ORVANE_FORM_NONE},
	        {"an iNES header", 16 + 40960, ines(), nes, ORVANE_FORM_NONE},
	        {"an iNES header, too short", 15, ines().substr(0, 15), 0, ORVANE_FORM_NONE},
	        {"NES without its 1A", 16 + 40960, "NES\x1b", 0, ORVANE_FORM_NONE},
	        {".z64", 4096, z.substr(0, 4), add | v64 | n64, ORVANE_FORM_Z64},
	        {".v64", 4096, v64of(z).substr(0, 4), add | z64 | n64, ORVANE_FORM_V64},
	        {".n64", 4096, n64of(z).substr(0, 4), add | z64 | v64, ORVANE_FORM_N64},
	        {".z64, not whole words", 4098, z.substr(0, 4), 0, ORVANE_FORM_Z64},
	        {"three bytes of .z64", 4096, z.substr(0, 3), add, ORVANE_FORM_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const auto *head = reinterpret_cast<const unsigned char *>(c.head.data());
		EXPECT_EQ(orvane_form_candidates(c.size, head, c.head.size()), c.want);
		EXPECT_EQ(orvane_form_order(head, c.head.size()), c.order);
	}
	// The size after a change follows from the form and the old size alone: 512 less, 512 more, 16
	// less, or the same for a byte order.
	EXPECT_EQ(orvane_form_size(ORVANE_FORM_DROPCOPIER, 8704), 8192u);
	EXPECT_EQ(orvane_form_size(ORVANE_FORM_ADDCOPIER, 8192), 8704u);
	EXPECT_EQ(orvane_form_size(ORVANE_FORM_DROPINES, 16 + 40960), 40960u);
	EXPECT_EQ(orvane_form_size(ORVANE_FORM_N64, 4096), 4096u);
}

// Converts a buffer in place for each form and each kind of refusal. A refusal must leave both the
// bytes and the reported size alone.
TEST(FormsLibrary, EachFormMadeInPlace)
{
	const std::string z = z64game(), header = harness::pattern(512, 77);
	// The rows marked "whatever the size" show that a conversion asked for is made even where
	// orvane_form_candidates would not suggest it. There the 512 bytes dropped are the four put in
	// front and 508 of the game, hence substr(508). The value 7 lies past the last form.
	const struct {
		const char *name;
		std::string file;
		orvane_form form;
		int status;
		std::string want; // the file unchanged when refused
	} cases[] = {
	        {"a copier's header dropped", header + snesgame(), ORVANE_FORM_DROPCOPIER,
	         ORVANE_OK, snesgame()},
	        {"a header of zeros added", snesgame(), ORVANE_FORM_ADDCOPIER, ORVANE_OK,
	         std::string(512, '\0') + snesgame()},
	        {"an iNES header dropped", ines() + nesgame(), ORVANE_FORM_DROPINES, ORVANE_OK,
	         nesgame()},
	        {".z64 to .v64", z, ORVANE_FORM_V64, ORVANE_OK, v64of(z)},
	        {".z64 to .n64", z, ORVANE_FORM_N64, ORVANE_OK, n64of(z)},
	        {".v64 to .z64", v64of(z), ORVANE_FORM_Z64, ORVANE_OK, z},
	        {".v64 to .n64", v64of(z), ORVANE_FORM_N64, ORVANE_OK, n64of(z)},
	        {".n64 to .z64", n64of(z), ORVANE_FORM_Z64, ORVANE_OK, z},
	        {".n64 to .v64", n64of(z), ORVANE_FORM_V64, ORVANE_OK, v64of(z)},
	        {"a copier's header dropped, whatever the size", "NES\x1a" + snesgame(),
	         ORVANE_FORM_DROPCOPIER, ORVANE_OK, snesgame().substr(508)},
	        {"a header of zeros added, whatever the size", "abc", ORVANE_FORM_ADDCOPIER,
	         ORVANE_OK, std::string(512, '\0') + "abc"},
	        {"no header to drop", header.substr(0, 511), ORVANE_FORM_DROPCOPIER, ORVANE_ERANGE,
	         header.substr(0, 511)},
	        {"an iNES header cut short", ines().substr(0, 15), ORVANE_FORM_DROPINES,
	         ORVANE_ERANGE, ines().substr(0, 15)},
	        {"not whole words", z + "ab", ORVANE_FORM_V64, ORVANE_ERANGE, z + "ab"},
	        {"the file as it is", z, ORVANE_FORM_NONE, ORVANE_ERANGE, z},
	        {"no iNES header", nesgame(), ORVANE_FORM_DROPINES, ORVANE_ERANGE, nesgame()},
	        {"no N64 order", snesgame(), ORVANE_FORM_V64, ORVANE_ERANGE, snesgame()},
	        {"the order it is in", z, ORVANE_FORM_Z64, ORVANE_ERANGE, z},
	        {"not a form", z, orvane_form(7), ORVANE_ERANGE, z},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<unsigned char> buf(of(c.file));
		size_t size = buf.size();
		// Room for the largest growth, a 512-byte header; size still tells the call how much of
		// the buffer is the file.
		buf.resize(size + 512);
		// An odd starting value, which must still be there after a refusal; a zero could not be
		// told from a size that was written.
		size_t made = 12345;
		EXPECT_EQ(orvane_form_convert(c.form, buf.data(), size, buf.size(), &made),
		          c.status);
		EXPECT_EQ(made, c.status == ORVANE_OK ? c.want.size() : 12345u);
		// After a refusal the original length is compared, since made then says nothing about the
		// bytes.
		size_t n = c.status == ORVANE_OK ? made : size;
		EXPECT_TRUE(std::string(buf.begin(), buf.begin() + long(n)) == c.want)
		        << "the bytes differ";
	}
	std::vector<unsigned char> buf(of(snesgame()));
	size_t made;
	// The capacity given is one byte short of the 512 needed, so the header must be refused and
	// the game left as it was.
	EXPECT_EQ(orvane_form_convert(ORVANE_FORM_ADDCOPIER, buf.data(), buf.size(),
	                              buf.size() + 511, &made),
	          ORVANE_ERANGE);
	EXPECT_TRUE(buf == of(snesgame()));
}

// The trial takes the file in blocks of any size, a word of an N64 image
// cut between two included; a damaged patch, an unarmored VCDIFF patch and
// an IPS patch have no form tried.
TEST(FormsLibrary, TheTrialFindsTheFormInOnePass)
{
	Scratch s;
	const std::string z = z64game(), header = harness::pattern(512, 77);
	const std::string snes = snesgame(), nes = nesgame();
	const std::string armored = vcdifffor(s, z);
	// A UPS patch can be undone, so the file it wants may be its input or its output; the second
	// UPS row needs the output. "Made on another header" finds nothing, because an added header is
	// all zeros and the patch's checksum covers the pattern header instead. In the "another game"
	// row no byte order helps, since byte 100 differs as well.
	const struct {
		const char *name;
		std::string patch, file;
		orvane_form want;
	} cases[] = {
	        {"BPS: .v64 for .z64", bpsfor(z), v64of(z), ORVANE_FORM_Z64},
	        {"BPS: .n64 for .v64", bpsfor(v64of(z)), n64of(z), ORVANE_FORM_V64},
	        {"UPS: .z64 for .n64", deltadraw::ups(n64of(z), hacked(n64of(z))), z,
	         ORVANE_FORM_N64},
	        {"UPS: .z64 for the output in .n64", deltadraw::ups(hacked(z), n64of(z)), z,
	         ORVANE_FORM_N64},
	        {"BPS: an iNES header", bpsfor(nes), ines() + nes, ORVANE_FORM_DROPINES},
	        {"BPS: a copier's header", bpsfor(snes), header + snes, ORVANE_FORM_DROPCOPIER},
	        {"BPS: made on a header of zeros", bpsfor(std::string(512, '\0') + snes), snes,
	         ORVANE_FORM_ADDCOPIER},
	        {"BPS: made on another header", bpsfor(header + snes), snes, ORVANE_FORM_NONE},
	        {"BPS: the file as it is", bpsfor(z), z, ORVANE_FORM_NONE},
	        {"BPS: for another game", bpsfor(hacked(z)), v64of(z), ORVANE_FORM_NONE},
	        {"BPS: damaged", deltadraw::damaged(bpsfor(z), 6), v64of(z), ORVANE_FORM_NONE},
	        {"VCDIFF, armored: .v64 for .z64", armored, v64of(z), ORVANE_FORM_Z64},
	        {"VCDIFF, unarmored",
	         vcdiffdraw::build(z, {{vcdiffdraw::source, 8, 0, {vcdiffdraw::copy(8, 0)}}}).bytes,
	         v64of(z), ORVANE_FORM_NONE},
	        {"IPS", Patch().literal(0, "X").end().bytes(), v64of(z), ORVANE_FORM_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.patch.empty())
			continue; // no b3sum
		const auto *patch = reinterpret_cast<const unsigned char *>(c.patch.data());
		const auto *file = reinterpret_cast<const unsigned char *>(c.file.data());
		// A value that is no form, so that finding ORVANE_FORM_NONE below proves the call stored
		// it.
		orvane_form found = orvane_form(-1);
		// Picks the rows for the unarmored VCDIFF patch and the IPS patch, for which the trial
		// must want no bytes from the very start. The BPS rows without a form are not held to
		// this: a checksum can rule a form out after the file has been read.
		if (c.want == ORVANE_FORM_NONE &&
		    std::string(c.name).find("BPS") == std::string::npos) {
			orvane_formtrial *t = orvane_form_trial_new(patch, c.patch.size(),
			                                            c.file.size(), file, 4);
			EXPECT_EQ(orvane_form_trial_wanted(t), 0) << "no form is tried";
			orvane_form_trial_free(t);
		}
		EXPECT_EQ(orvane_form_find(patch, c.patch.size(), file, c.file.size(), &found),
		          ORVANE_OK);
		EXPECT_EQ(found, c.want);
		// Blocks of 1 and 3 bytes cut the 4-byte words at every place, while 4097 takes a whole
		// 4096-byte image in one call. The answer must not depend on the size of the blocks.
		for (size_t block : {size_t(1), size_t(3), size_t(4097)}) {
			SCOPED_TRACE(block);
			// The trial is told the file's size and first four bytes beforehand, to choose the
			// forms worth trying. Those four bytes are still fed again below, as feeding starts at
			// offset 0.
			orvane_formtrial *t = orvane_form_trial_new(patch, c.patch.size(),
			                                            c.file.size(), file, 4);
			ASSERT_NE(t, nullptr);
			if (c.want != ORVANE_FORM_NONE) {
				EXPECT_EQ(orvane_form_trial_wanted(t), 1);
			}
			for (size_t at = 0; at < c.file.size(); at += block)
				ASSERT_EQ(
				        orvane_form_trial_feed(t, file + at,
				                               std::min(block, c.file.size() - at)),
				        ORVANE_OK);
			// Once the whole file has been fed the trial wants no more, and one further byte is
			// refused. The result is read after that refusal, which must not disturb it.
			EXPECT_EQ(orvane_form_trial_wanted(t), 0);
			EXPECT_EQ(orvane_form_trial_feed(t, file, 1), ORVANE_ERANGE);
			EXPECT_EQ(orvane_form_trial_found(t), c.want);
			orvane_form_trial_free(t);
		}
	}
}

// The messages expected of orvane-apply and orvane-show further down contain these same words, so
// a change of wording has to be made there too.
TEST(FormsLibrary, TheFormsInWords)
{
	const struct {
		orvane_form form;
		const char *text;
	} cases[] = {
	        {ORVANE_FORM_NONE, "as it is"},
	        {ORVANE_FORM_DROPCOPIER, "without its first 512 bytes (a copier's header)"},
	        {ORVANE_FORM_ADDCOPIER, "with a 512-byte header of zeros before it"},
	        {ORVANE_FORM_DROPINES, "without its first 16 bytes (an iNES header)"},
	        {ORVANE_FORM_Z64, "in the .z64 byte order (big-endian)"},
	        {ORVANE_FORM_V64, "in the .v64 byte order (bytes swapped in pairs)"},
	        {ORVANE_FORM_N64, "in the .n64 byte order (little-endian words)"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(orvane_form_text(c.form), c.text);
	// A value outside the forms gives a null pointer, not an empty text.
	EXPECT_EQ(orvane_form_text(orvane_form(7)), nullptr);
}

// This advice ends a refusal when no other form of the file fits either. Where one does fit, the
// line naming that form takes its place.
const std::string readme = "orvane-apply: the hack's readme usually names the game it needs, "
                           "often with its size or CRC32: compare those with yours\n";

// A file's size and checksum as the messages print them. A comma goes before a digit when the
// number of digits left is a multiple of three: 40960 has three left at its third digit, which
// gives 40,960.
std::string sized(const std::string &file)
{
	std::string digits = std::to_string(file.size()), grouped;
	for (size_t k = 0; k < digits.size(); k++) {
		if (k > 0 && (digits.size() - k) % 3 == 0)
			grouped += ',';
		grouped += digits[k];
	}
	return grouped + " byte" + (file.size() == 1 ? "" : "s") + ", CRC32 " + hex(crc(file));
}

// What orvane-apply says of the first patch for another file, as it said
// before any form was tried.
std::string refusal(const std::string &patchname, const std::string &source,
                    const std::string &file)
{
	// The wording is chosen by the patch's file name, so the tests must keep to p.bps, p.ups and
	// p.xdelta for the matching formats; any other name gets the BPS text.
	const std::string start = "orvane-apply: " + patchname + ": ";
	// A file shorter than the patch's source is refused for its size, with no word of the digest.
	// Among the cases below this happens when 8704 bytes are wanted and 8192 given; a longer file,
	// such as one with an iNES header, gets the digest message.
	if (patchname == "p.xdelta" && source.size() > file.size())
		return start +
		       "this patch was made from 'game.bin', and the file is not that one: the "
		       "patch reads " +
		       std::to_string(source.size()) + " bytes of it, but it has " +
		       std::to_string(file.size()) + "\n";
	if (patchname == "p.xdelta")
		return start +
		       "this patch was made from 'game.bin', and the file is not that one: its "
		       "BLAKE3 digest is not the one the patch gives\n";
	std::string text = start +
	                   "this patch is for a different file: it needs the original, "
	                   "unmodified game (" +
	                   sized(source) + ")";
	// A UPS patch works in both directions, so its refusal names the patched game as a second file
	// that would do.
	if (patchname == "p.ups")
		text += ", or the patched one (" + sized(hacked(source)) + ") to undo it";
	return text + "; yours is " + sized(file) + "\n";
}

// Each other form of a generated image, for each patch that checks its file:
// refused, with the form named and the flag that takes it; then applied
// with that flag, the output in the patch's own form.
TEST(ApplyForms, TheFormThePatchWantsIsNamedAndTaken)
{
	Scratch s;
	const std::string z = z64game(), v = v64of(z), n = n64of(z);
	const std::string zeros(512, '\0');
	// The first six rows are the ways from one byte order to another; the last two change the
	// length, by taking 16 bytes off or putting 512 zeros on.
	const struct {
		const char *name;
		std::string file, source; // the file given, and the one the patch is for
		std::string flag, text;
	} cases[] = {
	        {".v64 for .z64", v, z, "--byteswap=z64", "in the .z64 byte order (big-endian)"},
	        {".n64 for .z64", n, z, "--byteswap=z64", "in the .z64 byte order (big-endian)"},
	        {".z64 for .v64", z, v, "--byteswap=v64",
	         "in the .v64 byte order (bytes swapped in pairs)"},
	        {".n64 for .v64", n, v, "--byteswap=v64",
	         "in the .v64 byte order (bytes swapped in pairs)"},
	        {".z64 for .n64", z, n, "--byteswap=n64",
	         "in the .n64 byte order (little-endian words)"},
	        {".v64 for .n64", v, n, "--byteswap=n64",
	         "in the .n64 byte order (little-endian words)"},
	        {"an iNES header", ines() + nesgame(), nesgame(), "--drop-header",
	         "without its first 16 bytes (an iNES header)"},
	        {"made on a header of zeros", snesgame(), zeros + snesgame(), "--add-header",
	         "with a 512-byte header of zeros before it"},
	};
	// The first patch in each list is the one that checks the file. The last list puts an IPS
	// patch after the VCDIFF one, so that the same checks are seen when the patch does not stand
	// alone.
	const struct {
		const char *name;
		std::vector<std::string> patches;
	} stacks[] = {
	        {"BPS", {"p.bps"}},
	        {"UPS", {"p.ups"}},
	        {"VCDIFF alone", {"p.xdelta"}},
	        {"VCDIFF before IPS, in memory", {"p.xdelta", "noop.ips"}},
	};
	// A patch with no records, so the stack that ends with it must give the same result as the
	// first patch alone.
	s.write("noop.ips", Patch().end().bytes());
	for (const auto &c : cases) {
		const std::string armored = vcdifffor(s, c.source);
		s.write("g.bin", c.file);
		s.write("p.bps", bpsfor(c.source));
		s.write("p.ups", deltadraw::ups(c.source, hacked(c.source)));
		s.write("p.xdelta", armored);
		for (const auto &k : stacks) {
			SCOPED_TRACE(std::string(c.name) + ", " + k.name);
			const std::string first = k.patches.front();
			if (first == "p.xdelta" && armored.empty())
				continue; // no b3sum
			std::vector<std::string> args = {"-o", "out.bin", "g.bin"};
			args.insert(args.end(), k.patches.begin(), k.patches.end());
			auto r = s.apply(args);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.out, "");
			// Two lines in this order: the usual refusal, then the form with its flag. No output
			// may be left behind.
			EXPECT_EQ(r.err, refusal(first, c.source, c.file) + "orvane-apply: g.bin " +
			                         c.text + " is the file " + k.patches.front() +
			                         " needs: apply it with " + c.flag + "\n");
			EXPECT_FALSE(s.exists("out.bin"));
			// The same command again, with the flag just named put first.
			args.insert(args.begin(), c.flag);
			r = s.apply(args);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			// The result is compared in the form the patch works on: a dropped header is not put
			// back, and swapped bytes are not swapped again.
			EXPECT_TRUE(s.read("out.bin") == hacked(c.source)) << "the result differs";
			EXPECT_TRUE(s.read("g.bin") == c.file);
			// Removed so that the next round's check for a missing out.bin starts from an empty
			// place.
			std::remove(s.path("out.bin").c_str());
		}
	}
}

TEST(ApplyForms, AFormTheFileCannotTakeOrDoesNotNeed)
{
	Scratch s;
	const std::string z = z64game(), nes = ines() + nesgame();
	// What the patch for the .z64 image makes of the .v64 one, unchecked.
	std::string skipped = v64of(z);
	skipped[100] = hacked(z)[100];
	// And its refusal, past "orvane-apply: " and before its line's end.
	const std::string wrong = refusal("p.bps", z, v64of(z));
	// The exit status tells the kinds of row apart: 2 when the flag cannot be carried out on this
	// file, 1 when the patch's checks refuse the file as changed, 0 when the patch is applied.
	// With the checks skipped, stderr holds the warning, the form that would fit and the result's
	// wrong checksum, in that order.
	const struct {
		const char *name;
		std::string file, patch;
		// The first entry is the flag. Any further ones are the patches to apply, in place of
		// p.bps alone.
		std::vector<std::string> args;
		int status;
		// The expected output, compared only when the status is 0.
		std::string err, want = "";
	} cases[] = {
	        {"no N64 image",
	         snesgame(),
	         bpsfor(z),
	         {"--byteswap=v64"},
	         2,
	         "orvane-apply: g.bin does not begin as an N64 image does (80 37 12 40, 37 80 40 "
	         "12 "
	         "or 40 12 37 80): its byte order is not known\n"},
	        {"the order it is in",
	         z,
	         bpsfor(z),
	         {"--byteswap=z64"},
	         2,
	         "orvane-apply: g.bin is in the .z64 byte order already\n"},
	        {"not whole words",
	         z + "ab",
	         bpsfor(z),
	         {"--byteswap=n64"},
	         2,
	         "orvane-apply: g.bin has 4098 bytes, not a whole number of 4-byte words\n"},
	        {"swapped, where it was right as it is",
	         z,
	         bpsfor(z),
	         {"--byteswap=v64"},
	         1,
	         "orvane-apply: p.bps: g.bin is the right file as it is (" + sized(z) +
	                 "): apply it without --byteswap=v64\n"},
	        {"a header added, where it was right as it is",
	         snesgame(),
	         bpsfor(snesgame()),
	         {"--add-header"},
	         1,
	         "orvane-apply: p.bps: g.bin is the right file as it is (" + sized(snesgame()) +
	                 "): apply it without --add-header\n"},
	        {"an iNES header dropped, where it was right whole",
	         nes,
	         bpsfor(nes),
	         {"--drop-header"},
	         1,
	         "orvane-apply: p.bps: g.bin is the right file whole (" + sized(nes) +
	                 "), with no header to drop: apply it without --drop-header\n"},
	        {"an iNES header dropped, for another game",
	         nes,
	         bpsfor(z),
	         {"--drop-header"},
	         1,
	         "orvane-apply: p.bps: this patch is for a different file: it needs the original, "
	         "unmodified game (" +
	                 sized(z) + "); yours, with its first 16 bytes dropped, is " +
	                 sized(nesgame()) + "\n" + readme},
	        {"swapped, for another game",
	         z,
	         bpsfor(snesgame()),
	         {"--byteswap=n64"},
	         1,
	         "orvane-apply: p.bps: this patch is for a different file: it needs the original, "
	         "unmodified game (" +
	                 sized(snesgame()) + "); yours, put in the .n64 byte order, is " +
	                 sized(n64of(z)) + "\n" + readme},
	        {"another byte order, but not the game either",
	         v64of(z),
	         bpsfor(hacked(z)),
	         {},
	         1,
	         refusal("p.bps", hacked(z), v64of(z)) + readme},
	        {"checks skipped: applied anyway, and the form named",
	         v64of(z),
	         bpsfor(z),
	         {"--ignore-checksums"},
	         0,
	         "orvane-apply: warning: " + wrong.substr(14, wrong.size() - 15) +
	                 "; applied anyway (--ignore-checksums)\n"
	                 "orvane-apply: g.bin in the .z64 byte order (big-endian) is the file "
	                 "p.bps "
	                 "needs: apply it with --byteswap=z64\n"
	                 "orvane-apply: warning: p.bps: the result's CRC32 is " +
	                 hex(crc(skipped)) + ", but the patch says " + hex(crc(hacked(z))) +
	                 "; kept anyway (--ignore-checksums)\n",
	         skipped},
	        {"swapped, then a later patch",
	         v64of(z),
	         bpsfor(z),
	         {"--byteswap=z64", "p.bps", "noop.ips"},
	         0,
	         "",
	         hacked(z)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		s.write("g.bin", c.file);
		s.write("p.bps", c.patch);
		s.write("noop.ips", Patch().end().bytes());
		std::vector<std::string> args = {"-o", "out.bin", "g.bin"};
		// Puts the flag before "-o". An empty list inserts nothing, which the test for empty()
		// ensures by keeping both iterators equal.
		args.insert(args.begin(), c.args.begin(),
		            c.args.begin() + (c.args.empty() ? 0 : 1));
		// A longer list brings its own patches: the last row runs with p.bps and then noop.ips.
		// The others get p.bps alone.
		if (c.args.size() > 1)
			args.insert(args.end(), c.args.begin() + 1, c.args.end());
		else
			args.push_back("p.bps");
		auto r = s.apply(args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_TRUE(s.read("out.bin") == c.want) << "the result differs";
			std::remove(s.path("out.bin").c_str());
		} else {
			EXPECT_FALSE(s.exists("out.bin"));
		}
	}
}

// By default the output is named after the patch with the file's
// extension; an N64 image's is the byte order's it was put in.
TEST(ApplyForms, TheOutputIsNamedForItsByteOrder)
{
	const std::string z = z64game(), nes = ines() + nesgame();
	// An N64 extension, in either case of letters, gives way to that of the new byte order. Others
	// stay: g.bin gives p.bin although its bytes are swapped, and dropping a header leaves .nes
	// alone.
	const struct {
		const char *file;
		std::string bytes, patch, flag;
		const char *output;
	} cases[] = {
	        {"g.v64", v64of(z), bpsfor(z), "--byteswap=z64", "p.z64"},
	        {"g.V64", v64of(z), bpsfor(z), "--byteswap=z64", "p.z64"},
	        {"g.z64", z, bpsfor(n64of(z)), "--byteswap=n64", "p.n64"},
	        {"g.bin", v64of(z), bpsfor(z), "--byteswap=z64", "p.bin"},
	        {"g.nes", nes, bpsfor(nesgame()), "--drop-header", "p.nes"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.output);
		// A new directory for each row, because the names in it are compared as a complete list.
		Scratch s;
		s.write(c.file, c.bytes);
		s.write("p.bps", c.patch);
		auto r = s.apply({c.flag, c.file, "p.bps"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		// Sorted to match the order of the listing, since the output's name may come before or
		// after the input's.
		std::vector<std::string> names = {c.file, c.output, "p.bps"};
		std::sort(names.begin(), names.end());
		EXPECT_EQ(s.names(), names[0] + " " + names[1] + " " + names[2]);
		// Selects the game the patch was made for. The row given z itself is the one asking for
		// .n64 order; the other N64 rows are put in .z64 order.
		EXPECT_TRUE(s.read(c.output) == hacked(c.flag == "--drop-header" ? nesgame()
		                                       : z == c.bytes            ? n64of(z)
		                                                                 : z));
	}
}

// orvane-show, given a file in another form, ends its check with a note of
// the form and the flag.
TEST(ShowForms, TheFormThePatchWantsIsNoted)
{
	Scratch s;
	const std::string z = z64game(), v = v64of(z);
	// In the last row the byte at 300 is replaced before the swap, so putting the order right does
	// not give the game and no note may appear.
	const struct {
		const char *name;
		std::string file, source, note;
	} cases[] = {
	        {".v64 for .z64", v, z,
	         "note: in the .z64 byte order (big-endian) it would be right; orvane-apply "
	         "--byteswap=z64 applies it so\n"},
	        {"an iNES header", ines() + nesgame(), nesgame(),
	         "note: without its first 16 bytes (an iNES header) it would be right; "
	         "orvane-apply --drop-header applies it so\n"},
	        {"made on a header of zeros", snesgame(), std::string(512, '\0') + snesgame(),
	         "note: with a 512-byte header of zeros before it it would be right; orvane-apply "
	         "--add-header applies it so\n"},
	        {"not the game in any form", v64of(z.substr(0, 300) + "?" + z.substr(301)), z, ""},
	};
	for (const auto &c : cases) {
		s.write("g.bin", c.file);
		const std::string armored = vcdifffor(s, c.source);
		// Built anew for each file, as the expected lines contain its size and its checksum or
		// digest.
		const struct {
			const char *name, *patch;
			std::string bytes, line;
		} patches[] = {
		        {"BPS", "p.bps", bpsfor(c.source),
		         "file: " + std::to_string(c.file.size()) + " bytes, CRC32 " +
		                 hex(crc(c.file)) +
		                 ": not the original, unmodified game this patch is for (the "
		                 "source "
		                 "above)\n"},
		        {"UPS", "p.ups", deltadraw::ups(c.source, hacked(c.source)),
		         "file: " + std::to_string(c.file.size()) + " bytes, CRC32 " +
		                 hex(crc(c.file)) +
		                 ": neither the original, unmodified game this patch is for (the "
		                 "input "
		                 "above) nor the patched one (the output above)\n"},
		        {"VCDIFF", "p.xdelta", armored,
		         "file: " + std::to_string(c.file.size()) + " bytes, BLAKE3 " +
		                 b3sum(s, c.file) + ": not the source\n"},
		};
		for (const auto &p : patches) {
			SCOPED_TRACE(std::string(c.name) + ", " + p.name);
			if (p.bytes.empty())
				continue; // no b3sum
			s.write(p.patch, p.bytes);
			auto r = s.show({p.patch, "g.bin"});
			// The status is 1 even when a note follows: the file as given is still not the one the
			// patch needs.
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, "");
			const std::string tail = p.line + c.note;
			ASSERT_GE(r.out.size(), tail.size());
			EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
			// The first "note:" must stand where the expected note begins. As the note ends the
			// output, this also rules out a second, earlier one; with no note expected, the word
			// must not occur at all.
			EXPECT_EQ(r.out.find("note:"), c.note.empty()
			                                       ? std::string::npos
			                                       : r.out.size() - c.note.size());
		}
	}
}

// IPS checks nothing: with --strict, the warning a file of a copier header's
// size gets is a refusal, and nothing is written.
TEST(ApplyIps, StrictRefusesAFileOfACopierHeadersSize)
{
	// 1024 bytes bare and 1536 with the header, which leaves 512 over a multiple of 1024.
	const std::string bare = harness::pattern(1024, 5),
	                  headered = harness::pattern(512, 77) + bare;
	const std::string ips = Patch().literal(0, "X").end().bytes();
	// The warning and the refusal share this explanation and differ in what comes before it.
	const std::string why =
	        "g.sfc is 512 bytes more than a multiple of 1024: it may begin with "
	        "a 512-byte copier header, which puts an IPS patch made for the "
	        "bare game 512 bytes off; --drop-header applies the patches "
	        "without it";
	// A patch without records passes --strict even on the headered file, as it has nothing to put
	// in the wrong place. After an earlier patch the message speaks of the file as that patch left
	// it, and does not suggest --drop-header.
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> args;
		std::string patch;
		int status;
		std::string err, want;
	} cases[] = {
	        {"warned, as before",
	         headered,
	         {"g.sfc", "p.ips"},
	         ips,
	         0,
	         "orvane-apply: warning: p.ips: " + why + "\n",
	         "X" + headered.substr(1)},
	        {"refused with --strict",
	         headered,
	         {"--strict", "g.sfc", "p.ips"},
	         ips,
	         1,
	         "orvane-apply: p.ips: refused (--strict): " + why + "\n",
	         ""},
	        {"--strict, the header dropped",
	         headered,
	         {"--strict", "--drop-header", "g.sfc", "p.ips"},
	         ips,
	         0,
	         "",
	         "X" + bare.substr(1)},
	        {"--strict, whole kilobytes",
	         bare,
	         {"--strict", "g.sfc", "p.ips"},
	         ips,
	         0,
	         "",
	         "X" + bare.substr(1)},
	        {"--strict, a patch that changes nothing",
	         headered,
	         {"--strict", "g.sfc", "p.ips"},
	         Patch().end().bytes(),
	         0,
	         "",
	         headered},
	        {"--strict, a later IPS patch",
	         headered,
	         {"--strict", "g.sfc", "p.bps", "p.ips"},
	         ips,
	         1,
	         "orvane-apply: p.ips: refused (--strict): the file as p.bps left it is 512 bytes "
	         "more than a multiple of 1024: it may begin with a 512-byte copier header, which "
	         "puts an IPS patch made for the bare game 512 bytes off\n",
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("g.sfc", c.file);
		s.write("p.ips", c.patch);
		// This holds a UPS patch, whatever its name, from the file to itself. It leaves the bytes
		// as they were, so the IPS patch after it meets a file of the same suspicious size.
		s.write("p.bps", deltadraw::ups(c.file, c.file));
		std::vector<std::string> args = {"-o", "out.sfc"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		auto r = s.apply(args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0)
			EXPECT_TRUE(s.read("out.sfc") == c.want) << "the result differs";
		else
			EXPECT_FALSE(s.exists("out.sfc"));
		// The input must stay as it was whether the patch was applied or refused, as the output
		// goes to out.sfc.
		EXPECT_TRUE(s.read("g.sfc") == c.file);
	}
}

} // namespace

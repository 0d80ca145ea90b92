// End-to-end: orvane-apply, orvane-show and orvane-diff take a zip, 7z or gz
// archive for a file or a patch: the member that fits, or the one
// ARCHIVE:MEMBER names, never a member's name as a path, and a clear refusal
// with nothing written for an archive that is damaged, encrypted or too large
// unpacked. The archives are made here, with libarchive's writer, or byte by
// byte where a test needs sizes no writer would give.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "harness.h"
#include "vcdiffdraw.h"

#ifdef ORVANE_ARCHIVE_TESTS
#include <archive.h>
#include <archive_entry.h>
#endif

using harness::Scratch;

namespace {

#ifdef ORVANE_ARCHIVE_TESTS

// Sixteen bytes that are all different, so that one misplaced byte shows. Its length is also the
// 16 in the "16 -> 16 bytes" that orvane-show prints.
const std::string game = "ABCDEFGHIJKLMNOP";
// Writes "XY" at offset 1.
const std::string ips = std::string("PATCH\x00\x00\x01\x00\x02XYEOF", 15);
// What ips makes of game: B and C, at offsets 1 and 2, become X and Y, and the length stays 16.
const std::string patched = "AXYDEFGHIJKLMNOP";

// One regular file for archived to store. For "gz" the name does not reach the output, as a raw
// archive has no place for it.
struct Member {
	std::string name, bytes;
};

// The write callback of archive_write_open: user is the std::string given there. Returning n says
// that the whole block was taken; a smaller count would tell libarchive that bytes were left over.
la_ssize_t appended(struct archive *, void *user, const void *buf, size_t n)
{
	static_cast<std::string *>(user)->append(static_cast<const char *>(buf), n);
	return la_ssize_t(n);
}

// format: "zip", "zip-stored", "7z", "gz" (one member), "zip-encrypted".
std::string archived(const std::string &format, const std::vector<Member> &members)
{
	// Settings come before archive_write_open, entries after it. A format that is none of the
	// names above falls through to a plain deflated zip, with no error.
	struct archive *a = archive_write_new();
	if (format == "7z") {
		archive_write_set_format_7zip(a);
	} else if (format == "gz") {
		// The raw format is the bytes of one entry and nothing else, so with the gzip filter the
		// result is a plain .gz. This is why the tests expect the programs to name its content
		// after the archive: a.gz gives "a".
		archive_write_set_format_raw(a);
		archive_write_add_filter_gzip(a);
	} else {
		archive_write_set_format_zip(a);
		// Names flagged as UTF-8, as the test's C locale would not have them.
		archive_write_set_options(a, "zip:hdrcharset=UTF-8");
		if (format == "zip-stored")
			archive_write_set_options(a, "zip:compression=store");
		if (format == "zip-encrypted") {
			archive_write_set_options(a, "zip:encryption=zipcrypt");
			archive_write_set_passphrase(a, "secret");
		}
	}
	// With a callback, libarchive would otherwise pad the last block with zeros to the full block
	// size. The tests that cut bytes off the end would then cut padding and leave the data whole.
	archive_write_set_bytes_in_last_block(a, 1);
	std::string out;
	// The callback holds a pointer to out, so out has to stay in place until the archive is
	// closed.
	EXPECT_EQ(archive_write_open(a, &out, nullptr, appended, nullptr), ARCHIVE_OK)
	        << archive_error_string(a);
	for (const Member &m : members) {
		struct archive_entry *e = archive_entry_new();
		archive_entry_set_pathname_utf8(e, m.name.c_str());
		archive_entry_set_filetype(e, AE_IFREG);
		archive_entry_set_perm(e, 0644);
		// The size has to be known before the header is written; libarchive drops data past it,
		// which the count checked below would show.
		archive_entry_set_size(e, la_int64_t(m.bytes.size()));
		EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
		EXPECT_EQ(archive_write_data(a, m.bytes.data(), m.bytes.size()),
		          la_ssize_t(m.bytes.size()));
		archive_entry_free(e);
	}
	// Closing flushes the filter and writes what comes last, such as a zip's central directory or
	// a gzip trailer. Until then out is not a complete archive.
	EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
	archive_write_free(a);
	return out;
}

// The low n bytes of v, least significant first, as zip stores numbers: le(0x04034b50, 4) is 50 4B
// 03 04, the "PK" signature. Higher bytes are dropped without a word, so a caller must pick n wide
// enough; n may be 8 at most.
std::string le(uint64_t v, int n)
{
	std::string s;
	for (int k = 0; k < n; k++)
		s += char((v >> (8 * k)) & 0xFF);
	return s;
}

// A zip written byte by byte: each member's bytes, or, where hole is set, a
// member of that many bytes that is a hole in a sparse file (stored) or
// that declares so many (deflated, its data an empty final block). Sizes
// and offsets past 4 GiB go in zip64 fields.
struct Big {
	std::string name, bytes;
	// Above 0 it is the unpacked size to declare, and bytes is then left unused.
	uint64_t hole; // 0: the bytes are the member
	// Together with a hole it makes a bomb, two bytes of data under a large declared size. With
	// hole 0 the deflated data is still the empty block, not bytes, so the tests here set it just
	// along with a hole.
	bool deflated;
};

// Lays out local headers and data first, collecting the central directory on the way, then writes
// that directory, the zip64 end record, its locator and the ordinary end record. It returns void
// because ASSERT_TRUE needs that; a failure there ends this function but not the test that called
// it.
void writezip(const std::string &path, const std::vector<Big> &members)
{
	std::ofstream out(path, std::ios::binary);
	std::string central;
	// The offset at which the next local header goes, counted by hand, since a hole is skipped and
	// not written.
	uint64_t at = 0;
	const uint32_t ff = 0xFFFFFFFF;
	for (const Big &m : members) {
		// The length is given because the second byte is a NUL, which would end a plain literal.
		std::string data = m.deflated ? std::string("\x03\x00", 2) : m.bytes;
		// For a stored hole of 4402341478 both sizes are that number; for a deflated one of 100
		// GiB usize is 107374182400 and csize is 2.
		uint64_t usize = m.hole > 0 ? m.hole : m.bytes.size();
		uint64_t csize = m.hole > 0 && !m.deflated ? m.hole : data.size();
		// A member with a hole gets a CRC of 0, not one worked out over its content, so it serves
		// where its size is what counts, not where it is to be unpacked in full.
		uint32_t crc = m.hole > 0 ? 0
		                          : orvane_crc32(0, (const unsigned char *)m.bytes.data(),
		                                         m.bytes.size());
		// In a 32-bit field 0xFFFFFFFF means "see the zip64 field", so a size of just that value
		// has to go there too: hence >= and not >.
		bool wide = usize >= ff || csize >= ff;
		// Field id 1, then 16 bytes of content. The unpacked size comes first here, while the
		// header itself has the packed size first.
		std::string extra = wide ? le(1, 2) + le(16, 2) + le(usize, 8) + le(csize, 8) : "";
		// 45 is version 4.5 of the format, the first with zip64. The lengths of the name and the
		// extra field must match what follows them, or a reader looks for the data in the wrong
		// place.
		std::string local = le(0x04034b50, 4) + le(45, 2) + le(0, 2) +
		                    le(m.deflated ? 8 : 0, 2) + le(0, 2) + le(0x21, 2) +
		                    le(crc, 4) + le(wide ? ff : csize, 4) +
		                    le(wide ? ff : usize, 4) + le(m.name.size(), 2) +
		                    le(extra.size(), 2) + m.name + extra;
		// Moves past the hole the member before may have left. Nothing is written in between, so a
		// file system with sparse files stores next to nothing for it.
		out.seekp(std::streamoff(at));
		out << local;
		if (m.hole == 0 || m.deflated)
			out << data;
		// The offset has its own test, as a small member may lie after a large one. With Game.iso
		// first, hack.ips starts at 30 + 8 + 20 + 4402341478 = 4402341536, so its central entry
		// carries an 8-byte field with that offset and no sizes.
		bool far = at >= ff;
		std::string cextra;
		if (wide || far)
			cextra = le(1, 2) + le((wide ? 16 : 0) + (far ? 8 : 0), 2) +
			         (wide ? le(usize, 8) + le(csize, 8) : "") + (far ? le(at, 8) : "");
		// Repeats the local header's sizes and CRC and adds the offset. It is built here, before
		// at moves on, because at still points to this member's header.
		central += le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(0, 2) +
		           le(m.deflated ? 8 : 0, 2) + le(0, 2) + le(0x21, 2) + le(crc, 4) +
		           le(wide ? ff : csize, 4) + le(wide ? ff : usize, 4) +
		           le(m.name.size(), 2) + le(cextra.size(), 2) + le(0, 2) + le(0, 2) +
		           le(0, 2) + le(0100644 << 16, 4) + le(far ? ff : at, 4) + m.name + cextra;
		// Counts csize whether or not the bytes were written, which is what makes the hole.
		at += local.size() + csize;
	}
	uint64_t cd = at, n = members.size();
	// The zip64 end record gives its own length as 44, the 56 bytes less the signature and the
	// length field. The locator points to it at cd + central.size(). The last record has
	// 0xFFFFFFFF for the directory's size and offset, which sends a reader to the zip64 record
	// even when the archive is small.
	std::string end = central + le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) +
	                  le(0, 4) + le(0, 4) + le(n, 8) + le(n, 8) + le(central.size(), 8) +
	                  le(cd, 8) + le(0x07064b50, 4) + le(0, 4) + le(cd + central.size(), 8) +
	                  le(1, 4) + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(n, 2) + le(n, 2) +
	                  le(ff, 4) + le(ff, 4) + le(0, 2);
	// Needed when the last member is a stored hole: the stream still stands at the end of its
	// header, not at cd.
	out.seekp(std::streamoff(cd));
	out << end;
	// A stream that failed to open, seek or write stays failed, so this one check covers all the
	// steps above.
	ASSERT_TRUE(out.flush());
}

// Whether the programs read archives: a build without libarchive says so of
// any archive, in these words.
bool readsarchives()
{
	// Matches the whole message. Any other trouble, a crash included, counts as reading archives,
	// so that the tests run and fail instead of being skipped.
	Scratch s;
	s.write("probe.zip", archived("zip", {{"p.ips", ips}}));
	harness::Result r = s.show({"probe.zip"});
	if (r.err == "orvane-show: probe.zip: this build of orvane-show cannot read archives: "
	             "unpack it first\n") {
		// A failure here is counted against the test that called, even though that test is then
		// skipped.
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		return false;
	}
	return true;
}

// A macro because GTEST_SKIP returns from the function it stands in: in a helper it would leave
// just the helper, and the test would go on. It belongs first in a test, before files are made.
#define NEEDARCHIVES()                                                                             \
	do {                                                                                       \
		if (!readsarchives())                                                              \
			GTEST_SKIP() << "this build of the programs, or of the tests, takes no "   \
			                "archives";                                                \
	} while (0)

// Letters of two and three bytes in UTF-8. A \x escape runs on over any hex digits after it, so
// the characters that follow here, m and a space, are ones that end it.
const std::string utf8name = "G\xC3\xA4m\xC3\xA9 (\xE6\x97\xA5\xE6\x9C\xAC)";

// Whether the programs have names past ASCII from an archive: not where the
// system has no UTF-8 locale they can read (a static build under an
// emulator for another byte order), which then shows each as "?".
bool utf8names()
{
	// Asks for a member that is not there, as the refusal lists what the archive holds, one
	// "probe.zip:NAME" to a line. The name is readable if its exact bytes are in that list. Call
	// it after NEEDARCHIVES, since a build without archives would give false as well.
	Scratch s;
	s.write("probe.zip", archived("zip", {{utf8name, ips}}));
	harness::Result r = s.show({"probe.zip:x"});
	return r.err.find("probe.zip:" + utf8name + "\n") != std::string::npos;
}

// Each case must end in the same patched bytes, whichever of the two inputs is archived. The
// output's name joins the patch member's base name to the game's extension: Game (T).ips on
// game.sfc gives Game (T).sfc.
TEST(Archive, TakesTheMemberThatFits)
{
	NEEDARCHIVES();
	const bool utf8 = utf8names();
	const std::string bps = deltadraw::ups(game, patched);
	const struct {
		const char *name;
		std::string format;
		std::vector<Member> members;
		std::vector<std::string> args; // the archive is "a.<ext>"
		// The "took" line is expected where the program chose the member. Where the command line
		// named it, as in the last case, nothing is printed.
		std::string output, err;
	} cases[] = {
	        {"zip, deflated: the patch among a readme and a picture",
	         "zip",
	         {{"readme.txt", "PATCH notes"}, {"Game (T).ips", ips}, {"shot.png", "\x89PNG"}},
	         {"game.sfc", "a.zip"},
	         "Game (T).sfc",
	         "orvane-apply: a.zip: took Game (T).ips\n"},
	        {"a readme that begins as a patch does is no patch",
	         "zip",
	         {{"README.TXT", "PATCH notes"}, {"hack.bin", ips}},
	         {"game.sfc", "a.zip"},
	         "hack.sfc",
	         "orvane-apply: a.zip: took hack.bin\n"},
	        {"zip, stored: the game among its readme",
	         "zip-stored",
	         {{"Game (USA).sfc", game}, {"info.nfo", "x"}},
	         {"a.zip", "hack.ips"},
	         "hack.sfc",
	         "orvane-apply: a.zip: took Game (USA).sfc\n"},
	        {"7z: a UPS patch in a folder",
	         "7z",
	         {{"hack/readme.txt", "read me"}, {"hack/Game (T).ups", bps}},
	         {"game.sfc", "a.7z"},
	         "Game (T).sfc",
	         "orvane-apply: a.7z: took hack/Game (T).ups\n"},
	        {"gz: the game, named after the file",
	         "gz",
	         {{"data", game}},
	         {"a.gz", "hack.ips", "-o", "out.sfc"},
	         "out.sfc",
	         "orvane-apply: a.gz: took a\n"},
	        {"a name past ASCII, in UTF-8",
	         "zip",
	         {{utf8name + ".ips", ips}},
	         {"game.sfc", "a.zip"},
	         utf8 ? utf8name + ".sfc" : "_.sfc",
	         "orvane-apply: a.zip: took " + (utf8 ? utf8name + ".ips" : "?") + "\n"},
	        {"the named member, whatever its name says",
	         "zip",
	         {{"notes/odd.bin", ips}, {"x.ips", "not one"}},
	         {"game.sfc", "a.zip:notes/odd.bin", "-o", "out.sfc"},
	         "out.sfc",
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		// Drops what follows a hyphen: "zip-stored" gives "zip". For "7z" find returns npos, and
		// substr then keeps the whole string.
		std::string ext = c.format.substr(0, c.format.find('-'));
		std::string bytes = archived(c.format, c.members);
		s.write("a." + ext, bytes);
		// Both plain files are written for each case, though a case that archives one of them does
		// not use the plain copy.
		s.write("game.sfc", game);
		s.write("hack.ips", ips);
		std::vector<std::string> args = c.args;
		harness::Result r = s.apply(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.read(c.output), patched);
		EXPECT_EQ(s.read("a." + ext), bytes) << "the archive is never changed";
		EXPECT_EQ(s.read("game.sfc"), game);
	}
}

// The patch turns "abc" into "abXc" and, unlike an IPS patch, carries a check of its source, which
// the wrong game further down relies on.
TEST(Archive, TheGameAndTheHackBothArchived)
{
	NEEDARCHIVES();
	Scratch s;
	std::string games = archived("zip", {{"Game (USA).sfc", "abc"}, {"Game (USA).txt", "r"}});
	std::string hack = archived("7z", {{"readme.txt", "Apply to Game (USA)"},
	                                   {"Game (Translated).bps", deltadraw::abXc},
	                                   {"title.png", "\x89PNG"}});
	s.write("Game (USA).zip", games);
	s.write("hack.7z", hack);
	harness::Result r = s.apply({"Game (USA).zip", "hack.7z"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: Game (USA).zip: took Game (USA).sfc\n"
	                 "orvane-apply: hack.7z: took Game (Translated).bps\n");
	// The full listing of the folder, so that a stray file, such as an unpacked member left
	// behind, would fail the test.
	EXPECT_EQ(s.names(), "Game (Translated).sfc Game (USA).zip hack.7z");
	EXPECT_EQ(s.read("Game (Translated).sfc"), "abXc");
	EXPECT_EQ(s.read("Game (USA).zip"), games);
	EXPECT_EQ(s.read("hack.7z"), hack);
	// The wrong game, by the patch's check, is named as the member it is.
	s.write("other.zip", archived("zip", {{"Other.sfc", "abd"}}));
	// "abd" has the 3 bytes the patch asks for, so the CRC32 alone tells it from "abc".
	r = s.apply({"other.zip", "hack.7z:Game (Translated).bps", "-o", "x.sfc"});
	// 1 for a patch that was read and does not fit; the refused output names below give 2.
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(
	        r.err,
	        "orvane-apply: other.zip: took Other.sfc\n"
	        "orvane-apply: hack.7z:Game (Translated).bps: this patch is for a different file: "
	        "it needs the original, unmodified game (3 bytes, CRC32 352441C2); yours is 3 "
	        "bytes, CRC32 " +
	                deltadraw::hex(deltadraw::crc("abd")) +
	                "\norvane-apply: the hack's readme usually names the game it needs, often "
	                "with its size or CRC32: compare those with yours\n");
	EXPECT_FALSE(s.exists("x.sfc"));
	// A patch whose output would be the archive is not written over it.
	r = s.apply({"Game (USA).zip", "hack.7z", "-o", "hack.7z"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	          "orvane-apply: Game (USA).zip: took Game (USA).sfc\n"
	          "orvane-apply: hack.7z: took Game (Translated).bps\n"
	          "orvane-apply: hack.7z is one of the patches: name another output with -o\n");
	// Compares the bytes, as a program that opened its output before refusing would have emptied
	// the archive.
	EXPECT_EQ(s.read("hack.7z"), hack);
	// The same for the other input: an archive given as the game is guarded as the game file
	// itself would be.
	r = s.apply({"Game (USA).zip", "hack.7z", "-o", "Game (USA).zip"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: Game (USA).zip: took Game (USA).sfc\n"
	                 "orvane-apply: hack.7z: took Game (Translated).bps\n"
	                 "orvane-apply: Game (USA).zip is the file to patch, which is never "
	                 "changed: name another output with -o\n");
	EXPECT_EQ(s.read("Game (USA).zip"), games);
}

// An xdelta patch alone reads the file at the offsets its copies need: from
// the member unpacked, as from a file.
TEST(Archive, AnXdeltaPatchAndItsGameArchived)
{
	NEEDARCHIVES();
	Scratch s;
	// The name in the archive is lost, so the game is called "fox", with no extension. The output
	// below is therefore "patch", also without one.
	s.write("fox.gz", archived("gz", {{"data", vcdiffdraw::fox()}}));
	// Two members share a base name and differ in their folder, so the full member path has to
	// decide. The other one holds no patch, and taking it would fail.
	s.write("hack.zip", archived("zip", {{"v1.0/patch.xdelta", "not yet"},
	                                     {"v1.1/patch.xdelta", vcdiffdraw::foxpatch()}}));
	harness::Result r = s.apply({"fox.gz", "hack.zip:v1.1/patch.xdelta"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: fox.gz: took fox\n");
	EXPECT_EQ(s.read("patch"), vcdiffdraw::redfox());
	r = s.show({"hack.zip:v1.1/patch.xdelta", "fox.gz"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "orvane-show: fox.gz: took fox\n");
	// The counts agree with each other: 3 bytes added, 8 from the run and 132 copied make the
	// target's 143. Offsets 0 to 134 are the 135 bytes of the unpacked source.
	EXPECT_EQ(r.out, "format: VCDIFF\n"
	                 "patch: 36 bytes\n"
	                 "compressor: none\n"
	                 "names: none\n"
	                 "armor: none\n"
	                 "windows: 1 (1 with a source segment, 0 with a target segment, 1 with an "
	                 "Adler-32)\n"
	                 "source: 135 bytes read, from offset 0 to 134\n"
	                 "target: 143 bytes\n"
	                 "instructions: 5\n"
	                 "adds: 1, writing 3 bytes\n"
	                 "runs: 1, writing 8 bytes\n"
	                 "source copies: 3, writing 132 bytes\n"
	                 "target copies: 0, writing 0 bytes\n"
	                 "file: 135 bytes: the source, as every window's Adler-32 says\n"
	                 "result: 143 bytes\n");
}

// In one call the first archive is searched and the second has its member named, so just the first
// gives a "took" line.
TEST(Archive, ShowAndDiffTakeMembers)
{
	NEEDARCHIVES();
	Scratch s;
	s.write("hack.zip", archived("zip", {{"readme.txt", "r"}, {"hack.ips", ips}}));
	s.write("games.7z", archived("7z", {{"Game.sfc", game}, {"Hack.sfc", patched}}));
	harness::Result r = s.show({"hack.zip", "games.7z:Game.sfc"});
	EXPECT_EQ(r.status, 0);
	// 58 59 is "XY" in hex, the two bytes that ips writes from offset 1.
	EXPECT_EQ(r.out, "0x000001 literal 2 58 59 (2 changes)\n"
	                 "records: 1 (1 literal, 0 runs)\n"
	                 "writes: 2 bytes, from 0x000001 to 0x000002\n"
	                 "ends: at the end marker\n"
	                 "file: 16 -> 16 bytes, 2 bytes change\n");
	EXPECT_EQ(r.err, "orvane-show: hack.zip: took hack.ips\n");
	r = s.diff({"games.7z:Game.sfc", "games.7z:Hack.sfc", "made.ips"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// The diff of the two members is the very patch that made one from the other: a single literal
	// record, then the end marker.
	EXPECT_EQ(s.read("made.ips"), ips);
	// Neither member looks like a patch or a readme, so either may be the game, and the program
	// refuses to guess. It does so although the second argument names one of them.
	r = s.diff({"games.7z", "games.7z:Hack.sfc", "again.ips"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-diff: games.7z: holds 2 files that may be the game: name one as "
	                 "games.7z:MEMBER\n  games.7z:Game.sfc\n  games.7z:Hack.sfc\n");
	EXPECT_FALSE(s.exists("again.ips"));
}

TEST(Archive, SeveralFitAndOneIsNamed)
{
	NEEDARCHIVES();
	Scratch s;
	// Writes "Z" at offset 0: 5 bytes of magic, 3 of offset, 2 of length, 1 of data and 3 of end
	// marker make 14. Were it taken by mistake, the result would begin with Z and not with AXY.
	const std::string other = std::string("PATCH\x00\x00\x00\x00\x01ZEOF", 14);
	std::string bytes = archived(
	        "zip", {{"readme.txt", "r"}, {"v1.0/patch.ips", other}, {"v1.1/patch.ips", ips}});
	s.write("hack.zip", bytes);
	s.write("game.sfc", game);
	harness::Result r = s.apply({"game.sfc", "hack.zip"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	// Lists the two patches alone. The refusal for an unknown member, below, lists the readme too,
	// as it shows all that the archive holds.
	EXPECT_EQ(r.err, "orvane-apply: hack.zip: holds 2 patches: name one as hack.zip:MEMBER\n"
	                 "  hack.zip:v1.0/patch.ips\n  hack.zip:v1.1/patch.ips\n");
	EXPECT_EQ(s.names(), "game.sfc hack.zip");
	r = s.apply({"game.sfc", "hack.zip:v1.1/patch.ips"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// The output is patch.sfc beside the game: the member's folder v1.1 is dropped and not
	// created.
	EXPECT_EQ(s.names(), "game.sfc hack.zip patch.sfc");
	EXPECT_EQ(s.read("patch.sfc"), patched);
	r = s.apply({"game.sfc", "hack.zip:v2/patch.ips"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: hack.zip: holds no member named v2/patch.ips; it holds:\n"
	                 "  hack.zip:readme.txt\n  hack.zip:v1.0/patch.ips\n"
	                 "  hack.zip:v1.1/patch.ips\n");
}

// Where no member begins as a patch, the one named as one is taken, so that
// the message says what is wrong with it; and where none is, neither.
TEST(Archive, APatchByItsNameAloneIsTakenAndRefused)
{
	NEEDARCHIVES();
	Scratch s;
	s.write("game.sfc", game);
	// The bytes do not begin as any patch does, so the extension alone picks this member, and in
	// capitals at that.
	s.write("hack.zip", archived("zip", {{"readme.txt", "r"}, {"Hack.BPS", "BPX1 cut"}}));
	harness::Result r = s.apply({"game.sfc", "hack.zip"});
	// 1, as a member was taken and found to be no patch; an archive with nothing to take gives 2
	// below.
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: hack.zip: took Hack.BPS\n"
	                 "orvane-apply: hack.zip:Hack.BPS: not an IPS, BPS, UPS or VCDIFF patch\n");
	s.write("none.zip", archived("zip", {{"readme.txt", "r"}, {"game.sfc", game}}));
	r = s.apply({"game.sfc", "none.zip"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: none.zip: holds no IPS, BPS, UPS or VCDIFF patch\n");
	// A member named outright is taken as the game even if it is a readme, so the one complaint
	// left is about the patch.
	r = s.apply({"none.zip:readme.txt", "hack.zip"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "orvane-apply: hack.zip: took Hack.BPS\n"
	                 "orvane-apply: hack.zip:Hack.BPS: not an IPS, BPS, UPS or VCDIFF patch\n");
	s.write("patches.zip", archived("zip", {{"a.ips", ips}, {"b.txt", "r"}}));
	// There is no hack.ips in this folder. The refusal speaks of patches.zip alone, which shows
	// that the game is looked up before the patch.
	r = s.apply({"patches.zip", "hack.ips"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: patches.zip: holds no file that may be the game, only "
	                 "patches and what comes with them: name one as patches.zip:MEMBER\n");
	EXPECT_EQ(s.names(), "game.sfc hack.zip none.zip patches.zip");
}

// A file of that exact name wins over the reading as ARCHIVE:MEMBER.
TEST(Archive, AFileNamedWithAColonIsThatFile)
{
	NEEDARCHIVES();
	Scratch s;
	// A valid patch with no records, which would leave the game as it is. Only the file with the
	// colon in its name can give the patched bytes below.
	s.write("hack.zip", archived("zip", {{"p.ips", std::string("PATCHEOF")}}));
	s.write("hack.zip:p.ips", ips);
	s.write("game.sfc", game);
	harness::Result r = s.apply({"game.sfc", "hack.zip:p.ips", "-o", "out.sfc"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(s.read("out.sfc"), patched);
}

// The output's name is taken from the member's last part alone and goes into the folder the inputs
// are in.
TEST(Archive, AMembersNameIsNeverAPath)
{
	NEEDARCHIVES();
	Scratch s;
	// Two levels deep, so that "../../x.ips", if followed, would land in the scratch folder
	// itself, where the listing below would show it.
	ASSERT_EQ(mkdir(s.path("deep").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(s.path("deep/er").c_str(), 0755), 0);
	// Its folder is not created, so the stat at the end can tell that the program did not create
	// it either.
	const std::string absolute = s.path("elsewhere/abs.ips");
	const struct {
		std::string member, output;
	} cases[] = {
	        {"../../x.ips", "deep/er/x.sfc"},
	        {absolute, "deep/er/abs.sfc"},
	        {"a\x1b]0;t\x07:b.ips", "deep/er/a_]0;t__b.sfc"},
	};
	// The cases share one folder, so each overwrites evil.zip and has to clear its own output.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.member);
		s.write("deep/er/evil.zip", archived("zip", {{c.member, ips}, {"r.txt", "r"}}));
		s.write("deep/er/game.sfc", game);
		harness::Result r = s.apply({"deep/er/game.sfc", "deep/er/evil.zip"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		// The name as the message has it: control bytes are spelled out, so they cannot act on a
		// terminal. In the output's name the same bytes, and the colon, become "_".
		std::string shown;
		for (char ch : c.member)
			if (ch == 0x1b)
				shown += "\\x1B";
			else if (ch == 0x07)
				shown += "\\x07";
			else
				shown += ch;
		EXPECT_EQ(r.err, "orvane-apply: deep/er/evil.zip: took " + shown + "\n");
		EXPECT_EQ(s.read(c.output), patched);
		// 8 is the length of "deep/er/". The listing is in sorted order, and the output's place in
		// it differs by case: abs.sfc comes first, x.sfc last.
		std::vector<std::string> there = {c.output.substr(8), "evil.zip", "game.sfc"};
		std::sort(there.begin(), there.end());
		EXPECT_EQ(Scratch::names(s.path("deep/er")),
		          there[0] + " " + there[1] + " " + there[2]);
		EXPECT_EQ(s.names(), "deep");
		EXPECT_EQ(Scratch::names(s.path("deep")), "er");
		// Without this the next case would find this output in its listing and fail.
		ASSERT_EQ(unlink(s.path(c.output).c_str()), 0);
	}
	struct stat st;
	EXPECT_NE(stat(s.path("elsewhere").c_str(), &st), 0);
}

// Each case must leave just the two inputs, with the archive's bytes as they were, so no partly
// unpacked member or half-made output may remain.
TEST(Archive, DamagedOrEncryptedIsRefusedAndNothingWritten)
{
	NEEDARCHIVES();
	// The bytes after the end marker lengthen the member to 4015 bytes; the other two archives are
	// padded in the same way.
	std::string zip = archived("zip", {{"Game (T).ips", ips + std::string(4000, 'z')}});
	std::string sevenzip = archived("7z", {{"Game (T).ips", ips + std::string(4000, 'z')}});
	std::string gz = archived("gz", {{"data", game + std::string(4000, 'q')}});
	const struct {
		const char *name;
		// A zip has a local header before each member, so the message can name Game (T).ips even
		// with the directory at the end cut off. A 7z keeps its names at the end, so the cut one
		// is refused without a name. The gz loses its 8-byte trailer and the last 4 bytes of
		// compressed data.
		std::string file, bytes, err;
	} cases[] = {
	        {"zip cut short", "hack.zip", zip.substr(0, zip.size() / 2),
	         "orvane-apply: hack.zip: cannot be unpacked, at Game (T).ips (Truncated ZIP "
	         "end-of-file record): damaged or incomplete; download it again\n"},
	        {"7z cut short", "hack.7z", sevenzip.substr(0, sevenzip.size() - 20),
	         "orvane-apply: hack.7z: cannot be unpacked (Damaged 7-Zip archive): damaged "
	         "or incomplete; download it again\n"},
	        {"gz cut short", "hack.gz", gz.substr(0, gz.size() - 12),
	         "orvane-apply: hack.gz: cannot be unpacked (truncated gzip input): damaged or "
	         "incomplete; download it again\n"},
	        {"zip encrypted", "hack.zip", archived("zip-encrypted", {{"Game (T).ips", ips}}),
	         "orvane-apply: hack.zip: Game (T).ips is encrypted, which orvane-apply does not "
	         "unpack: unpack it with the password first\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write(c.file, c.bytes);
		s.write("game.sfc", game);
		harness::Result r = s.apply({"game.sfc", c.file});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.names(), "game.sfc " + c.file);
		EXPECT_EQ(s.read(c.file), c.bytes);
	}
}

// libarchive writes no encrypted 7z: Debian's 7z (p7zip-full) makes them.
TEST(Archive, AnEncrypted7zIsRefusedAndNothingWritten)
{
	NEEDARCHIVES();
	if (access("/usr/bin/7z", X_OK) != 0)
		GTEST_SKIP() << "no /usr/bin/7z (package p7zip-full)";
	// With the data alone encrypted the member's name can still be read and is in the message.
	// With the headers encrypted too there is no name to give, and libarchive's own reason stands
	// in its place.
	const struct {
		const char *name;
		std::vector<std::string> options;
		std::string err;
	} cases[] = {
	        {"its data",
	         {},
	         "orvane-apply: hack.7z: hack.ips is encrypted, which orvane-apply does not "
	         "unpack: "
	         "unpack it with the password first\n"},
	        {"its headers too",
	         {"-mhe=on"},
	         "orvane-apply: hack.7z: encrypted (The archive header is encrypted, but currently "
	         "not supported), which orvane-apply does not unpack: unpack it with the password "
	         "first\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("hack.ips", ips);
		std::vector<std::string> args = {"a", "-psecret"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		args.insert(args.end(), {"hack.7z", "hack.ips"});
		ASSERT_EQ(s.run("/usr/bin/7z", args).status, 0);
		// The plain patch was needed to make the archive. It goes now, so that the listing below
		// holds the two inputs and would show a hack.ips that had been unpacked.
		ASSERT_EQ(unlink(s.path("hack.ips").c_str()), 0);
		std::string bytes = s.read("hack.7z");
		s.write("game.sfc", game);
		harness::Result r = s.apply({"game.sfc", "hack.7z"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.names(), "game.sfc hack.7z");
		EXPECT_EQ(s.read("hack.7z"), bytes);
	}
}

// Three ways of being too large: a stored size past the limit, a declared size with hardly any
// data behind it, and a size that shows just while unpacking.
TEST(Archive, HugeWhenUnpackedIsRefusedAndNothingWritten)
{
	NEEDARCHIVES();
	Scratch s;
	s.write("game.sfc", game);
	s.write("hack.ips", ips);
	// Past 4 GiB, zip64's sizes and offsets: the game image is a hole, and
	// the patch lies after it.
	const uint64_t large = 4402341478; // 4.1 GiB
	// hack.ips lies past 4 GiB, so finding it takes the zip64 offset in the central directory.
	writezip(s.path("big.zip"), {{"Game.iso", "", large, false}, {"hack.ips", ips, 0, false}});
	harness::Result r = s.apply({"game.sfc", "big.zip"});
	// The large member does not stand in the way of the small one: the limit is on what is
	// unpacked, not on the archive.
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: big.zip: took hack.ips\n");
	EXPECT_EQ(s.read("hack.sfc"), patched);
	// The same archive, with the large member now named as the game: 4,402,341,478 is above 4 GiB,
	// 4,294,967,296.
	r = s.apply({"big.zip:Game.iso", "big.zip:hack.ips", "-o", "out.iso"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	          "orvane-apply: big.zip: Game.iso unpacks to 4,402,341,478 bytes, more than "
	          "the 4 GiB that orvane-apply unpacks from an archive (ORVANE_UNPACK_LIMIT): "
	          "unpack it first\n");
	// A bomb: 100 GiB as its header says.
	writezip(s.path("bomb.zip"), {{"Game.sfc", "", uint64_t(100) << 30, true}});
	// The file on disk is 232 bytes, so the refusal can come from nothing but the declared size.
	r = s.show({"hack.ips", "bomb.zip"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-show: bomb.zip: Game.sfc unpacks to 107,374,182,400 bytes, more "
	                 "than the 4 GiB that orvane-show unpacks from an archive "
	                 "(ORVANE_UNPACK_LIMIT): unpack it first\n");
	// And one whose size is known only once unpacked, gzip's, counted as it
	// comes: 64 MiB of zeros, past a limit of 16 MiB.
	std::string member = archived("gz", {{"data", std::string(1 << 20, '\0')}}), bomb;
	for (int k = 0; k < 64; k++)
		bomb += member;
	s.write("bomb.sfc.gz", bomb);
	// The last argument sets the variable for this one run: 16777216 is 16 MiB, a quarter of the
	// content.
	r = s.tool("orvane-apply", {"bomb.sfc.gz", "hack.ips", "-o", "out.sfc"},
	           "ORVANE_UNPACK_LIMIT=16777216");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: bomb.sfc.gz: bomb.sfc unpacks to more than the 16,777,216 "
	                 "bytes that orvane-apply unpacks from an archive (ORVANE_UNPACK_LIMIT): "
	                 "unpack it first\n");
	// out.sfc is missing from the list, so what was unpacked before the limit was reached did not
	// end up as an output.
	EXPECT_EQ(s.names(), "big.zip bomb.sfc.gz bomb.zip game.sfc hack.ips hack.sfc");
	// Without the limit, the 64 MiB are the file.
	r = s.tool("orvane-apply", {"bomb.sfc.gz", "hack.ips", "-o", "out.sfc"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: bomb.sfc.gz: took bomb.sfc\n");
	std::string want(64 << 20, '\0');
	want[1] = 'X', want[2] = 'Y';
	// Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of 64 MiB on a
	// failure.
	EXPECT_TRUE(s.read("out.sfc") == want);
}

#endif

// Stands outside the #ifdef so that the suite has a test in either build. It runs in full just
// where the tests have libarchive and the programs do not.
TEST(Archive, ABuildWithoutArchivesSaysSo)
{
#ifdef ORVANE_ARCHIVE_TESTS
	if (readsarchives())
		GTEST_SKIP() << "this build of the programs reads archives";
	Scratch s;
	s.write("hack.zip", archived("zip", {{"p.ips", ips}}));
	s.write("game.sfc", game);
	// orvane-show is left out because readsarchives has checked its words already. The three
	// arguments suit both tools, as the first one is an input to each and is refused.
	for (const char *tool : {"orvane-apply", "orvane-diff"}) {
		harness::Result r = s.tool(tool, {"hack.zip:p.ips", "game.sfc", "x.ips"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(tool) + ": hack.zip: this build of " + tool +
		                         " cannot read archives: unpack it first\n");
	}
	EXPECT_EQ(s.names(), "game.sfc hack.zip");
#else
	// Without libarchive the tests have no writer, so they cannot make the archive to be refused.
	GTEST_SKIP() << "the tests are built without libarchive";
#endif
}

} // namespace

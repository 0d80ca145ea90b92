// End-to-end: orvane-show lists a patch as orvane reads it, and its dry run
// predicts what orvane would do to a file without changing the file.
#include <cstdio>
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
using deltadraw::crc;
using deltadraw::hex;
using deltadraw::of;
using deltadraw::text;
using deltamodel::bytes;
using harness::Patch;
using harness::Scratch;

namespace {

TEST(ShowList, OneLinePerRecordThenHowTheRunEnds)
{
	const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
	const struct {
		const char *name;
		std::string patch;
		int status;
		std::string out;
	} cases[] = {
	        {"no records", Patch().end().bytes(), 0,
	         "records: 0 (0 literals, 0 runs)\nwrites: nothing\nends: at the end marker\n"},
	        {"literal, run, long literal, bytes after the end",
	         Patch().literal(0, "Howdy")
	                 .run(2, 3, '*')
	                 .literal(0x10, twenty)
	                 .end()
	                 .raw("xyz")
	                 .bytes(),
	         0,
	         "0x000000 literal 5 48 6F 77 64 79\n"
	         "0x000002 run 3 0x2A\n"
	         "0x000010 literal 20 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ...\n"
	         "records: 3 (2 literals, 1 run)\n"
	         "writes: 25 bytes, from 0x000000 to 0x000023\n"
	         "ends: at the end marker, 3 bytes after it ignored\n"
	         "overlaps: 1\n"},
	        {"sixteen bytes and no end marker",
	         Patch().literal(0xABCDEF, twenty.substr(0, 16)).bytes(), 0,
	         "0xABCDEF literal 16 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 16 bytes, from 0xABCDEF to 0xABCDFE\n"
	         "ends: without an end marker\n"},
	        {"a run of nothing, the highest byte",
	         Patch().run(5, 0, 1).run(0xFFFFFF, 65535, 0).end().bytes(), 0,
	         "0x000005 run 0 0x01\n0xFFFFFF run 65535 0x00\n"
	         "records: 2 (0 literals, 2 runs)\n"
	         "writes: 65535 bytes, from 0xFFFFFF to 0x100FFFD\n"
	         "ends: at the end marker\n"},
	        {"truncated in the second record",
	         Patch().literal(1, "a").raw(std::string("\0\0\2\0", 4)).bytes(), 1,
	         "0x000001 literal 1 61\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x000001 to 0x000001\n"
	         "ends: truncated inside record 2\n"},
	        {"refused second record",
	         Patch().literal(1, "a").raw(std::string("\0\0\0\xC3\x51", 5)).bytes(), 1,
	         "0x000001 literal 1 61\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x000001 to 0x000001\n"
	         "ends: record 2 refused (a literal of 50001 bytes, more than 50000)\n"},
	        {"the end marker's offset ends the patch",
	         Patch().literal(0, "a").raw("EOF").literal(1, "b").bytes(), 0,
	         "0x000000 literal 1 61\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x000000 to 0x000000\n"
	         "ends: at the end marker, 6 bytes after it ignored\n"},
	        {"two bytes written, one byte after the end marker",
	         Patch().literal(0, "ab").literal(1, "b").end().raw("x").bytes(), 0,
	         "0x000000 literal 2 61 62\n"
	         "0x000001 literal 1 62\n"
	         "records: 2 (2 literals, 0 runs)\n"
	         "writes: 2 bytes, from 0x000000 to 0x000001\n"
	         "ends: at the end marker, 1 byte after it ignored\n"
	         "overlaps: 1\n"},
	        {"one run, two bytes after the end marker",
	         Patch().run(3, 1, 'z').end().raw("xy").bytes(), 0,
	         "0x000003 run 1 0x7A\n"
	         "records: 1 (0 literals, 1 run)\n"
	         "writes: 1 byte, from 0x000003 to 0x000003\n"
	         "ends: at the end marker, 2 bytes after it ignored\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.ips", c.patch);
		auto r = s.show({"p.ips"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
}

// Bytes of no format are said to be no patch, naming the formats tried,
// by orvane-show as by orvane-apply, and nothing is listed or written.
TEST(ShowList, NoPatchAtAllIsSaidSoAsOrvaneApplySaysIt)
{
	const struct {
		const char *name;
		std::string patch;
	} cases[] = {
	        {"empty", ""},
	        {"a cut header", "PAT"},
	        {"a header off by one letter", "PATCX"},
	        {"text", "Hack v1.1 readme\n"},
	        {"VCDIFF's magic cut", "\xD6\xC3"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.bin", "Hello");
		s.write("p.bin", c.patch);
		auto shown = s.show({"p.bin", "f.bin"});
		EXPECT_EQ(shown.status, 1);
		EXPECT_EQ(shown.out, "");
		EXPECT_EQ(shown.err, "orvane-show: p.bin: not an IPS, BPS, UPS or VCDIFF patch\n");
		auto applied = s.apply({"-o", "out.bin", "f.bin", "p.bin"});
		EXPECT_EQ(applied.status, 1);
		EXPECT_EQ(applied.out, "");
		EXPECT_EQ(applied.err,
		          "orvane-apply: p.bin: not an IPS, BPS, UPS or VCDIFF patch\n");
		EXPECT_FALSE(s.exists("out.bin"));
	}
}

// As "orvane-show p.ips | head -3": the reader is gone before the listing
// ends. Linux ends the program by SIGPIPE; where a write reports the closed
// pipe instead (Windows), it ends quietly with the status a shell shows for
// that.
TEST(ShowList, AClosedPipeEndsItQuietly)
{
	Patch p;
	for (uint32_t i = 0; i < 20000; i++)
		p.literal(i * 4, "abc");
	Scratch s;
	s.write("p.ips", p.end().bytes());
	auto r = s.tool("orvane-show", {"p.ips"},
	                "mkfifo .pipe && { true < .pipe & } && exec > .pipe &&");
	EXPECT_EQ(r.status, 128 + 13);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

TEST(ShowDryRun, SaysWhatWouldChangeAndLeavesTheFileAlone)
{
	const std::string hello = "Hello, world!\n";
	const std::string header(1536, 'h');
	const struct {
		const char *name;
		std::string file, patch, out;
	} cases[] = {
	        {"changes and a gap", hello,
	         Patch().literal(0, "Howdy").run(2, 3, '*').literal(0x10, "XY").end().bytes(),
	         "0x000000 literal 5 48 6F 77 64 79 (4 changes)\n"
	         "0x000002 run 3 0x2A (3 changes)\n"
	         "0x000010 literal 2 58 59 (2 changes)\n"
	         "records: 3 (2 literals, 1 run)\n"
	         "writes: 7 bytes, from 0x000000 to 0x000011\n"
	         "ends: at the end marker\n"
	         "overlaps: 1\n"
	         "file: 14 -> 18 bytes, 8 bytes change\n"
	         "gap: record 3 starts at 0x000010, past the file's end at 0x00000E; the system "
	         "fills the gap (zeros on most systems): the patch may be for another file\n"},
	        {"already applied", hello, Patch().literal(0, "Hello").end().bytes(),
	         "0x000000 literal 5 48 65 6C 6C 6F (0 changes)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 5 bytes, from 0x000000 to 0x000004\n"
	         "ends: at the end marker\n"
	         "file: 14 -> 14 bytes, 0 bytes change\n"
	         "note: the patch changes nothing in t.bin: it may have been applied already\n"},
	        {"a copier header, two gaps", header,
	         Patch().literal(1600, "a").literal(1700, "b").end().bytes(),
	         "0x000640 literal 1 61 (1 change)\n"
	         "0x0006A4 literal 1 62 (1 change)\n"
	         "records: 2 (2 literals, 0 runs)\n"
	         "writes: 2 bytes, from 0x000640 to 0x0006A4\n"
	         "ends: at the end marker\n"
	         "file: 1536 -> 1701 bytes, 165 bytes change\n"
	         "gap: record 1 starts at 0x000640, past the file's end at 0x000600, and 1 more "
	         "record starts past its end; the system fills the gap (zeros on most systems): "
	         "the patch may be for another file\n"
	         "note: t.bin is 512 bytes more than a multiple of 1024: it may begin with a "
	         "512-byte copier header; orvane-shift converts a patch between the two forms\n"},
	        {"nothing on nothing", "", Patch().end().bytes(),
	         "records: 0 (0 literals, 0 runs)\n"
	         "writes: nothing\n"
	         "ends: at the end marker\n"
	         "file: 0 -> 0 bytes, 0 bytes change\n"
	         "note: the patch changes nothing in t.bin: it may have been applied already\n"},
	        {"one byte onto nothing", "", Patch().literal(0, "a").end().bytes(),
	         "0x000000 literal 1 61 (1 change)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x000000 to 0x000000\n"
	         "ends: at the end marker\n"
	         "file: 0 -> 1 byte, 1 byte changes\n"},
	        {"one byte over one", "x", Patch().literal(0, "a").end().bytes(),
	         "0x000000 literal 1 61 (1 change)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x000000 to 0x000000\n"
	         "ends: at the end marker\n"
	         "file: 1 -> 1 byte, 1 byte changes\n"},
	        {"two bytes, one past the end", "x", Patch().literal(0, "ab").end().bytes(),
	         "0x000000 literal 2 61 62 (2 changes)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 2 bytes, from 0x000000 to 0x000001\n"
	         "ends: at the end marker\n"
	         "file: 1 -> 2 bytes, 2 bytes change\n"},
	        {"three gaps", "x",
	         Patch().run(2, 1, 'a').run(4, 1, 'b').run(6, 1, 'c').end().bytes(),
	         "0x000002 run 1 0x61 (1 change)\n"
	         "0x000004 run 1 0x62 (1 change)\n"
	         "0x000006 run 1 0x63 (1 change)\n"
	         "records: 3 (0 literals, 3 runs)\n"
	         "writes: 3 bytes, from 0x000002 to 0x000006\n"
	         "ends: at the end marker\n"
	         "file: 1 -> 7 bytes, 6 bytes change\n"
	         "gap: record 1 starts at 0x000002, past the file's end at 0x000001, and 2 more "
	         "records start past its end; the system fills the gap (zeros on most systems): "
	         "the patch may be for another file\n"},
	        {"cut inside the first record: no note, it would not apply whole", hello,
	         std::string("PATCH\0\0\0\0\5Ho", 12),
	         "records: 0 (0 literals, 0 runs)\n"
	         "writes: nothing\n"
	         "ends: truncated inside record 1\n"
	         "file: 14 -> 14 bytes, 0 bytes change\n"},
	        {"cut after a record that changes nothing", hello,
	         Patch().literal(0, "Hello").raw(std::string("\0\0", 2)).bytes(),
	         "0x000000 literal 5 48 65 6C 6C 6F (0 changes)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 5 bytes, from 0x000000 to 0x000004\n"
	         "ends: truncated inside record 2\n"
	         "file: 14 -> 14 bytes, 0 bytes change\n"},
	        {"refused after a record", hello,
	         Patch().literal(13, "?").raw(std::string("\0\0\0\xFF\xFF", 5)).bytes(),
	         "0x00000D literal 1 3F (1 change)\n"
	         "records: 1 (1 literal, 0 runs)\n"
	         "writes: 1 byte, from 0x00000D to 0x00000D\n"
	         "ends: record 2 refused (a literal of 65535 bytes, more than 50000)\n"
	         "file: 14 -> 14 bytes, 1 byte changes\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", c.file);
		s.write("p.ips", c.patch);
		auto r = s.show({"p.ips", "t.bin"});
		EXPECT_EQ(r.status, model::apply(c.file, c.patch, "p.ips").status == 0 ? 0 : 1);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("t.bin"), c.file);
	}
}

// The listing's line of a record, up to its count of changes.
std::string listed(const std::string &patch, const ips::Record &r)
{
	char part[32];
	snprintf(part, sizeof part, "0x%06X %s %u", r.offset, r.run ? "run" : "literal", r.length);
	std::string line = part;
	if (r.run) {
		snprintf(part, sizeof part, " 0x%02X", r.value);
		line += part;
	}
	for (uint32_t i = 0; !r.run && i < r.length && i < 16; i++) {
		snprintf(part, sizeof part, " %02X", static_cast<uint8_t>(patch[r.data + i]));
		line += part;
	}
	if (!r.run && r.length > 16)
		line += " ...";
	return line + " (";
}

// The summary's line on how the run ends; after the end marker, only as far
// as the count of bytes after it.
std::string endsline(const ips::Parsed &p)
{
	std::string k = std::to_string(p.records.size() + 1);
	switch (p.end) {
	case ips::End::marker:
		return p.after == 0
		               ? "ends: at the end marker\n"
		               : "ends: at the end marker, " + std::to_string(p.after) + " byte";
	case ips::End::none:
		return "ends: without an end marker\n";
	case ips::End::truncated:
		return "ends: truncated inside record " + k + "\n";
	case ips::End::refused:
		return "ends: record " + k + " refused (a literal of " + std::to_string(p.refused) +
		       " bytes, more than 50000)\n";
	default:
		return "ends: not an IPS, BPS, UPS or VCDIFF patch\n";
	}
}

// Random files and patches (generator.h): the listing reads the patch as
// orvane does, and the dry run's sizes, counts of changed bytes (each
// record's and the whole) and status agree with what orvane would do (by
// the independent model).
TEST(ShowDryRun, AgreesWithApplyingOnRandomPatches)
{
	Scratch s;
	for (uint32_t i = 0; i < 300; i++) {
		generator::Case g = generator::draw(1000000 + i);
		const std::string &file = g.target, &patch = g.patch;
		SCOPED_TRACE("seed " + std::to_string(1000000 + i) + ": " + g.description);
		s.write("t.bin", file);
		s.write("p.ips", patch);
		auto want = model::apply(file, patch, "p.ips");
		size_t change = want.target.size() - file.size();
		for (size_t k = 0; k < file.size(); k++)
			change += want.target[k] != file[k];
		auto r = s.show({"p.ips", "t.bin"});
		EXPECT_EQ(r.status, want.status == 0 ? 0 : 1) << r.out << r.err;
		ips::Parsed parsed = ips::parse(patch);
		if (parsed.end == ips::End::notips) { // cut inside "PATCH": no patch at all
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err,
			          "orvane-show: p.ips: not an IPS, BPS, UPS or VCDIFF patch\n");
			continue;
		}
		std::string line = "file: " + std::to_string(file.size()) + " -> " +
		                   std::to_string(want.target.size()) +
		                   (want.target.size() == 1 ? " byte, " : " bytes, ") +
		                   std::to_string(change) +
		                   (change == 1 ? " byte changes\n" : " bytes change\n");
		EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
		std::istringstream lines(r.out);
		std::string got, now = file; // the file as the records so far left it
		for (const auto &rec : parsed.records) {
			std::string head = listed(patch, rec);
			std::getline(lines, got);
			EXPECT_EQ(got.substr(0, head.size()), head);
			size_t changes = 0, end = size_t(rec.offset) + rec.length;
			for (size_t at = rec.offset; at < end; at++) {
				char b = rec.run ? static_cast<char>(rec.value)
				                 : patch[rec.data + at - rec.offset];
				changes += at >= now.size() || now[at] != b;
			}
			if (rec.length > 0 && now.size() < end) // an empty record writes nothing
				now.resize(end, '\0');
			for (size_t at = rec.offset; at < end; at++)
				now[at] = rec.run ? static_cast<char>(rec.value)
				                  : patch[rec.data + at - rec.offset];
			EXPECT_EQ(got.substr(head.size()),
			          std::to_string(changes) +
			                  (changes == 1 ? " change)" : " changes)"));
		}
		std::getline(lines, got);
		EXPECT_EQ(got.substr(0, 9), "records: ");
		EXPECT_NE(r.out.find("\n" + endsline(parsed)), std::string::npos) << r.out;
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(ShowUsage, ErrorsAndOptions)
{
	const std::string usage =
	        "usage: orvane-show patch [file] | [--expect=HASH] [--dat=DAT] file\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;
	} cases[] = {
	        {{}, 2, "", usage},
	        {{"p.ips", "t.bin", "extra"}, 2, "", usage},
	        {{"-v", "p.ips"}, 2, "", usage},
	        {{"none.ips"}, 2, "", "orvane-show: none.ips: No such file or directory\n"},
	        {{"p.ips", "none.bin"},
	         2,
	         "",
	         "orvane-show: none.bin: No such file or directory\n"},
	        {{"--version"}, 0, std::string("orvane-show ") + ORVANE_VERSION + "\n", ""},
	        {{"--help"},
	         0,
	         usage +
	                 "Lists the records of an IPS patch and how orvane would end on it; with a "
	                 "file, tries the patch on it without changing it. Shows a BPS, UPS or "
	                 "VCDIFF "
	                 "patch's sizes, checksums and actions; with a file, says whether "
	                 "orvane-apply would apply the patch to it. A file alone that is no patch, "
	                 "or one given with --expect or --dat, is shown by its size, CRC32, MD5, "
	                 "SHA-1 and SHA-256.\n"
	                 "Options:\n"
	                 "  --expect=HASH  with a file alone: refuse it unless its CRC32, MD5, "
	                 "SHA-1 or SHA-256 is HASH\n"
	                 "  --dat=DAT      with a file alone: name its dump from DAT, a Logiqx XML "
	                 "file\n"
	                 "  -h, --help     print this text\n"
	                 "  --version      print the version\n"
	                 "  --             end the options (for a file whose name begins with "
	                 "-)\n" +
	                 harness::manualline("orvane-show"),
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
		Scratch s;
		s.write("p.ips", Patch().end().bytes());
		s.write("t.bin", "t");
		auto r = s.show(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
	}
}

const std::string abXcshown = "format: BPS\n"
                              "patch: 24 bytes, CRC32 892FC40D, as it says\n"
                              "source: 3 bytes, CRC32 352441C2\n"
                              "target: 4 bytes, CRC32 4F54B78A\n"
                              "metadata: none\n"
                              "actions: 3\n"
                              "source reads: 1, writing 2 bytes\n"
                              "target reads: 1, writing 1 byte\n"
                              "source copies: 1, writing 1 byte\n"
                              "target copies: 0, writing 0 bytes\n";
const std::string abdshown = "format: UPS\n"
                             "patch: 21 bytes, CRC32 46FE1705, as it says\n"
                             "input: 3 bytes, CRC32 352441C2\n"
                             "output: 3 bytes, CRC32 AB40D461\n"
                             "hunks: 1, changing 1 byte\n";

// The worked example with metadata, as orvane-show lists it up to that line.
std::string withmetadata(const std::string &metadata)
{
	return text(deltamodel::bps(3, 4, of(metadata), abXcactions, crc("abc"), crc("abXc")));
}

TEST(ShowDelta, TheHeaderTheChecksumsAndWhatItDoes)
{
	const std::string invalidbps =
	        deltadraw::bps(3, 2, {{deltamodel::sourceread, 3, 0, {}}}, crc("abc"), 0);
	const struct {
		const char *name;
		std::string patch;
		int status;
		std::string out;
	} cases[] = {
	        {"BPS", abXc, 0, abXcshown},
	        {"UPS", abd, 0, abdshown},
	        {"BPS: damaged", deltadraw::damaged(abXc, 9), 1,
	         "format: BPS\npatch: 24 bytes, CRC32 " + actualcrc(deltadraw::damaged(abXc, 9)) +
	                 ", but it says 892FC40D: damaged\n" +
	                 abXcshown.substr(abXcshown.find("source:"))},
	        {"BPS: invalid", invalidbps, 1,
	         "format: BPS\npatch: 20 bytes, CRC32 " + actualcrc(invalidbps) +
	                 ", as it says\nsource: 3 bytes, CRC32 352441C2\ntarget: 2 bytes, CRC32 "
	                 "00000000\nmetadata: none\ninvalid: action 1 (source read) writes past "
	                 "the "
	                 "target's 2 bytes\n"},
	        {"BPS: too short", std::string(abXc).erase(4, 6), 1,
	         "format: BPS\npatch: 18 bytes\ninvalid: 18 bytes, less than the 19 of the "
	         "smallest "
	         "BPS patch\n"},
	        {"UPS: a hunk with no ending 0",
	         text(deltamodel::withfooter(of(std::string("UPS1\x83\x83\x80\x01", 8)), crc("abc"),
	                                     0)),
	         1,
	         "format: UPS\npatch: 20 bytes, CRC32 " +
	                 actualcrc(text(deltamodel::withfooter(
	                         of(std::string("UPS1\x83\x83\x80\x01", 8)), crc("abc"), 0))) +
	                 ", as it says\ninput: 3 bytes, CRC32 352441C2\noutput: 3 bytes, CRC32 "
	                 "00000000\ninvalid: hunk 1 has no ending 0 before the footer\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.bps", c.patch);
		auto r = s.show({"p.bps"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
}

// As text when it is UTF-8; escaped, and said to be, when it holds controls
// that could change a terminal's state or reorder its line.
TEST(ShowDelta, MetadataAsTextWhenItIsText)
{
	const std::string escapedtext = "text with control characters, shown escaped";
	const struct {
		const char *name;
		std::string metadata, shown;
	} cases[] = {
	        {"one line", "by Ana", "metadata: 6 bytes\n  by Ana\n"},
	        {"lines of any end, the last dropped",
	         "<patch>\r\n\t<title>Épée ⚔ 日本</title>\n\n</patch>\r\n",
	         "metadata: 54 bytes\n  <patch>\n  \t<title>Épée ⚔ 日本</title>\n  \n  </patch>\n"},
	        {"a lone CR", "a\rb", "metadata: 3 bytes\n  a\n  b\n"},
	        {"the last code point", "\xF4\x8F\xBF\xBF",
	         "metadata: 4 bytes\n  \xF4\x8F\xBF\xBF\n"},
	        {"only line ends", "\n", "metadata: 1 byte\n"},
	        {"not UTF-8", "\xFF\xFE", "metadata: 2 bytes, not UTF-8 text\n"},
	        {"a backslash, plain", "C:\\hacks\\", "metadata: 9 bytes\n  C:\\hacks\\\n"},
	        {"an escape", "\x1B[2J", "metadata: 4 bytes, " + escapedtext + "\n  \\x1B[2J\n"},
	        {"a C1 control",
	         "a\xC2\x9B"
	         "2J",
	         "metadata: 5 bytes, " + escapedtext + "\n  a\\u009B2J\n"},
	        {"a zero byte", std::string("a\0b", 3),
	         "metadata: 3 bytes, " + escapedtext + "\n  a\\x00b\n"},
	        {"a right-to-left override",
	         "by \xE2\x80\xAE"
	         "anA",
	         "metadata: 9 bytes, " + escapedtext + "\n  by \\u202EanA\n"},
	        {"each bidirectional control and line separator",
	         "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\xA8"
	         "\xE2\x80\xA9",
	         "metadata: 23 bytes, " + escapedtext +
	                 "\n  \\u061C\\u200E\\u200F\\u202A\\u2066\\u2069\\u2028\\u2029\n"},
	        {"lines, tabs, quotes and backslashes around an escape",
	         "Ana's \\ hack\r\n\tv1\x1B[0m\n",
	         "metadata: 22 bytes, " + escapedtext + "\n  Ana's \\\\ hack\n  \tv1\\x1B[0m\n"},
	        {"an overlong form", "\xC0\xAF", "metadata: 2 bytes, not UTF-8 text\n"},
	        {"a surrogate", "\xED\xA0\x80", "metadata: 3 bytes, not UTF-8 text\n"},
	        {"past U+10FFFF", "\xF4\x90\x80\x80", "metadata: 4 bytes, not UTF-8 text\n"},
	        {"cut short", "ab\xE6\x97", "metadata: 4 bytes, not UTF-8 text\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.bps", withmetadata(c.metadata));
		auto r = s.show({"p.bps"});
		EXPECT_EQ(r.status, 0);
		size_t from = r.out.find("metadata: "), to = r.out.find("actions: ");
		ASSERT_NE(to, std::string::npos) << r.out;
		EXPECT_EQ(r.out.substr(from, to - from), c.shown);
	}
}

// Which file it is, and the status orvane-apply's would say.
TEST(ShowDelta, WhichFileItIsAndWhetherOrvaneApplyWouldApplyThePatch)
{
	const std::string headered = harness::pattern(512, 77) + "abc";
	const std::string wrongresult = deltadraw::bps(3, 4, abXcactions, crc("abc"), 0x12345678);
	const std::string shortofsize =
	        deltadraw::bps(3, 4, {{deltamodel::sourceread, 3, 0, {}}}, crc("abc"), 0);
	const std::string huge = deltadraw::upsheader(3, uint64_t(1) << 60, crc("abc"), 0);
	const std::string notsource =
	        "not the original, unmodified game this patch is for (the source above)";
	const struct {
		const char *name;
		std::string patch, file;
		int status;
		std::string out; // after the patch's lines
	} cases[] = {
	        {"BPS: the source", abXc, "abc", 0,
	         "file: 3 bytes, CRC32 352441C2: the source\n"
	         "result: 4 bytes, CRC32 4F54B78A, as the patch says\n"},
	        {"UPS: the input", abd, "abc", 0,
	         "file: 3 bytes, CRC32 352441C2: the input\n"
	         "result: 3 bytes, CRC32 AB40D461, as the patch says\n"},
	        {"UPS: the output", abd, "abd", 0,
	         "file: 3 bytes, CRC32 AB40D461: the output, so the patch gives back the input\n"
	         "result: 3 bytes, CRC32 352441C2, as the patch says\n"},
	        {"BPS: another file", abXc, "abd", 1,
	         "file: 3 bytes, CRC32 " + hex(crc("abd")) + ": " + notsource + "\n"},
	        {"BPS: with a copier's header", abXc, headered, 1,
	         "file: 515 bytes, CRC32 " + hex(crc(headered)) + ": " + notsource +
	                 "\nnote: without its first 512 bytes (a copier's header) "
	                 "it would be right; orvane-apply --drop-header drops them\n"},
	        {"UPS: neither", abd, "", 1,
	         "file: 0 bytes, CRC32 00000000: neither the original, unmodified game this patch "
	         "is for (the input above) nor the patched one (the output above)\n"},
	        {"BPS: the result's CRC32", wrongresult, "abc", 1,
	         "file: 3 bytes, CRC32 352441C2: the source\n"
	         "result: 4 bytes, CRC32 4F54B78A, but the patch says 12345678\n"},
	        {"BPS: damaged", deltadraw::damaged(abXc, 9), "abc", 1,
	         "file: 3 bytes, CRC32 352441C2: not checked, as the patch is damaged\n"},
	        {"BPS: invalid", shortofsize, "abc", 1,
	         "file: 3 bytes, CRC32 352441C2: the source\n"},
	        {"UPS: a result past memory", huge, "abc", 1,
	         "file: 3 bytes, CRC32 352441C2: the input\n"
	         "result: 1152921504606846976 bytes, more than memory can hold\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("p.bps", c.patch);
		s.write("f.sfc", c.file);
		std::string listed = s.show({"p.bps"}).out;
		auto r = s.show({"p.bps", "f.sfc"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, listed + c.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("f.sfc"), c.file);
		EXPECT_EQ(s.apply({"-o", "out.sfc", "f.sfc", "p.bps"}).status == 0, c.status == 0);
	}
}

// Random patches, now and then damaged or given another file: the counts are
// the model's, and the status orvane-apply's.
TEST(ShowDelta, AgreesWithTheModelAndOrvaneApplyOnRandomPatches)
{
	Scratch s;
	for (uint32_t seed = 1; seed <= 120; seed++) {
		deltadraw::Case c = seed % 2 ? deltadraw::bps(seed) : deltadraw::ups(seed);
		SCOPED_TRACE(c.description);
		bytes file = seed % 3 == 0 ? c.target : c.source;
		if (seed % 5 == 0 && !file.empty())
			file[seed % file.size()] ^= 1;
		if (seed % 7 == 0)
			c.patch[seed % (c.patch.size() - 4)] ^= 2;
		s.write("p.bps", text(c.patch));
		s.write("f.bin", text(file));
		deltamodel::outcome counted = deltamodel::survey(c.patch);
		const deltamodel::figures &f = counted.counted;
		auto r = s.show({"p.bps", "f.bin"});
		auto a = s.apply({"-o", "out.bin", "f.bin", "p.bps"});
		EXPECT_EQ(r.status, a.status == 0 ? 0 : 1) << r.out << a.err;
		EXPECT_EQ(r.err, "");
		if (counted.status != deltamodel::ok) {
			EXPECT_NE(r.out.find("\ninvalid: "), std::string::npos) << r.out;
		} else if (c.patch[0] == 'B') {
			static const char *const kinds[] = {"source reads", "target reads",
			                                    "source copies", "target copies"};
			for (int k = 0; k < 4; k++) {
				std::string line = std::string("\n") + kinds[k] + ": " +
				                   std::to_string(f.actions[k]) + ", writing " +
				                   std::to_string(f.bytes[k]) + " byte";
				EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n"
				                                               << r.out;
			}
		} else {
			std::string line = "\nhunks: " + std::to_string(f.hunks) + ", changing " +
			                   std::to_string(f.changed) + " byte";
			EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
		}
		std::remove(s.path("out.bin").c_str());
		if (testing::Test::HasFailure())
			break;
	}
}

} // namespace

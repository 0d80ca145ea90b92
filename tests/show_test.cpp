// End-to-end: orvane-show lists a patch as orvane reads it, and its dry run
// predicts what orvane would do to a file without changing the file.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "generator.h"
#include "harness.h"
#include "model.h"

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
	        {"not an IPS patch", "PATCX", 1,
	         "records: 0 (0 literals, 0 runs)\nwrites: nothing\nends: not an IPS patch\n"},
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
		return "ends: not an IPS patch\n";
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
		std::string line = "file: " + std::to_string(file.size()) + " -> " +
		                   std::to_string(want.target.size()) +
		                   (want.target.size() == 1 ? " byte, " : " bytes, ") +
		                   std::to_string(change) +
		                   (change == 1 ? " byte changes\n" : " bytes change\n");
		EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
		ips::Parsed parsed = ips::parse(patch);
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
	const std::string usage = "usage: orvane-show patch.ips [file]\n";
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
	         usage + "Lists the records of an IPS patch and how orvane would end on it; with a "
	                 "file, tries the patch on it without changing it.\n"
	                 "Options: -h or --help, this text; --version; -- ends the options.\n",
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

} // namespace

// End-to-end: a file's identity (size, CRC32, MD5, SHA-1, SHA-256, and the
// same without a copier's or an iNES header) in orvane-show and
// orvane-apply --verbose, --expect, and dump names from a DAT.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "harness.h"
#include "vcdiffdraw.h"

using harness::Patch;
using harness::Scratch;

namespace {

struct Sums {
	std::string crc32, md5, sha1, sha256;
};

std::string crc32hex(const std::string &bytes)
{
	char hex[9];
	snprintf(hex, sizeof hex, "%08x",
	         static_cast<unsigned>(orvane_crc32(
	                 0, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())));
	return hex;
}

// MD5, SHA-1 and SHA-256 as Debian's coreutils print them; CRC32 as the
// library computes it.
Sums sums(const Scratch &s, const std::string &bytes)
{
	s.write(".sums", bytes);
	Sums r{crc32hex(bytes), "", "", ""};
	std::string *out[] = {&r.md5, &r.sha1, &r.sha256};
	const char *tools[] = {"md5sum", "sha1sum", "sha256sum"};
	for (int k = 0; k < 3; k++) {
		auto got = s.run(std::string("/usr/bin/") + tools[k], {".sums"});
		EXPECT_EQ(got.status, 0) << got.err;
		*out[k] = got.out.substr(0, got.out.find(' '));
	}
	return r;
}

std::string block(const std::string &prefix, size_t size, const Sums &h)
{
	return prefix + "size: " + std::to_string(size) + (size == 1 ? " byte\n" : " bytes\n") +
	       prefix + "crc32: " + h.crc32 + "\n" + prefix + "md5: " + h.md5 + "\n" + prefix +
	       "sha1: " + h.sha1 + "\n" + prefix + "sha256: " + h.sha256 + "\n";
}

// What orvane-show FILE prints, from coreutils' sums: the file, then, with
// a header of header bytes named so, the file without it.
std::string shown(const Scratch &s, const std::string &bytes, size_t header = 0,
                  const std::string &kind = "", const std::string &prefix = "")
{
	std::string out = block(prefix, bytes.size(), sums(s, bytes));
	if (header > 0)
		out += prefix + "header: " + kind + "\n" +
		       block(prefix + "headerless ", bytes.size() - header,
		             sums(s, bytes.substr(header)));
	return out;
}

const std::string copier = "512-byte copier header", ines = "16-byte iNES header";

std::string inesimage(size_t size)
{
	return "NES\x1a" + harness::pattern(size - 4, 16);
}

TEST(Identity, HeldToThePublishedVectors)
{
	const struct {
		const char *name;
		std::string bytes;
		const char *md5, *sha1, *sha256;
	} cases[] = {
	        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e",
	         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
	         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72",
	         "a9993e364706816aba3e25717850c26c9cd0d89d",
	         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	        {"a million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
	         "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
	         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.bin", c.bytes);
		auto r = s.show({"f.bin"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out,
		          block("", c.bytes.size(), {crc32hex(c.bytes), c.md5, c.sha1, c.sha256}));
		EXPECT_EQ(r.err, "");
	}
	EXPECT_EQ(crc32hex("abc"), "352441c2");
}

// Sizes around the digests' 64-byte blocks and the programs' 1 MiB reads.
TEST(Identity, AgreesWithCoreutils)
{
	const size_t sizes[] = {1,
	                        55,
	                        56,
	                        63,
	                        64,
	                        65,
	                        1000,
	                        (1 << 20) - 1,
	                        1 << 20,
	                        (1 << 20) + 1,
	                        3 * (1 << 20) + 17};
	for (size_t size : sizes) {
		SCOPED_TRACE(size);
		Scratch s;
		std::string bytes = harness::pattern(size, static_cast<uint32_t>(size));
		s.write("f.bin", bytes);
		auto r = s.show({"f.bin"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, shown(s, bytes));
		EXPECT_EQ(r.err, "");
	}
}

TEST(Identity, WithoutAHeaderToo)
{
	const struct {
		const char *name;
		std::string bytes;
		size_t header;
		std::string kind;
	} cases[] = {
	        {"a copier's header: 512 more than a multiple of 1024",
	         harness::pattern(512 + 8192, 1), 512, copier},
	        {"512 bytes: a header alone", harness::pattern(512, 2), 512, copier},
	        {"an iNES header", inesimage(16 + 40960), 16, ines},
	        {"an iNES header on a size a copier's would have", inesimage(16 + 496 + 8192), 16,
	         ines},
	        {"NES's magic whole, nothing after", "NES\x1a", 0, ""},
	        {"NES's magic cut", "NES", 0, ""},
	        {"NES without 0x1A", "NES\x1b" + harness::pattern(40, 3), 0, ""},
	        {"a multiple of 1024", harness::pattern(8192, 4), 0, ""},
	        {"511 more", harness::pattern(1024 + 511, 5), 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.bin", c.bytes);
		auto r = s.show({"f.bin"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, shown(s, c.bytes, c.bytes.size() > 4 ? c.header : 0, c.kind));
		EXPECT_EQ(r.err, "");
	}
}

// A patch alone is still listed; with --expect or --dat it is shown as a
// file. Two operands with either is a usage error.
TEST(Identity, APatchAloneIsListedUnlessAskedFor)
{
	Scratch s;
	std::string patch = Patch().end().bytes();
	s.write("p.ips", patch);
	s.write("f.bin", "abc");
	auto listed = s.show({"p.ips"});
	EXPECT_EQ(listed.out, "records: 0 (0 literals, 0 runs)\nwrites: nothing\nends: at the end "
	                      "marker\n");
	Sums h = sums(s, patch);
	auto asked = s.show({"--expect=" + h.sha1, "p.ips"});
	EXPECT_EQ(asked.status, 0);
	EXPECT_EQ(asked.out, shown(s, patch) + "expected: SHA-1 matches\n");
	EXPECT_EQ(asked.err, "");
	auto both = s.show({"--expect=" + h.crc32, "p.ips", "f.bin"});
	EXPECT_EQ(both.status, 2);
	EXPECT_EQ(both.out, "");
	EXPECT_EQ(both.err, "usage: orvane-show patch [file] | [--expect=HASH] [--dat=DAT] file\n");
}

std::string upper(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return s;
}

// Each kind by its length, in either case; a file that does not match is
// refused, naming the kind, what was expected and what the file has, and
// orvane-apply writes nothing.
TEST(Identity, ExpectTellsTheKindByItsLength)
{
	Scratch s;
	std::string file = "Hello, world!\n", patch = Patch().literal(0, "Howdy").end().bytes();
	s.write("f.txt", file);
	s.write("p.ips", patch);
	Sums h = sums(s, file);
	const std::string other64(64, 'e');
	const struct {
		const char *kind;
		std::string hash, actual, wrong;
	} cases[] = {
	        {"CRC32", h.crc32, h.crc32, "00000000"},
	        {"MD5", h.md5, h.md5, std::string(32, '0')},
	        {"SHA-1", h.sha1, h.sha1, std::string(40, 'a')},
	        {"SHA-256", h.sha256, h.sha256, other64},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		for (const std::string &given : {c.hash, upper(c.hash)}) {
			auto r = s.show({"f.txt", "--expect=" + given});
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, shown(s, file) + "expected: " + c.kind + " matches\n");
			EXPECT_EQ(r.err, "");
			auto a = s.apply({"--expect", given, "-o", "out.txt", "f.txt", "p.ips"});
			EXPECT_EQ(a.status, 0);
			EXPECT_EQ(a.out, "");
			EXPECT_EQ(a.err, "");
			EXPECT_EQ(s.read("out.txt"), "Howdy, world!\n");
			std::remove(s.path("out.txt").c_str());
		}
		std::string refused = std::string(": f.txt: its ") + c.kind + " is " + c.actual +
		                      ", not the " + c.wrong + " expected\n";
		auto r = s.show({"--expect=" + upper(c.wrong), "f.txt"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-show" + refused);
		auto a = s.apply({"--expect=" + c.wrong, "-o", "out.txt", "f.txt", "p.ips"});
		EXPECT_EQ(a.status, 1);
		EXPECT_EQ(a.out, "");
		EXPECT_EQ(a.err, "orvane-apply" + refused);
		EXPECT_FALSE(s.exists("out.txt"));
	}
	for (const std::string &bad :
	     std::vector<std::string>{"", "1234567", "123456789", std::string(33, '0'),
	                              std::string(63, '0'), "0000000g", std::string(65, 'f')}) {
		SCOPED_TRACE(bad);
		std::string err =
		        "--expect=" + bad +
		        ": not a CRC32, MD5, SHA-1 or SHA-256 (8, 32, 40 or 64 hex digits)\n";
		auto r = s.show({"--expect=" + bad, "f.txt"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-show: " + err);
		auto a = s.apply({"--expect=" + bad, "-o", "out.txt", "f.txt", "p.ips"});
		EXPECT_EQ(a.status, 2);
		EXPECT_EQ(a.out, "");
		EXPECT_EQ(a.err, "orvane-apply: " + err);
		EXPECT_FALSE(s.exists("out.txt"));
	}
}

// A hash that is the file's without its header is taken, and said so; one
// that is neither names both.
TEST(Identity, ExpectWithAHeader)
{
	const struct {
		const char *name;
		std::string bytes;
		size_t header;
		std::string kind;
	} cases[] = {
	        {"copier", harness::pattern(512 + 4096, 7), 512, copier},
	        {"iNES", inesimage(16 + 4096), 16, ines},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("g.bin", c.bytes);
		s.write("p.ips", Patch().end().bytes());
		Sums whole = sums(s, c.bytes), bare = sums(s, c.bytes.substr(c.header));
		auto r = s.show({"--expect=" + bare.md5, "g.bin"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, shown(s, c.bytes, c.header, c.kind) +
		                         "expected: MD5 matches, without the " + c.kind + "\n");
		EXPECT_EQ(r.err, "");
		auto a = s.apply({"--expect=" + bare.sha256, "-o", "out.bin", "g.bin", "p.ips"});
		EXPECT_EQ(a.status, 0);
		EXPECT_EQ(a.out, "");
		EXPECT_EQ(a.err,
		          "orvane-apply: note: g.bin: its SHA-256 is the one expected without "
		          "its " + c.kind +
		                  "\n");
		EXPECT_EQ(s.read("out.bin"), c.bytes);
		auto no = s.apply({"--expect=12345678", "-o", "no.bin", "g.bin", "p.ips"});
		EXPECT_EQ(no.status, 1);
		EXPECT_EQ(no.err, "orvane-apply: g.bin: its CRC32 is " + whole.crc32 +
		                          ", not the 12345678 expected; without its " + c.kind +
		                          ", " + bare.crc32 + "\n");
		EXPECT_FALSE(s.exists("no.bin"));
	}
}

// The file's identity and the result's, whichever way the result is made:
// in memory, or streamed by a VCDIFF patch last or alone; and --expect's
// refusal before any of it is written.
TEST(Identity, ApplyVerboseShowsTheFileAndTheResult)
{
	std::string fox = vcdiffdraw::fox(), red = vcdiffdraw::redfox();
	std::string headered = harness::pattern(512, 9) + harness::pattern(1024, 10);
	std::string ips = Patch().literal(0, "Howdy").end().bytes();
	const struct {
		const char *name;
		std::string file;
		std::vector<std::pair<std::string, std::string>> patches;
		std::string result;
		size_t header;
	} cases[] = {
	        {"IPS, in memory", fox, {{"p.ips", ips}}, "Howdy" + fox.substr(5), 0},
	        {"VCDIFF alone", fox, {{"p.xdelta", vcdiffdraw::foxpatch()}}, red, 0},
	        {"IPS, then VCDIFF last",
	         "XXXXX" + fox.substr(5),
	         {{"a.ips", Patch().literal(0, fox.substr(0, 5)).end().bytes()},
	          {"p.xdelta", vcdiffdraw::foxpatch()}},
	         red,
	         0},
	        {"a headered file and result",
	         headered,
	         {{"p.ips", ips}},
	         "Howdy" + headered.substr(5),
	         512},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.bin", c.file);
		std::vector<std::string> args = {"--verbose", "-o", "out.bin", "f.bin"};
		for (const auto &p : c.patches) {
			s.write(p.first, p.second);
			args.push_back(p.first);
		}
		auto r = s.apply(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, shown(s, c.file, c.header, copier, "file ") +
		                         shown(s, c.result, c.header, copier, "result "));
		EXPECT_EQ(r.err,
		          c.header == 0
		                  ? ""
		                  : "orvane-apply: warning: p.ips: f.bin is 512 bytes more "
		                    "than a multiple of 1024: it may begin with a 512-byte "
		                    "copier header, which puts an IPS patch made for the bare "
		                    "game 512 bytes off; --drop-header applies the patches "
		                    "without it\n");
		EXPECT_EQ(s.read("out.bin"), c.result);
		// Refused before the result is begun, whichever way it would be made.
		args[0] = "--expect=00000000";
		args[2] = "no.bin";
		auto no = s.apply(args);
		EXPECT_EQ(no.status, 1);
		EXPECT_EQ(no.out, "");
		EXPECT_EQ(no.err, "orvane-apply: f.bin: its CRC32 is " + crc32hex(c.file) +
		                          ", not the 00000000 expected" +
		                          (c.header > 0 ? "; without its " + copier + ", " +
		                                                  crc32hex(c.file.substr(c.header))
		                                        : "") +
		                          "\n");
		EXPECT_FALSE(s.exists("no.bin"));
	}
}

// A DAT made here: a game with one rom, one whose rom has a name of its
// own, a disc of several tracks (as Redump's), and a game with the
// headerless image.
std::string datof(const std::vector<std::string> &games)
{
	std::string dat =
	        "<?xml version=\"1.0\"?>\n"
	        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
	        "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
	        "<datafile>\n"
	        "\t<header>\n\t\t<name>Test - Games</name>\n\t</header>\n";
	for (const std::string &g : games)
		dat += g;
	return dat + "</datafile>\n";
}

std::string rom(const std::string &name, const std::string &bytes, const Sums &h,
                const std::string &which)
{
	std::string r =
	        "\t\t<rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\"";
	if (which.find('c') != std::string::npos)
		r += " crc=\"" + upper(h.crc32) + "\"";
	if (which.find('m') != std::string::npos)
		r += " md5=\"" + h.md5 + "\"";
	if (which.find('1') != std::string::npos)
		r += " sha1=\"" + h.sha1 + "\"";
	if (which.find('2') != std::string::npos)
		r += " sha256=\"" + h.sha256 + "\"";
	return r + "/>\n";
}

std::string game(const std::string &name, const std::string &roms)
{
	return "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n" +
	       roms + "\t</game>\n";
}

TEST(Identity, DatNamesTheDump)
{
	Scratch s;
	std::string game1 = harness::pattern(4096, 21), track2 = harness::pattern(2352 * 3, 22),
	            bare = harness::pattern(8192, 23), headered = harness::pattern(512, 24) + bare,
	            other = harness::pattern(4096, 25);
	Sums h1 = sums(s, game1), ht = sums(s, track2), hb = sums(s, bare), ho = sums(s, other);
	std::string wrongsize =
	        "\t\t<rom name=\"Sized (USA).bin\" size=\"4095\" crc=\"" + ho.crc32 + "\"/>\n";
	s.write("games.dat",
	        datof({game("Game (USA) (Rev 1)", rom("Game (USA) (Rev 1).sfc", game1, h1, "cm1")),
	               game("Disc &amp; Co (Europe)",
	                    rom("Disc &amp; Co (Europe) (Track 1).bin", other, ho, "") +
	                            rom("Disc &amp; Co (Europe) (Track 2).bin", track2, ht, "c12")),
	               game("Bare (Japan)", rom("Bare (Japan).sfc", bare, hb, "2")),
	               game("Sized (USA)", wrongsize)}));
	const struct {
		const char *name;
		std::string bytes, dumps;
		size_t header;
	} cases[] = {
	        {"one rom", game1, "dump: Game (USA) (Rev 1)\n", 0},
	        {"a track of several", track2,
	         "dump: Disc & Co (Europe) (rom: Disc & Co (Europe) (Track 2).bin)\n", 0},
	        {"without its header only", headered, "headerless dump: Bare (Japan)\n", 512},
	        {"the bare image itself", bare, "dump: Bare (Japan)\n", 0},
	        {"no entry: a rom with no hash, another of its size", other,
	         "dump: in no entry of games.dat\n", 0},
	        {"no entry", harness::pattern(100, 26), "dump: in no entry of games.dat\n", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		s.write("f.bin", c.bytes);
		auto r = s.show({"f.bin", "--dat=games.dat"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, shown(s, c.bytes, c.header, copier) + c.dumps);
		EXPECT_EQ(r.err, "");
	}
	// orvane-apply names the file's dump and the result's.
	s.write("g.bin", std::string(game1.size(), 'x'));
	s.write("q.ips", Patch().literal(0, game1).end().bytes());
	auto a = s.apply({"--dat=games.dat", "-o", "out.bin", "g.bin", "q.ips"});
	EXPECT_EQ(a.status, 0);
	EXPECT_EQ(a.out, "file dump: in no entry of games.dat\nresult dump: Game (USA) (Rev 1)\n");
	EXPECT_EQ(a.err, "");
	EXPECT_EQ(s.read("out.bin"), game1);
}

// A DAT that cannot be read as one is refused, naming it and the line,
// before the file is read or anything is written.
TEST(Identity, AMalformedDatIsRefused)
{
	const struct {
		const char *name;
		std::string dat, err;
	} cases[] = {
	        {"a tag not closed", "<datafile>\n<game name=\"a\">\n</datafile>\n",
	         "games.dat: line 3: mismatched tag"},
	        {"cut short", "<datafile>\n<game name=\"a\">\n",
	         "games.dat: line 3: no element found"},
	        {"not XML", "clrmamepro (\n\tname \"x\"\n)\n", "games.dat: line 1: syntax error"},
	        {"another root", "<?xml version=\"1.0\"?>\n<html><body/></html>\n",
	         "games.dat: line 2: not a Logiqx XML DAT: its root is <html>, not <datafile>"},
	        {"a size that is no number",
	         "<datafile>\n<game name=\"a\">\n<rom name=\"a\" size=\"12k\" crc=\"00000000\"/>\n",
	         "games.dat: line 3: rom size \"12k\" is not a number"},
	        {"a hash of the wrong length",
	         "<datafile>\n<game name=\"a\">\n\n<rom name=\"a\" size=\"1\" md5=\"abc\"/>\n",
	         "games.dat: line 4: rom md5 \"abc\" is not 32 hex digits"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("games.dat", c.dat);
		s.write("f.bin", "abc");
		s.write("p.ips", Patch().end().bytes());
		auto r = s.show({"--dat=games.dat", "f.bin"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-show: " + c.err + "\n");
		auto a = s.apply({"--dat=games.dat", "-o", "out.bin", "none.bin", "p.ips"});
		EXPECT_EQ(a.status, 2);
		EXPECT_EQ(a.out, "");
		EXPECT_EQ(a.err, "orvane-apply: " + c.err + "\n");
		EXPECT_FALSE(s.exists("out.bin"));
	}
	Scratch s;
	s.write("f.bin", "abc");
	auto r = s.show({"--dat=none.dat", "f.bin"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "orvane-show: none.dat: No such file or directory\n");
}

// The bytes read from the file, by strace's record of the reads on it.
uint64_t bytesread(const Scratch &s, const std::vector<std::string> &args)
{
	std::vector<std::string> traced = {"-o",
	                                   s.path("calls"),
	                                   "-e",
	                                   "trace=read,pread64",
	                                   "-P",
	                                   s.path("f.bin"),
	                                   harness::toolpath("orvane-apply")};
	traced.insert(traced.end(), args.begin(), args.end());
	auto r = s.traced(traced);
	EXPECT_EQ(r.status, 0) << r.err;
	uint64_t total = 0;
	std::string calls = s.read("calls");
	for (size_t at = 0; (at = calls.find(") = ", at)) != std::string::npos; at += 4)
		total += std::strtoull(calls.c_str() + at + 4, nullptr, 10);
	return total;
}

// A BPS or UPS patch reads the file whole for its CRC32 before it writes:
// its hashes come from that read, with no pass of their own.
TEST(Identity, ApplyHashesTheFileInThePatchsOwnPass)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to count the bytes read";
	std::string file = harness::pattern(3 << 20, 7), made = file;
	made[100] ^= 1;
	made[2 << 20] ^= 1;
	for (const char *format : {"bps", "ups"}) {
		SCOPED_TRACE(format);
		Scratch s;
		s.write("f.bin", file);
		s.write("g.bin", made);
		std::string patch = std::string("p.") + format;
		ASSERT_EQ(s.diff({"f.bin", "g.bin", patch}).status, 0);
		uint64_t plain = bytesread(s, {"-o", "a.bin", "f.bin", patch});
		uint64_t verbose = bytesread(s, {"--verbose", "-o", "b.bin", "f.bin", patch});
		EXPECT_GE(plain, file.size());
		EXPECT_EQ(verbose, plain);
		EXPECT_EQ(s.read("b.bin"), made);
	}
}

} // namespace

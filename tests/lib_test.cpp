// The library: applying in memory agrees with the model of orvane, the
// reader gives the same records however the patch is cut into blocks, and
// shifting agrees with orvane-shift.
#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "model.h"
#include "orvane.h"

using harness::Patch;
using harness::Scratch;

namespace {

const unsigned char *bytes(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

struct Applied {
	std::string file;
	orvane_result result;
};

Applied patched(const std::string &file, const std::string &patch)
{
	uint64_t size = orvane_ips_patched_size(file.size(), bytes(patch), patch.size());
	std::string buf = file;
	buf.resize(size, '\x5A'); // not zeros: a gap must be filled
	Applied a;
	int st = orvane_ips_apply(reinterpret_cast<unsigned char *>(&buf[0]), file.size(),
	                          buf.size(), bytes(patch), patch.size(), &a.result);
	EXPECT_EQ(st, ORVANE_OK);
	EXPECT_EQ(a.result.size, size);
	a.file = buf.substr(0, a.result.size);
	return a;
}

// A random patch of every kind of record and ending, from a seed.
std::string randompatch(std::mt19937 &rng, uint32_t filesize)
{
	auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
	Patch p;
	for (uint32_t r = below(8); r > 0; r--) {
		uint32_t at = below(4) == 0 ? filesize + below(300) : below(filesize + 1);
		if (below(3) == 0)
			p.run(at, static_cast<uint16_t>(below(4) == 0 ? 0 : below(400)),
			      static_cast<uint8_t>(rng()));
		else
			p.literal(at, harness::pattern(1 + below(300), rng()));
	}
	if (below(10) == 0)
		p.raw(std::string("\x00\x00\x10\xC3\x51", 5) + std::string(50001, 'r'));
	if (below(5) != 0)
		p.end();
	std::string s = p.bytes();
	if (below(6) == 0)
		s.resize(below(static_cast<uint32_t>(s.size()) + 1));
	if (below(6) == 0)
		s += "trailing";
	return s;
}

// The one-shot form's patch, or "refused: " and its message.
std::string created(const std::string &original, const std::string &modified)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	char message[200];
	int st = orvane_ips_create(bytes(original), original.size(), bytes(modified),
	                           modified.size(), &patch, &size, message, sizeof message);
	if (st != ORVANE_OK)
		return "refused: " + std::string(message);
	std::string p(reinterpret_cast<char *>(patch), size);
	orvane_free(patch);
	return p;
}

// The streaming form's patch, read out n bytes at a time.
std::string createdinblocks(const std::string &original, const std::string &modified, size_t n)
{
	orvane_creator *c = orvane_ips_creator_new(modified.size());
	int more = harness::feedblocks(c, original, modified);
	std::string p;
	if (more == 0) {
		p.resize(orvane_ips_create_size(c));
		std::vector<unsigned char> piece(n);
		size_t k, got = 0;
		while ((k = orvane_ips_create_read(c, piece.data(), n)) > 0) {
			std::copy_n(piece.data(), k, &p[got]);
			got += k;
		}
		EXPECT_EQ(got, p.size());
	}
	orvane_ips_creator_free(c);
	return p;
}

// Where a call can tell that it is given what the header forbids, it
// refuses with ORVANE_ERANGE and takes nothing, or gives the empty text.
TEST(Library, RefusesMisuseItCanTell)
{
	// A block fed before the reader asks for one, and after the last.
	std::string patch = Patch().literal(1, "ab").literal(9, "cd").end().bytes();
	orvane_reader *r = orvane_ips_reader_new();
	orvane_record rec;
	EXPECT_EQ(orvane_ips_reader_feed(r, bytes(patch), 14, 0), ORVANE_OK);
	ASSERT_EQ(orvane_ips_reader_next(r, &rec), 1);
	EXPECT_EQ(orvane_ips_reader_feed(r, bytes(patch) + 14, patch.size() - 14, 1),
	          ORVANE_ERANGE);
	EXPECT_EQ(orvane_ips_reader_next(r, &rec), 0);
	EXPECT_EQ(orvane_ips_reader_feed(r, bytes(patch) + 14, patch.size() - 14, 1), ORVANE_OK);
	ASSERT_EQ(orvane_ips_reader_next(r, &rec), 1);
	EXPECT_EQ(rec.offset, 9u);
	EXPECT_EQ(orvane_ips_reader_feed(r, bytes(patch), 3, 1), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ips_reader_next(r, &rec), -1);
	EXPECT_EQ(orvane_ips_reader_ending(r), ORVANE_ATMARKER);
	EXPECT_EQ(orvane_ips_reader_accepted(r), 2u);
	EXPECT_EQ(orvane_ips_reader_feed(r, bytes(patch), 3, 1),
	          ORVANE_OK); // counted, after the marker
	EXPECT_EQ(orvane_ips_reader_trailing(r), 3u);
	orvane_ips_reader_free(r);

	// A block larger than the creator's room.
	orvane_creator *c = orvane_ips_creator_new(0);
	unsigned char *o, *m;
	orvane_ips_create_blocks(c, &o, &m);
	EXPECT_EQ(orvane_ips_create_took(c, ORVANE_BLOCK + 1, 0), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ips_create_took(c, 0, ORVANE_BLOCK + 1), ORVANE_ERANGE);
	m[0] = 'x';
	EXPECT_EQ(orvane_ips_create_took(c, 0, 1), 0);
	std::string made(orvane_ips_create_size(c), '\0');
	orvane_ips_create_read(c, reinterpret_cast<unsigned char *>(&made[0]), made.size());
	EXPECT_EQ(made, Patch().literal(0, "x").end().bytes());
	orvane_ips_creator_free(c);

	// An ending that is none of the enum's (7 is still in its range in C++).
	char text[16] = "unchanged";
	EXPECT_EQ(orvane_ips_ending_text(static_cast<orvane_ending>(7), 0, 0, 0, text, sizeof text),
	          0u);
	EXPECT_STREQ(text, "");

	// A shift into the patch's own bytes, or into bytes after it.
	const std::string p = Patch().literal(600, "a").end().bytes();
	std::string buf = p + std::string(p.size() + 8, '\0');
	unsigned char *in = reinterpret_cast<unsigned char *>(&buf[0]);
	char message[64];
	size_t outsize = 0;
	for (size_t at : {size_t(0), size_t(3), p.size() - 1}) {
		SCOPED_TRACE(at);
		EXPECT_EQ(orvane_ips_shift(in, p.size(), -512, in + at, p.size() + 8, &outsize,
		                           message, sizeof message),
		          ORVANE_ERANGE);
		EXPECT_EQ(buf.substr(0, p.size()), p);
	}
	ASSERT_EQ(orvane_ips_shift(in, p.size(), -512, in + p.size(), p.size() + 8, &outsize,
	                           message, sizeof message),
	          ORVANE_OK);
	EXPECT_EQ(buf.substr(p.size(), outsize), Patch().literal(88, "a").end().bytes());
}

struct Read {
	std::vector<std::string> records; // offset, kind, length, value or data
	orvane_ending ending = ORVANE_READING;
	uint64_t accepted = 0, trailing = 0;
	bool operator==(const Read &o) const
	{
		return records == o.records && ending == o.ending && accepted == o.accepted &&
		       trailing == o.trailing;
	}
};

// Reads the patch fed in blocks of the given sizes, the last one repeated.
Read readblocks(const std::string &patch, const std::vector<size_t> &sizes)
{
	orvane_reader *r = orvane_ips_reader_new();
	Read got;
	size_t at = 0, k = 0;
	std::vector<std::string> blocks; // each stays as it is until read
	orvane_record rec;
	for (;;) {
		int n = orvane_ips_reader_next(r, &rec);
		if (n == 1) {
			got.records.push_back(
			        std::to_string(rec.offset) + (rec.run ? " run " : " literal ") +
			        std::to_string(rec.length) + " " +
			        (rec.run ? std::to_string(rec.value)
			                 : std::string(reinterpret_cast<const char *>(rec.data),
			                               rec.length)));
			continue;
		}
		if (n < 0)
			break;
		size_t size = std::min(sizes[std::min(k++, sizes.size() - 1)], patch.size() - at);
		blocks.push_back(patch.substr(at, size));
		at += size;
		orvane_ips_reader_feed(r, bytes(blocks.back()), size, at == patch.size());
	}
	while (at < patch.size()) { // the rest, after the end marker
		size_t size = std::min<size_t>(7, patch.size() - at);
		orvane_ips_reader_feed(r, bytes(patch) + at, size, at + size == patch.size());
		at += size;
	}
	got.ending = orvane_ips_reader_ending(r);
	got.accepted = orvane_ips_reader_accepted(r);
	got.trailing = orvane_ips_reader_trailing(r);
	orvane_ips_reader_free(r);
	return got;
}

TEST(Library, ApplyEndsAsOrvaneDoes)
{
	const std::string file = "Hello, world!\n";
	const struct {
		const char *name;
		std::string patch;
		int status;
		const char *message;
	} cases[] = {
	        {"end marker", Patch().literal(0, "Howdy").end().bytes(), 0, ""},
	        {"no end marker", Patch().literal(0, "Howdy").bytes(), 0, ""},
	        {"past the end, a gap", Patch().literal(20, "!").end().bytes(), 0, ""},
	        {"run of nothing past the end", Patch().run(100, 0, 'x').end().bytes(), 0, ""},
	        {"refused", Patch().literal(0, "Howdy").literal(0, std::string(50001, 'x')).bytes(),
	         1, "record 2 refused (a literal of 50001 bytes, more than 50000)"},
	        {"cut in the size", Patch().literal(0, "Howdy").offset(3).raw("\x00").bytes(), 255,
	         "truncated inside record 2"},
	        {"cut in the data",
	         Patch().literal(0, "Howdy").literal(0, "abc").bytes().substr(0, 22), 255,
	         "truncated inside record 2"},
	        {"not a patch", "PATCh", 255, "not an IPS patch"},
	        {"empty", "", 255, "not an IPS patch"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto want = model::apply(file, c.patch, "p.ips");
		auto got = patched(file, c.patch);
		EXPECT_EQ(got.result.status, c.status);
		EXPECT_EQ(got.result.status, want.status);
		EXPECT_STREQ(got.result.message, c.message);
		EXPECT_EQ(got.file, want.target);
		EXPECT_EQ(orvane_ips_whole(got.result.ending), c.status == 0);
	}
	EXPECT_EQ(orvane_ips_whole(ORVANE_READING), 0);
}

TEST(Library, ApplyAgreesWithTheModel)
{
	std::mt19937 rng(7);
	for (int i = 0; i < 3000; i++) {
		std::string file = harness::pattern(rng() % 600, rng());
		std::string patch = randompatch(rng, static_cast<uint32_t>(file.size()));
		SCOPED_TRACE(i);
		auto want = model::apply(file, patch, "p.ips");
		auto got = patched(file, patch);
		ASSERT_EQ(got.result.status, want.status);
		ASSERT_EQ(got.file, want.target);
		// How it ended, as the reader reads the same patch.
		Read read = readblocks(patch, {patch.size() + 1});
		ASSERT_EQ(got.result.ending, read.ending);
		ASSERT_EQ(got.result.records, read.accepted);
		ASSERT_EQ(got.result.refusedsize, ips::parse(patch).refused);
	}
}

TEST(Library, ApplyReachesTheLastByteARecordCanWrite)
{
	// A buffer of ORVANE_REACH bytes holds whatever a patch writes, so the
	// patch need not be measured first: the last record reaches its end.
	std::string patch =
	        Patch().literal(3, "abc").run(0xFFFFFF, 0xFFFF, 'r').literal(0xFFFFFF, "z").bytes();
	std::vector<unsigned char> buf(ORVANE_REACH, 'f');
	orvane_result r;
	ASSERT_EQ(orvane_ips_apply(buf.data(), 10, buf.size(), bytes(patch), patch.size(), &r),
	          ORVANE_OK);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.records, 3u);
	EXPECT_EQ(r.size, uint64_t(ORVANE_REACH));
	EXPECT_EQ(orvane_ips_patched_size(10, bytes(patch), patch.size()), uint64_t(ORVANE_REACH));
	EXPECT_EQ(std::string(buf.begin() + 3, buf.begin() + 6), "abc");
	EXPECT_EQ(buf[10], 0); // the gap
	EXPECT_EQ(buf[0xFFFFFF], 'z');
	EXPECT_EQ(buf[ORVANE_REACH - 1], 'r');
	// One byte less is refused, and nothing is written.
	std::vector<unsigned char> small(ORVANE_REACH - 1, 'f');
	EXPECT_EQ(orvane_ips_apply(small.data(), 10, small.size(), bytes(patch), patch.size(), &r),
	          ORVANE_ERANGE);
	EXPECT_EQ(std::count(small.begin(), small.end(), 'f'), ORVANE_REACH - 1);
}

TEST(Library, ApplyRefusesABufferTooSmall)
{
	std::string patch = Patch().literal(10, "abc").end().bytes();
	std::string buf = "0123456789.."; // 12 of the 13 bytes it needs
	orvane_result r;
	EXPECT_EQ(orvane_ips_apply(reinterpret_cast<unsigned char *>(&buf[0]), 10, buf.size(),
	                           bytes(patch), patch.size(), &r),
	          ORVANE_ERANGE);
	EXPECT_EQ(buf, "0123456789..");
	EXPECT_EQ(orvane_ips_apply(nullptr, 0, 0, bytes(patch), patch.size(), nullptr),
	          ORVANE_ERANGE);
}

TEST(Library, TheReaderGivesTheSameRecordsHoweverThePatchIsCut)
{
	std::mt19937 rng(11);
	for (int i = 0; i < 400; i++) {
		std::string patch = randompatch(rng, 1000);
		SCOPED_TRACE(i);
		Read oneblock = readblocks(patch, {patch.size() + 1});
		for (std::vector<size_t> sizes :
		     std::vector<std::vector<size_t>>{{1},
		                                      {2},
		                                      {3},
		                                      {4, 1},
		                                      {5, 3},
		                                      {8},
		                                      {64},
		                                      {1 + rng() % 100, 1 + rng() % 50000}}) {
			Read cut = readblocks(patch, sizes);
			ASSERT_TRUE(cut == oneblock)
			        << "blocks of " << sizes[0] << ": " << cut.records.size()
			        << " records, ending " << cut.ending << ", " << cut.trailing
			        << " after, against " << oneblock.records.size() << ", "
			        << oneblock.ending << ", " << oneblock.trailing;
		}
		auto parsed = ips::parse(patch);
		ASSERT_EQ(oneblock.records.size(), parsed.records.size());
		EXPECT_EQ(oneblock.trailing, parsed.end == ips::End::marker ? parsed.after : 0);
	}
}

TEST(Library, ShiftAgreesWithOrvaneShift)
{
	Scratch s;
	std::mt19937 rng(13);
	const int64_t deltas[] = {-512,        512,        0,        -3,
	                          -5000000000, 5000000000, 0xFFFFFF, 0x454F46 - 10};
	for (int i = 0; i < 120; i++) {
		std::string patch = randompatch(rng, 2000);
		if (i % 3 == 0)
			patch = Patch().literal(10, "abc")
			                .literal(0x454F46 - 0x454F46 + 20, "x")
			                .end()
			                .bytes();
		int64_t delta = deltas[i % 8];
		SCOPED_TRACE(std::to_string(i) + " by " + std::to_string(delta));
		s.write("p.ips", patch);
		auto r = s.shift({std::to_string(delta), "p.ips", "out.ips"});
		std::string out(patch.size() + 8, '\0');
		size_t outsize = 0;
		char message[160];
		int st = orvane_ips_shift(bytes(patch), patch.size(), delta,
		                          reinterpret_cast<unsigned char *>(&out[0]), out.size(),
		                          &outsize, message, sizeof message);
		if (r.status == 0) {
			ASSERT_EQ(st, ORVANE_OK) << message;
			EXPECT_EQ(out.substr(0, outsize), s.read("out.ips"));
		} else {
			ASSERT_EQ(st, ORVANE_ESHIFT);
			EXPECT_EQ(r.err,
			          "orvane-shift: " +
			                  std::string(r.err.find("p.ips: ") != std::string::npos
			                                      ? "p.ips: "
			                                      : "") +
			                  message + "\n");
		}
	}
}

// A delta of any size: past its bounds it changes nothing more. Each bound is
// where it must be: one byte nearer, a record here would move otherwise.
TEST(Library, ShiftTakesAnyDelta)
{
	const int64_t last = 0xFFFFFF;
	const std::string past = "past 0xFFFFFF, the last offset a record can start at";
	const struct {
		int64_t delta;
		Patch patch;
		std::string want; // the patch, or why it is refused
	} cases[] = {
	        {-(last + 65534), Patch().run(last, 65535, 'r').end(),
	         Patch().run(0, 1, 'r').end().bytes()},
	        {-(last + 65535), Patch().run(last, 65535, 'r').end(), Patch().end().bytes()},
	        {INT64_MIN, Patch().run(last, 65535, 'r').literal(0, "a").end(),
	         Patch().end().bytes()},
	        {last, Patch().literal(0, "a").end(), Patch().literal(last, "a").end().bytes()},
	        {last + 1, Patch().literal(0, "a").end(),
	         "record 1 would start at 0x1000000, " + past},
	        {last + 2, Patch().literal(0, "a").end(), "record 1 would start " + past},
	        {INT64_MAX, Patch().literal(0, "a").end(), "record 1 would start " + past},
	        {INT64_MAX, Patch().end(), Patch().end().bytes()},
	        {0x454F46 - 5, Patch().literal(4, "a").literal(5, "b").end(),
	         "record 2 would start at 0x454F46, whose bytes spell the end marker"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.delta);
		const std::string patch = c.patch.bytes();
		std::string out(patch.size() + 8, '\0');
		size_t outsize = 0;
		char message[160];
		int st = orvane_ips_shift(bytes(patch), patch.size(), c.delta,
		                          reinterpret_cast<unsigned char *>(&out[0]), out.size(),
		                          &outsize, message, sizeof message);
		if (c.want.compare(0, 5, "PATCH") == 0) {
			ASSERT_EQ(st, ORVANE_OK) << message;
			EXPECT_EQ(out.substr(0, outsize), c.want);
		} else {
			ASSERT_EQ(st, ORVANE_ESHIFT);
			EXPECT_EQ(message, c.want);
		}
	}
	orvane_record rec = {0, 1, 0, 0, reinterpret_cast<const unsigned char *>("a")};
	char text[8] = "x";
	EXPECT_EQ(orvane_ips_shift_why(&rec, 1, last, text, sizeof text), 0u);
	EXPECT_STREQ(text, "");
}

// The same bytes as orvane-diff, by both forms, and its refusals.
TEST(Library, CreateMakesOrvaneDiffsPatch)
{
	const std::string base = harness::pattern(600000, 3);
	std::string scattered = base, far(0x1000000 + 70000, '\0');
	for (size_t i = 0; i < scattered.size(); i += 1009)
		scattered[i] = static_cast<char>(scattered[i] ^ 0x40);
	std::string farther = far;
	farther.replace(0x1000000 + 100, 59900, std::string(59900, '\7'));
	farther[0x454F46] = 1;
	std::string dense(300000, '\0');
	for (size_t i = 0; i < dense.size(); i += 10)
		dense[i] = static_cast<char>(i / 10);
	const struct {
		const char *name;
		std::string original, modified;
	} cases[] = {
	        {"the same", base, base},
	        {"scattered", base, scattered},
	        {"grown", base, base + "and more"},
	        {"from nothing", "", harness::pattern(70000, 4)},
	        {"dense", std::string(300000, '\0'), dense},
	        {"past 0xFFFFFF and at 0x454F46", far, farther},
	};
	Scratch s;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		auto r = s.diff({"o.bin", "m.bin", "p.ips"});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string want = s.read("p.ips");
		EXPECT_TRUE(created(c.original, c.modified) == want);
		for (size_t n : {size_t(1), size_t(7), size_t(65536)})
			EXPECT_TRUE(createdinblocks(c.original, c.modified, n) == want) << n;
	}
	EXPECT_EQ(created("abc", "ab"),
	          "refused: the modified file is shorter than the original: a patch cannot "
	          "shrink a file");
	std::string past(0x1000000 + 65536, '\0');
	past[0xFFFFFF + 65534] = 1; // the last byte a patch can write
	EXPECT_EQ(created(std::string(past.size(), '\0'), past).substr(0, 5), "PATCH");
	past[0xFFFFFF + 65535] = 1;
	EXPECT_EQ(created(std::string(past.size(), '\0'), past),
	          "refused: the modified file differs from the original at offset 16842750 "
	          "(0x100FFFE), past the last offset a patch can write");
}

// Each thread has its buffers and reader; the library has no state of its
// own to share.
TEST(Library, ThreadsPatchAtOnce)
{
	std::vector<std::string> files, patches, want, made;
	std::mt19937 rng(17);
	for (int i = 0; i < 8; i++) {
		files.push_back(harness::pattern(4096, rng()));
		patches.push_back(randompatch(rng, 4096));
		want.push_back(patched(files[i], patches[i]).file);
		made.push_back(created(files[i], want[i]));
	}
	std::vector<std::thread> threads;
	std::vector<int> agreed(8, 0);
	for (int t = 0; t < 8; t++)
		threads.emplace_back([&, t] {
			for (int round = 0; round < 200; round++) {
				auto got = patched(files[t], patches[t]);
				agreed[t] +=
				        got.file == want[t] &&
				        readblocks(patches[t], {3}) ==
				                readblocks(patches[t], {1 << 20}) &&
				        (round % 20 != 0 || created(files[t], want[t]) == made[t]);
			}
		});
	for (auto &t : threads)
		t.join();
	for (int t = 0; t < 8; t++)
		EXPECT_EQ(agreed[t], 200);
}

TEST(Library, TheVersionIsTheProjects)
{
	EXPECT_STREQ(orvane_version(), ORVANE_VERSION);
}

// The formats are numbered from 1, each with its names and extensions, and
// each patch is told by its first bytes.
TEST(Library, TheFormatsAndTheirNames)
{
	const struct {
		orvane_format format;
		const char *name, *id, *extensions, *magic;
		size_t magicsize;
	} formats[] = {
	        {ORVANE_IPS, "IPS", "ips", ".ips", "PATCH", 5},
	        {ORVANE_BPS, "BPS", "bps", ".bps", "BPS1", 4},
	        {ORVANE_UPS, "UPS", "ups", ".ups", "UPS1", 4},
	        {ORVANE_VCDIFF, "VCDIFF", "vcdiff", ".xdelta .xdelta3 .vcdiff .delta",
	         "\xD6\xC3\xC4", 3},
	};
	ASSERT_EQ(orvane_formats(), 4);
	for (const auto &f : formats) {
		SCOPED_TRACE(f.name);
		EXPECT_EQ(int(f.format), &f - formats + 1);
		EXPECT_STREQ(orvane_format_name(f.format), f.name);
		EXPECT_STREQ(orvane_format_id(f.format), f.id);
		EXPECT_STREQ(orvane_format_extensions(f.format), f.extensions);
		std::string patch = std::string(f.magic, f.magicsize) + "\x00more";
		EXPECT_EQ(orvane_detect(bytes(patch), patch.size()), f.format);
		EXPECT_EQ(orvane_detect(bytes(patch), f.magicsize), f.format);
		EXPECT_EQ(orvane_detect(bytes(patch), f.magicsize - 1), ORVANE_NOTAPATCH);
		patch[f.magicsize - 1] ^= 1;
		EXPECT_EQ(orvane_detect(bytes(patch), patch.size()), ORVANE_NOTAPATCH);
	}
	for (orvane_format none : {ORVANE_NOTAPATCH, orvane_format(orvane_formats() + 1)}) {
		EXPECT_EQ(orvane_format_name(none), nullptr);
		EXPECT_EQ(orvane_format_id(none), nullptr);
		EXPECT_EQ(orvane_format_extensions(none), nullptr);
	}
}

// A patch written from the library's framing and record heads is the one
// orvane reads.
TEST(Library, TheIPSFramingWritesAPatch)
{
	unsigned char header[5], footer[3], head[8];
	ASSERT_EQ(orvane_ips_header(header), 5u);
	ASSERT_EQ(orvane_ips_footer(footer), 3u);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(header), 5), "PATCH");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(footer), 3), "EOF");
	const unsigned char data[] = {'h', 'i'};
	orvane_record rec = {0x10, 2, 0, 0, data};
	std::string patch(reinterpret_cast<char *>(header), 5);
	patch.append(reinterpret_cast<char *>(head), orvane_ips_record_head(head, &rec));
	patch.append("hi");
	patch.append(reinterpret_cast<char *>(footer), 3);
	EXPECT_EQ(patch, Patch().literal(0x10, "hi").end().bytes());
	Applied a = patched(std::string(0x12, 'x'), patch);
	EXPECT_EQ(a.result.ending, ORVANE_ATMARKER);
	EXPECT_EQ(a.file, std::string(0x10, 'x') + "hi");
}

// What an emulator's loader does: the file in memory, patched, written out.
TEST(Examples, SoftpatchLeavesWhatOrvaneLeaves)
{
	const std::string file = harness::pattern(3000, 9);
	const struct {
		const char *name;
		std::string patch;
		const char *message; // after "softpatch: p.ips: "
	} cases[] = {
	        {"applied", Patch().literal(0, "Howdy").run(2990, 20, 'r').end().bytes(), ""},
	        {"a gap", Patch().literal(4000, "far").bytes(), ""},
	        {"refused", Patch().literal(0, "Howdy").literal(9, std::string(50001, 'x')).bytes(),
	         "record 2 refused (a literal of 50001 bytes, more than 50000)"},
	        {"truncated", Patch().literal(0, "Howdy").offset(7).bytes(),
	         "truncated inside record 2"},
	        {"not a patch", "NOT A PATCH", "not an IPS patch"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("f.bin", file);
		s.write("copy.bin", file);
		s.write("p.ips", c.patch);
		auto want = s.orvane({"copy.bin", "p.ips"});
		auto got = s.tool("softpatch", {"f.bin", "p.ips", "out.bin"});
		EXPECT_EQ(got.status, want.status == 0 ? 0 : 1);
		EXPECT_EQ(got.out, "");
		EXPECT_EQ(got.err,
		          *c.message ? std::string("softpatch: p.ips: ") + c.message + "\n" : "");
		EXPECT_EQ(s.read("out.bin"), s.read("copy.bin"));
		EXPECT_EQ(s.read("f.bin"), file);
	}
	Scratch s;
	s.write("f.bin", file);
	s.write("p.ips", Patch().end().bytes());
	s.write("out.bin", "mine");
	auto r = s.tool("softpatch", {"f.bin", "p.ips", "out.bin"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(s.read("out.bin"), "mine");
	EXPECT_EQ(s.tool("softpatch", {"f.bin", "p.ips"}).status, 2);
}

// A BPS, UPS or VCDIFF patch is applied checked, as orvane-apply applies it:
// the result written when right, nothing for another file.
TEST(Examples, SoftpatchAppliesBpsUpsAndVcdiffChecked)
{
	// xdelta3 -S none's patch of "Hello, world!\n" to "Howdy, world!\n"
	const std::string vcdiff("\xd6\xc3\xc4\x00\x04\x0dw.txt//h.txt/\x05\x09\x05\x11\x0e\x00\x05"
	                         "\x02\x01&\x04\x04\xabHowdy\x06\x19\x00",
	                         40);
	for (const char *format : {"bps", "ups", "vcdiff"}) {
		SCOPED_TRACE(format);
		Scratch s;
		s.write("f.bin", "Hello, world!\n");
		s.write("new.bin", "Howdy, world!\n");
		if (std::string(format) == "vcdiff")
			s.write("p", vcdiff);
		else
			ASSERT_EQ(s.tool("orvane-diff", {std::string("--format=") + format, "f.bin",
			                                 "new.bin", "p"})
			                  .status,
			          0);
		auto r = s.tool("softpatch", {"f.bin", "p", "out.bin"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read("out.bin"), "Howdy, world!\n");
		s.write("other.bin", "Hello, there!\n");
		auto wrong = s.tool("softpatch", {"other.bin", "p", "wrong.bin"});
		EXPECT_EQ(wrong.status, 1);
		EXPECT_EQ(wrong.err.rfind("softpatch: p: ", 0), 0u) << wrong.err;
		EXPECT_FALSE(s.exists("wrong.bin"));
	}
}

// What a ROM manager or a tool does: the patch made with the library.
TEST(Examples, MkpatchMakesOrvaneDiffsPatch)
{
	const std::string base = harness::pattern(700000, 2);
	std::string changed = base;
	for (size_t i = 0; i < changed.size(); i += 4099)
		changed.replace(i, 3, "new");
	const struct {
		const char *name;
		std::string original, modified;
		int status;
		const char *err;
	} cases[] = {
	        {"changed", base, changed + "grown", 0, ""},
	        {"the same", base, base, 0, ""},
	        {"shorter", base, base.substr(9), 1,
	         "mkpatch: the modified file is shorter than the original: a patch cannot shrink "
	         "a file\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		auto want = s.diff({"o.bin", "m.bin", "want.ips"});
		auto got = s.tool("mkpatch", {"o.bin", "m.bin", "p.ips"});
		EXPECT_EQ(got.status, c.status);
		EXPECT_EQ(got.err, c.err);
		EXPECT_EQ(want.status, c.status);
		if (c.status == 0)
			EXPECT_TRUE(s.read("p.ips") == s.read("want.ips"));
		else
			EXPECT_FALSE(s.exists("p.ips"));
	}
	Scratch s;
	s.write("o.bin", "a");
	s.write("p.ips", "mine");
	EXPECT_EQ(s.tool("mkpatch", {"o.bin", "o.bin", "p.ips"}).status, 2);
	EXPECT_EQ(s.read("p.ips"), "mine");
	EXPECT_EQ(s.tool("mkpatch", {"none.bin", "o.bin", "q.ips"}).status, 2);
	EXPECT_EQ(s.tool("mkpatch", {"o.bin", "o.bin"}).status, 2);
}

} // namespace

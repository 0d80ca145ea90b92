// End-to-end: orvane-diff makes patches that orvane applies exactly, as small
// as the format allows, and refuses what no patch can express.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "deltamodel.h"
#include "harness.h"
#include "ips/create/create.h"
#include "model.h"
#include "oracle.h"
#include "orvane.h"

using harness::Patch;
using harness::Scratch;
using oracle::smallest;
using oracle::smallestlayered;

namespace {

const uint32_t eofoffset = 0x454F46;
const std::string usageline = "usage: orvane-diff [--format=ips|bps|ups] [--metadata=FILE] "
                              "[--memory=SIZE] [--quiet] original modified patch\n";

// A patch as orvane-diff must write it: every record applied, nothing after
// the end marker, no run of nothing.
struct Parsed {
	bool wellformed = false;
	std::string why;
};

Parsed parse(const std::string &p)
{
	Parsed r;
	ips::Parsed got = ips::parse(p);
	if (got.end != ips::End::marker || got.after != 0) {
		r.why = "does not end with EOF exactly";
		return r;
	}
	for (const auto &rec : got.records)
		if (rec.run && rec.length == 0) {
			r.why = "a run of nothing";
			return r;
		}
	r.wellformed = true;
	return r;
}

struct Pair {
	std::string original, modified, description;
};

Pair generate(uint32_t seed, size_t maxsize)
{
	std::mt19937 rng(seed);
	auto below = [&](size_t n) { return n == 0 ? 0 : rng() % n; };
	Pair c;
	c.original = harness::pattern(below(maxsize), seed);
	if (below(4) == 0)
		for (auto &ch : c.original)
			ch = static_cast<char>(below(3)); // few values: runs and repeats
	c.modified = c.original;
	std::string &m = c.modified;
	int edits = static_cast<int>(below(8));
	for (int e = 0; e < edits; e++) {
		size_t at = below(m.size() + 1), len = 1 + below(below(2) ? 8 : 200);
		switch (below(4)) {
		case 0: // scattered bytes
			for (size_t k = 0; k < len && at + k < m.size(); k += 1 + below(7))
				m[at + k] = static_cast<char>(rng());
			break;
		case 1: // a run
			for (size_t k = 0; k < len && at + k < m.size(); k++)
				m[at + k] = static_cast<char>(seed);
			break;
		case 2: // new bytes at the end
			m += below(2) ? harness::pattern(len, seed + e) : std::string(len, 'z');
			break;
		default: // a copied stretch
			for (size_t k = 0; k < len && at + k < m.size(); k++)
				m[at + k] = static_cast<char>(rng() % 4 + 'a');
		}
	}
	c.description = "seed " + std::to_string(seed) + ": " + std::to_string(c.original.size()) +
	                " -> " + std::to_string(m.size()) + " bytes";
	return c;
}

harness::Result diff(const Scratch &s, const std::vector<std::string> &args)
{
	return s.diff(args);
}

// Makes the patch, checks it, applies it to a copy of the original.
void roundtrip(const Scratch &s, const std::string &o, const std::string &m, size_t *size)
{
	s.write("o.bin", o);
	s.write("m.bin", m);
	auto r = diff(s, {"o.bin", "m.bin", "p.ips"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	std::string patch = s.read("p.ips");
	Parsed parsed = parse(patch);
	EXPECT_TRUE(parsed.wellformed) << parsed.why;
	s.write("t.bin", o);
	auto a = s.orvane({"t.bin", "p.ips"});
	EXPECT_EQ(a.status, 0) << a.err;
	EXPECT_TRUE(s.read("t.bin") == m) << "applied patch does not give the modified file";
	if (size)
		*size = patch.size();
}

// orvane-diff's planner on its own, the library's, in this process: starting
// the program for each of thousands of small pairs would take most of a
// minute under ASan. The patch it makes.
std::string planned(const Scratch &, const std::string &o, const std::string &m)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	char why[200];
	if (orvane_ips_create(reinterpret_cast<const unsigned char *>(o.data()), o.size(),
	                      reinterpret_cast<const unsigned char *>(m.data()), m.size(), &patch,
	                      &size, why, sizeof why) != ORVANE_OK)
		return "";
	std::string p(reinterpret_cast<char *>(patch), size);
	orvane_free(patch);
	return p;
}

TEST(DiffRoundTrip, RandomPairsFromFixedSeeds)
{
	Scratch s;
	for (uint32_t seed = 1; seed <= 400; seed++) {
		// Every fortieth pair spans several of the blocks the files are read in.
		Pair c = generate(seed, seed % 40 == 0 ? 3 << 20 : seed % 10 == 0 ? 200000 : 3000);
		SCOPED_TRACE(c.description);
		roundtrip(s, c.original, c.modified, nullptr);
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(DiffRoundTrip, Boundaries)
{
	const std::string big = harness::pattern(60000, 9);
	const struct {
		const char *name;
		std::string original, modified;
	} cases[] = {
	        {"both empty", "", ""},
	        {"identical", big, big},
	        {"empty to something", "", "abc"},
	        {"growth only", "abc", "abcdef"},
	        {"long literal is split", std::string(120000, 'x'), big + big},
	        {"long run is split", "", std::string(200000, '\xFF')},
	        {"run under a literal limit", std::string(10, 'a'), std::string(70000, 'a')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		roundtrip(s, c.original, c.modified, nullptr);
	}
}

TEST(DiffRoundTrip, PatternedDataFillsEverySlotUnderneath)
{
	// Three alike bytes and one other, the alike byte changing every time:
	// runs underneath are opened everywhere, slots are reused, and the steps
	// kept for them reach the budget (plan.h) before the end, after which
	// no more are opened. The patch hardly depends on the budget (within a
	// byte from 2^10 to 2^25 steps); what it bounds is memory, which only
	// diff_bench shows. Here the round trip is checked.
	std::mt19937 rng(5);
	std::string m(16 << 20, '\0');
	for (size_t i = 0; i + 4 <= m.size(); i += 4) {
		char a = static_cast<char>(rng());
		m[i] = m[i + 1] = m[i + 2] = a;
		m[i + 3] = static_cast<char>(rng());
	}
	Scratch s;
	roundtrip(s, harness::pattern(m.size() / 2, 6), m, nullptr);
}

TEST(DiffRoundTrip, FilesLongerThanAPatchCanReach)
{
	// Past the last offset a record can write the files are only compared.
	std::string o(40 << 20, '\0');
	for (size_t i = 0; i < o.size(); i += 1 << 20)
		o[i] = 'o';
	std::string m = o;
	m.replace(1000, 3, "new");
	m[0xFFFFFF] = 'L';
	Scratch s;
	size_t size = 0;
	roundtrip(s, o, m, &size);
	EXPECT_EQ(size, 8 + 8 + 6);
}

TEST(DiffRoundTrip, AcrossTheBlocksTheFilesAreReadIn)
{
	// The files are read in blocks of 256 KiB and planned as they come,
	// with only the last two blocks held; the offsets here are block ends.
	const size_t mib = 1 << 20;
	auto zeros = [](std::string &m, size_t from, size_t to) {
		m.replace(from, to - from, to - from, '\0');
	};
	const struct {
		const char *name;
		std::function<void(std::string &o, std::string &m)> edit;
		size_t size;
	} cases[] = {
	        {"three alike bytes across a block's end",
	         [&](std::string &, std::string &m) { m.replace(mib - 2, 4, "zzzz"); }, 8 + 8},
	        {"the last three bytes of a block and the first of the next",
	         [&](std::string &, std::string &m) {
		         for (size_t p = mib - 3; p <= mib; p++)
			         m[p] = static_cast<char>(~m[p]);
	         },
	         8 + 5 + 4},
	        {"a literal across a block's end",
	         [&](std::string &, std::string &m) {
		         for (size_t p = 2 * mib - 500; p < 2 * mib + 500; p++)
			         m[p] = static_cast<char>(~m[p]);
	         },
	         8 + 5 + 1000},
	        {"a run that reaches back over unchanged bytes, far from the last change",
	         [&](std::string &o, std::string &m) {
		         m[100] = static_cast<char>(~m[100]);
		         zeros(o, 5 * mib - 1000, 5 * mib);
		         o.replace(5 * mib, 300, 300, '\x11');
		         zeros(m, 5 * mib - 1000, 5 * mib + 300);
	         },
	         8 + 6 + 8},
	        {"a run underneath across a block's end",
	         [&](std::string &o, std::string &m) {
		         zeros(o, mib - 40000, mib + 40000);
		         zeros(m, mib - 40000, mib + 40000);
		         for (size_t p = mib - 30000; p < mib + 30000; p += 300)
			         o[p] = '\x11';
	         },
	         8 + 8},
	        {"a run underneath that opens at a block's last byte",
	         [&](std::string &, std::string &m) {
		         zeros(m, 3 * mib - 1, 3 * mib + 3000);
		         for (size_t p = 3 * mib + 49; p < 3 * mib + 3000; p += 100)
			         m[p] = 'x';
	         },
	         8 + 8 + 30 * 6},
	        {"changes 4 MiB apart, as far as the blocks held",
	         [&](std::string &, std::string &m) {
		         m[100] = static_cast<char>(~m[100]);
		         m[4 * mib + 101] = static_cast<char>(~m[4 * mib + 101]);
	         },
	         8 + 6 + 6},
	        {"a run underneath followed over unchanged bytes of its own",
	         [&](std::string &o, std::string &m) {
		         zeros(o, 0, 3 * mib);
		         zeros(m, 0, 3 * mib);
		         o.replace(1000, 3, "\x11\x11\x11");
		         o.replace(2 * mib, 3, "\x11\x11\x11");
	         },
	         8 + 8 + 8},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string o = harness::pattern(6 * mib, 9), m = o;
		c.edit(o, m);
		Scratch s;
		size_t size = 0;
		roundtrip(s, o, m, &size);
		EXPECT_EQ(size, c.size);
	}
}

TEST(DiffRoundTrip, IdenticalFilesGiveAnEmptyPatch)
{
	Scratch s;
	size_t size = 0;
	roundtrip(s, "same", "same", &size);
	EXPECT_EQ(s.read("p.ips"), "PATCHEOF");
}

TEST(DiffRoundTrip, NearTheEndMarkerOffsetAndTheLastOffset)
{
	// 16 MiB files, a few changes around the offsets that matter.
	const size_t n = 0xFFFFFF + 40000;
	std::string o(n, '\0');
	for (size_t i = 0; i < n; i += 4096)
		o[i] = static_cast<char>(i >> 12);
	const struct {
		const char *name;
		std::vector<std::pair<size_t, std::string>> edits;
		std::string tail;
	} cases[] = {
	        {"a byte at 0x454F46", {{eofoffset, "x"}}, ""},
	        {"bytes from 0x454F46", {{eofoffset, "xyz"}}, ""},
	        {"a byte just after 0x454F46", {{eofoffset + 1, "x"}}, ""},
	        {"a run through 0x454F46", {{eofoffset - 5, std::string(100, 'r')}}, ""},
	        {"the last offset", {{0xFFFFFF, "L"}}, ""},
	        {"a literal from the last offset",
	         {{0xFFFFFF - 3, harness::pattern(30000, 4)}},
	         ""},
	        {"growth past the last offset", {}, harness::pattern(5000, 5)},
	        {"a run from the last offset to the farthest byte",
	         {{0xFFFFFF, std::string(40000, 'q')}},
	         std::string(65535 - 40000, 'q')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		std::string m = o;
		for (const auto &e : c.edits)
			m.replace(e.first, e.second.size(), e.second);
		m += c.tail;
		roundtrip(s, o, m, nullptr);
	}
}

TEST(DiffRoundTrip, PastTheLastOffset)
{
	// Past 0xFFFFFF only records that start at or below it reach; past
	// 0xFFFFFF + 50000 only runs. Body sizes, by hand.
	const uint32_t last = 0xFFFFFF, farthest = 0xFFFFFF + 65534;
	std::string marks(0xFFFFFF + 44465 - (last - 65535), '\xEE');
	for (size_t i = 0; i < marks.size(); i += 1234)
		marks[i] = 'x';
	const struct {
		const char *name;
		size_t at;
		std::string bytes;
		size_t body;
	} cases[] = {
	        // A run of 'x' at 0xFFFFFF, then one of zeros over all but its last byte.
	        {"one byte past a literal's reach", last + 50001, "x", 8 + 8},
	        {"the farthest byte", farthest, "x", 8 + 8},
	        {"a literal from 0xFFFFFF", last + 3, "abc", 5 + 6},
	        {"a run from below 0xFFFFFF past a literal's reach", last - 100,
	         std::string(60100, 'q'), 8},
	        // A run underneath and a literal per mark below 0xFFFFFF; above
	        // it, two stacked runs per mark.
	        {"padding with marks across 0xFFFFFF", last - 65535, marks,
	         2 * 8 + 54 * 6 + (36 * 2 + 1) * 8 - 8},
	        {"bytes across a literal's reach", last + 49990, harness::pattern(110, 3), 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		std::string o(std::max<size_t>(c.at + c.bytes.size(), last + 50100), '\0');
		std::string m = o;
		m.replace(c.at, c.bytes.size(), c.bytes);
		size_t size = 0;
		roundtrip(s, o, m, &size);
		if (c.body != 0) {
			EXPECT_EQ(size, 8 + c.body);
		}
	}
}

TEST(DiffRoundTrip, NoRecordStartsAtTheEndMarkersOffset)
{
	// Where a split of a run underneath or the end of a stepped-over
	// stretch would fall on 0x454F46, a record would start there and end
	// the patch early; parse() checks that none does.
	std::string under(100000, '\xAA');
	for (size_t i = 500; i < under.size(); i += 1000)
		under[i] = 'x';
	const struct {
		const char *name;
		size_t at;
		std::string bytes;
	} cases[] = {
	        {"a run underneath split at 0x454F46", eofoffset - 65535, under},
	        {"a change just after a stretch that ends there", eofoffset + 1, "xy"},
	        {"a change at 0x454F46 after a stretch", eofoffset, "xy"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		std::string o(eofoffset + 200000, '\0');
		std::string m = o;
		m.replace(c.at, c.bytes.size(), c.bytes);
		roundtrip(s, o, m, nullptr);
	}
}

TEST(DiffSize, SmallestPatchOnSmallPairs)
{
	Scratch s;
	for (uint32_t seed = 1000; seed < 1400; seed++) {
		Pair c = generate(seed, seed % 4 ? 120 : 3000);
		SCOPED_TRACE(c.description);
		size_t size = 0;
		roundtrip(s, c.original, c.modified, &size);
		EXPECT_EQ(size, 8 + smallestlayered(c.original, c.modified));
		EXPECT_LE(size, 8 + smallest(c.original, c.modified));
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(DiffSize, TheOracleOnThousandsOfSmallPairs)
{
	// The planner on its own against the exhaustive search of its model.
	// Read whole before the first step, every pair gets the smallest patch
	// (this fails when a run underneath is dropped while it may still pay,
	// as with the margin for a record across q left out of dropslots).
	// With the tail, rules of thumb drop runs underneath (dropafter,
	// unseenfor) and one of the first 1000 pairs comes out 2 bytes above the
	// search; the bounds are that. With dropafter 9 there are 6 such pairs
	// (8 bytes in all), with unseenfor 8 there are 14 (25 bytes). Raising
	// them would only slow dense pairs, which diff_bench shows.
	Scratch s;
	int over = 0;
	size_t excess = 0;
	for (uint32_t seed = 1; seed <= 3000; seed++) {
		oracle::Small c = oracle::smallpair(seed);
		for (bool tail : {false, true}) {
			if (tail && seed > 1000)
				break;
			oracle::Small t = tail ? oracle::withtail(c) : c,
			              searched = tail ? oracle::withtail(c, 2) : c;
			SCOPED_TRACE("seed " + std::to_string(seed) +
			             (tail ? " with the tail" : "") + ": " +
			             std::to_string(t.original.size()) + " -> " +
			             std::to_string(t.modified.size()) + " bytes");
			std::string patch = planned(s, t.original, t.modified);
			ASSERT_NE(patch, "");
			Parsed parsed = parse(patch);
			ASSERT_TRUE(parsed.wellformed) << parsed.why;
			model::Outcome applied = model::apply(t.original, patch, "p.ips");
			ASSERT_EQ(applied.status, 0);
			ASSERT_TRUE(applied.target == t.modified)
			        << "the patch does not give the modified file";
			size_t best = 8 + smallestlayered(searched.original, searched.modified);
			ASSERT_LE(patch.size(), 8 + smallest(searched.original, searched.modified));
			if (!tail) {
				ASSERT_EQ(patch.size(), best);
				continue;
			}
			ASSERT_GE(patch.size(), best);
			over += patch.size() > best;
			excess += patch.size() - best;
		}
	}
	EXPECT_LE(over, 1);
	EXPECT_LE(excess, 2u);
}

TEST(DiffSize, ARunUnderneathThatPaysForItselfLate)
{
	// Zeros underneath from 0 have to write back the 13 bytes after the
	// first three, 18 more than the flat layer, and then save 2 bytes in
	// each of the 20 groups. Read whole, the pair gets the 154 bytes the
	// search finds; with more to read after it, the run is dropped at 18
	// more by the rule of thumb, and the patch is 176 bytes.
	oracle::Small c;
	std::string &o = c.original, &m = c.modified;
	o = "\x11\x22\x33\x44";
	m = std::string(3, '\0') + "\x44";
	for (char b = 1; b <= 12; b++) {
		o += b;
		m += b;
	}
	for (int g = 0; g < 20; g++) {
		o += std::string(7, '\0') + std::string(3, '\x99');
		m += std::string(9, '\0') + "\x07";
	}
	ASSERT_EQ(m.size(), 216u);
	EXPECT_EQ(8 + smallestlayered(o, m), 154u);
	const struct {
		const char *name;
		oracle::Small pair;
		size_t size;
	} cases[] = {
	        {"read whole", c, 154},
	        {"with more to read", oracle::withtail(c), 176},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		Scratch s;
		size_t size = 0;
		roundtrip(s, t.pair.original, t.pair.modified, &size);
		EXPECT_EQ(size, t.size);
	}
}

TEST(DiffSize, ChoosesTheCheaperEncoding)
{
	// Body sizes, by hand: 5 + n for a literal, 8 for a run.
	const struct {
		const char *name;
		std::string original, modified;
		size_t body;
	} cases[] = {
	        {"one byte", "abc", "aXc", 6},
	        {"gap of 4 bridged", "abcdefghij",
	         "Xbcd"
	         "eXghij",
	         5 + 6},
	        {"gap of 6 not bridged", "abcdefghijkl", "XbcdefgXijkl", 12},
	        {"three alike bytes: a literal", "....", "aaa.", 8},
	        {"four alike bytes: a run", ".....", "aaaa.", 8},
	        {"long run", std::string(1000, '.'), std::string(1000, 'a'), 8},
	        {"run then literal", "..........", "aaaaaaaaXY", 8 + 7},
	        {"one run over changes and the alike bytes between",
	         std::string(30, '.') + std::string(40, 'a') + std::string(30, '.'),
	         std::string(100, 'a'), 8},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		size_t size = 0;
		roundtrip(s, c.original, c.modified, &size);
		EXPECT_EQ(size, 8 + c.body);
		EXPECT_EQ(c.body, smallest(c.original, c.modified));
	}
}

TEST(DiffSize, RunsUnderneathOtherRecords)
{
	// A run may lie under the records that interrupt it: one run and a
	// literal per interruption, where records side by side need a run again
	// after each one.
	std::string table(3000, '\0'), ff(100000, '\xFF');
	for (size_t i = 7; i < table.size(); i += 10)
		table[i] = static_cast<char>(i);
	for (size_t i = 500; i < ff.size(); i += 1000)
		ff[i] = 'x';
	const struct {
		const char *name;
		std::string original, modified;
		size_t body;
	} cases[] = {
	        {"a run with one byte inside", std::string(40, '.'),
	         std::string(20, 'a') + "b" + std::string(19, 'a'), 8 + 6},
	        {"a sparse table", harness::pattern(3000, 5), table, 8 + 300 * 6},
	        {"padding with marks", std::string(100000, '.'), ff, 2 * 8 + 100 * 6},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		size_t size = 0;
		roundtrip(s, c.original, c.modified, &size);
		EXPECT_EQ(size, 8 + c.body);
		if (c.modified.size() < 10000) {
			EXPECT_LT(size, 8 + smallest(c.original, c.modified));
		}
	}
}

// The library's planner with its shortcuts (steady stretches stepped over
// in bulk) or without (each position stepped into alone), from its own
// header; the patch, or "" when none can be made, and the checksum of the
// steps it kept.
std::string plannedwith(bool shortcuts, const std::string &o, const std::string &m, uint64_t *kept)
{
	orvane_creator *c = orvane_ips_creator_new(m.size());
	c->plan.shortcuts = shortcuts;
	int more = harness::feedblocks(c, o, m);
	std::string p;
	if (more == 0) {
		p.resize(orvane_ips_create_size(c));
		orvane_ips_create_read(c, reinterpret_cast<unsigned char *>(&p[0]), p.size());
	}
	*kept = c->plan.keptsum();
	orvane_ips_creator_free(c);
	return p;
}

// The same patch, from the same steps kept, with the shortcuts and without.
void sameplan(const std::string &o, const std::string &m, bool mustmake)
{
	uint64_t a, b;
	std::string with = plannedwith(true, o, m, &a), without = plannedwith(false, o, m, &b);
	ASSERT_TRUE(!mustmake || !with.empty());
	ASSERT_TRUE(with == without) << with.size() << " bytes against " << without.size();
	ASSERT_EQ(a, b) << "the steps kept differ";
}

TEST(DiffSize, ShortcutsChangeNoPatch)
{
	// Each shortcut, where it begins and where it must stop: long runs of
	// one byte with their run underneath (across 65535-byte pieces, with
	// bytes here and there that need not be written), stretches where
	// every byte changes (and literals of 50000), bytes unchanged among
	// changed ones, patterns that open runs underneath, 0x454F46 and
	// 0xFFFFFF. Files over 256 KiB, which are not read whole first.
	auto random = [](std::string &s, size_t from, size_t n, std::mt19937 &rng) {
		for (size_t i = from; i < from + n && i < s.size(); i++)
			s[i] = static_cast<char>(rng());
	};
	const struct {
		const char *name;
		size_t size, grown;
		std::function<void(std::string &, std::string &, std::mt19937 &)> make;
	} cases[] = {
	        {"zeros over random bytes", 600000, 0,
	         [](std::string &, std::string &m, std::mt19937 &) { m.assign(m.size(), '\0'); }},
	        {"nothing to zeros", 0, 500000,
	         [](std::string &, std::string &m, std::mt19937 &) { m.assign(m.size(), '\0'); }},
	        {"0xFF with a mark every 1000 bytes", 700000, 0,
	         [](std::string &, std::string &m, std::mt19937 &) {
		         for (size_t i = 0; i < m.size(); i++)
			         m[i] = i % 1000 == 500 ? 'x' : '\xFF';
	         }},
	        {"zeroed blocks", 900000, 0,
	         [](std::string &, std::string &m, std::mt19937 &rng) {
		         for (int i = 0; i < 12; i++) {
			         size_t n = 1 + rng() % 150000, at = rng() % (m.size() - n);
			         std::fill_n(&m[at], n, '\0');
		         }
	         }},
	        {"everything different", 400000, 0,
	         [&](std::string &, std::string &m, std::mt19937 &rng) {
		         random(m, 0, m.size(), rng);
	         }},
	        {"every seventh byte the same", 400000, 0,
	         [&](std::string &o, std::string &m, std::mt19937 &rng) {
		         random(m, 0, m.size(), rng);
		         for (size_t i = 0; i < m.size(); i += 7)
			         m[i] = o[i];
	         }},
	        {"changes with gaps of 4, 5 and 6 bytes", 400000, 0,
	         [](std::string &, std::string &m, std::mt19937 &) {
		         for (size_t p = 0, gap = 4; p < m.size();
		              p += gap + 1, gap = gap == 6 ? 4 : gap + 1)
			         m[p] = static_cast<char>(~m[p]);
	         }},
	        {"four alike bytes among changed ones, the first two unchanged", 400000, 0,
	         [&](std::string &o, std::string &m, std::mt19937 &rng) {
		         random(m, 0, m.size(), rng);
		         for (size_t a = 100; a + 4 < m.size(); a += 20 + rng() % 60) {
			         o[a + 1] = o[a];
			         std::fill_n(&m[a], 4, o[a]);
			         o[a + 2] = static_cast<char>(~o[a]);
			         o[a + 3] = static_cast<char>(~o[a]);
		         }
	         }},
	        {"three alike bytes, then one other", 400000, 0,
	         [](std::string &, std::string &m, std::mt19937 &rng) {
		         for (size_t i = 0; i + 4 <= m.size(); i += 4) {
			         m[i] = m[i + 1] = m[i + 2] = static_cast<char>(rng());
			         m[i + 3] = static_cast<char>(rng());
		         }
	         }},
	        {"runs of 3 to 5 between random bytes", 400000, 0,
	         [](std::string &, std::string &m, std::mt19937 &rng) {
		         for (size_t p = 0; p + 8 < m.size();) {
			         size_t n = 3 + rng() % 3;
			         std::fill_n(&m[p], n, '\x55');
			         p += n;
			         m[p++] = static_cast<char>(rng());
			         m[p++] = static_cast<char>(rng());
		         }
	         }},
	        {"zeros and random bytes over 0x454F46", 0x454F46 + 90000, 0,
	         [&](std::string &, std::string &m, std::mt19937 &rng) {
		         std::fill_n(&m[eofoffset - 80000], 70000, '\0');
		         random(m, eofoffset - 10000, 20000, rng);
		         std::fill_n(&m[eofoffset + 10000], 70000, '\0');
	         }},
	        {"zeros up to and past 0xFFFFFF", 0xFFFFFF + 1, 60000,
	         [](std::string &, std::string &m, std::mt19937 &) {
		         std::fill(m.begin() + 0xFFFFFF - 150000, m.end(), '\0');
	         }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::mt19937 rng(3);
		std::string o(c.size, '\0');
		random(o, 0, o.size(), rng);
		std::string m = o + std::string(c.grown, '\x11');
		c.make(o, m, rng);
		sameplan(o, m, true);
	}
	// Both files of a few byte values, in runs of random lengths: runs
	// underneath open, close and open again, most bytes need not be
	// written, and runs of four alike begin with bytes that need not.
	for (uint32_t seed = 1; seed <= 24; seed++) {
		SCOPED_TRACE("few values, seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		const unsigned values = 2 + seed % 3, longest = 1 + seed % 7 * (seed % 2 ? 3 : 40);
		auto runs = [&](std::string &s) {
			for (size_t i = 0; i < s.size();) {
				size_t n = std::min<size_t>(1 + rng() % longest, s.size() - i);
				std::fill_n(&s[i], n, static_cast<char>(rng() % values * 0x55));
				i += n;
			}
		};
		std::string o(270000 + rng() % 100000, '\0'), m;
		runs(o);
		m = o;
		size_t from = rng() % (o.size() / 2), to = from + rng() % (o.size() - from);
		std::string middle(to - from, '\0');
		runs(middle);
		m.replace(from, middle.size(), middle);
		sameplan(o, m, false);
	}
	// And pairs drawn from seeds: runs, random bytes and patterns of random
	// lengths over random, zero or patterned files, some grown.
	for (uint32_t seed = 1; seed <= 40; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
		std::string o(260000 + below(500000), '\0');
		if (seed % 3 != 0)
			random(o, 0, o.size(), rng);
		std::string m = o + std::string(seed % 4 == 0 ? below(100000) : 0, '\0');
		for (int e = 1 + static_cast<int>(below(30)); e > 0; e--) {
			size_t n = 1 + below(below(4) == 0 ? 200000 : 3000);
			size_t at = below(m.size() - std::min(n, m.size() - 1));
			char v = below(3) == 0 ? '\0' : static_cast<char>(rng());
			size_t period = 1 + below(6);
			for (size_t i = at; i < std::min(at + n, m.size()); i++) {
				switch (e % 4) {
				case 0:
					m[i] = v;
					break;
				case 1:
					m[i] = static_cast<char>(rng());
					break;
				case 2:
					m[i] = (i - at) / period % 2 ? v : static_cast<char>(rng());
					break;
				default:
					if (below(8) != 0)
						m[i] = v;
					break;
				}
			}
		}
		sameplan(o, m, false);
	}
}

TEST(DiffRefuse, WhatNoPatchCanExpress)
{
	const std::string old = "old contents";
	const struct {
		const char *name;
		std::vector<std::string> args;
		int status;
		std::string err;
	} cases[] = {
	        {"no arguments", {}, 2, usageline},
	        {"two arguments", {"o.bin", "m.bin"}, 2, usageline},
	        {"shorter",
	         {"o.bin", "short.bin", "p.ips"},
	         1,
	         "orvane-diff: short.bin is shorter than o.bin: a patch cannot shrink a file\n"},
	        {"patch is the original",
	         {"o.bin", "m.bin", "o.bin"},
	         2,
	         "orvane-diff: o.bin is one of the files to compare\n"},
	        {"patch is the modified file",
	         {"o.bin", "m.bin", "./m.bin"},
	         2,
	         "orvane-diff: ./m.bin is one of the files to compare\n"},
	        {"missing original",
	         {"none.bin", "m.bin", "p.ips"},
	         2,
	         "orvane-diff: none.bin: No such file or directory\n"},
	        {"missing modified",
	         {"o.bin", "none.bin", "p.ips"},
	         2,
	         "orvane-diff: none.bin: No such file or directory\n"},
	        {"original is a folder",
	         {"dir", "m.bin", "p.ips"},
	         2,
	         "orvane-diff: dir: Is a directory\n"},
	        {"patch folder missing",
	         {"o.bin", "m.bin", "nodir/p.ips"},
	         2,
	         "orvane-diff: nodir/p.ips: No such file or directory\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Windows gives its own reason for a folder: Permission denied.
		if (!harness::posix() && c.err.find("Is a directory") != std::string::npos)
			continue;
		Scratch s;
		s.write("o.bin", "original");
		s.write("m.bin", "modified!");
		s.write("short.bin", "short");
		s.write("p.ips", old);
		mkdir(s.path("dir").c_str(), 0700);
		auto r = diff(s, c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(s.read("p.ips"), old);
		EXPECT_EQ(s.read("o.bin"), "original");
		EXPECT_EQ(s.read("m.bin"), "modified!");
		EXPECT_EQ(s.names(), "dir m.bin o.bin p.ips short.bin");
	}
}

TEST(DiffOptions, HelpVersionAndTheEndOfOptions)
{
	const std::string usage = usageline;
	const std::string help =
	        usage +
	        "Writes a patch that turns original into modified: IPS, as small as its model "
	        "allows, or BPS or UPS with --format or for a patch named .bps or .ups (see the "
	        "man page).\n"
	        "Options:\n"
	        "  --format=ips|bps|ups  the format (default: by the patch's extension, else IPS)\n"
	        "  --metadata=FILE       put FILE's bytes in the BPS patch (by custom UTF-8 text)\n"
	        "  --memory=SIZE         bound a BPS patch's index: bytes, or K, M, G (default "
	        "128M)\n"
	        "  --quiet               show no progress bar (shown only on a terminal)\n"
	        "  -h, --help            print this text\n"
	        "  --version             print the version\n"
	        "  --                    end the options (for a file whose name begins with -)\n" +
	        harness::manualline("orvane-diff");
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;
	} cases[] = {
	        {{"--help"}, 0, help, ""},
	        {{"-h"}, 0, help, ""},
	        {{"o.bin", "m.bin", "p.ips", "--help"}, 0, help, ""},
	        {{"--version"}, 0, std::string("orvane-diff ") + ORVANE_VERSION + "\n", ""},
	        {{"-x", "o.bin", "m.bin", "p.ips"}, 2, "", usage},
	        {{"o.bin", "m.bin", "--patch"}, 2, "", usage},
	        {{"--", "-o.bin", "m.bin", "p.ips"}, 0, "", ""},
	        {{"--", "o.bin", "m.bin", "--help"}, 0, "", ""},
	        {{"o.bin", "--", "m.bin"}, 2, "", usage},
	        {{"--format=xps", "o.bin", "m.bin", "p.ips"}, 2, "", usage},
	        {{"--format=bps", "--format=ups", "o.bin", "m.bin", "p.ips"}, 2, "", usage},
	        {{"o.bin", "m.bin", "p.ips", "--format"}, 2, "", usage},
	        {{"o.bin", "m.bin", "p.ips", "--metadata"}, 2, "", usage},
	        {{"--formats=bps", "o.bin", "m.bin", "p.ips"}, 2, "", usage},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
		Scratch s;
		s.write("o.bin", "abc");
		s.write("-o.bin", "abc");
		s.write("m.bin", "aXc");
		auto r = s.diff(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0 && c.out.empty()) {
			EXPECT_EQ(s.read(c.args.back()), Patch().literal(1, "X").end().bytes());
		}
	}
}

TEST(DiffRefuse, DifferencePastTheLastReachableOffset)
{
	const uint32_t reach = 0xFFFFFF + 65535; // no record writes here
	const struct {
		const char *name;
		size_t at;
		std::string bytes;
		std::string offset;
	} cases[] = {
	        {"first unreachable byte", reach, "x", "16842750 (0x100FFFE)"},
	        {"far past it", reach + 1000000, "x", "17842750 (0x110423E)"},
	        {"the last reachable byte too", reach - 1, "xy", "16842750 (0x100FFFE)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		std::string o(c.at + 100, '\0');
		std::string m = o;
		m.replace(c.at, c.bytes.size(), c.bytes);
		s.write("o.bin", o);
		s.write("m.bin", m);
		auto r = diff(s, {"o.bin", "m.bin", "p.ips"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "orvane-diff: m.bin differs from o.bin at offset " + c.offset +
		                         ", past the last offset a patch can write\n");
		EXPECT_EQ(s.names(), "m.bin o.bin");
	}
}

TEST(DiffRefuse, FailedWriteLeavesTheOldPatch)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	// The limit's signal is not ignored here: orvane-diff must ignore it
	// itself and report the failed write.
	for (const char *name : {"p.ips", "p.bps", "p.ups"}) {
		SCOPED_TRACE(name);
		Scratch s;
		s.write("o.bin", "");
		s.write("m.bin", harness::pattern(5000, 2));
		s.write(name, "old");
		auto r = s.tool("orvane-diff", {"o.bin", "m.bin", name}, "ulimit -f 1;");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, std::string("orvane-diff: ") + name + ": File too large\n");
		EXPECT_EQ(s.read(name), "old");
		EXPECT_EQ(s.names(), std::string("m.bin o.bin ") + name);
	}
}

// The patch the library makes of two files in the format, in this process.
std::string libpatch(orvane_format format, const std::string &o, const std::string &m,
                     const std::string &metadata = "")
{
	const unsigned char *ob = reinterpret_cast<const unsigned char *>(o.data()),
	                    *mb = reinterpret_cast<const unsigned char *>(m.data()),
	                    *db = reinterpret_cast<const unsigned char *>(metadata.data());
	unsigned char *patch = nullptr;
	size_t size = 0;
	char why[200];
	int status = format == ORVANE_BPS ? orvane_bps_create(ob, o.size(), mb, m.size(), db,
	                                                      metadata.size(), &patch, &size)
	             : format == ORVANE_UPS
	                     ? orvane_ups_create(ob, o.size(), mb, m.size(), &patch, &size)
	                     : orvane_ips_create(ob, o.size(), mb, m.size(), &patch, &size, why,
	                                         sizeof why);
	EXPECT_EQ(status, ORVANE_OK);
	std::string p(reinterpret_cast<char *>(patch), size);
	orvane_free(patch);
	return p;
}

// The model applies a BPS or UPS patch to the original and gives the
// modified file.
void modelmakes(const std::string &patch, const std::string &o, const std::string &m)
{
	deltamodel::outcome r = deltamodel::apply(deltamodel::bytes(patch.begin(), patch.end()),
	                                          deltamodel::bytes(o.begin(), o.end()), false);
	ASSERT_EQ(r.status, deltamodel::ok) << r.rule;
	EXPECT_TRUE(r.target == deltamodel::bytes(m.begin(), m.end()));
}

TEST(DiffFormats, ByTheOptionOrThePatchsName)
{
	std::string o = harness::pattern(20000, 4), m = o;
	m.insert(3000, "inserted");
	m.erase(9000, 700);
	m += o.substr(100, 2000);
	const struct {
		std::vector<std::string> args;
		orvane_format format;
	} cases[] = {
	        {{"o.bin", "m.bin", "p.ips"}, ORVANE_IPS},
	        {{"o.bin", "m.bin", "p.bps"}, ORVANE_BPS},
	        {{"o.bin", "m.bin", "p.ups"}, ORVANE_UPS},
	        {{"o.bin", "m.bin", "P.BPS"}, ORVANE_BPS},
	        {{"o.bin", "m.bin", "p.Ups"}, ORVANE_UPS},
	        {{"o.bin", "m.bin", "p"}, ORVANE_IPS},
	        {{"o.bin", "m.bin", "p.bps.ips"}, ORVANE_IPS},
	        {{"o.bin", "m.bin", "p.bpsx"}, ORVANE_IPS},
	        {{"o.bin", "m.bin", "dir.bps/p"}, ORVANE_IPS},
	        {{"--format=bps", "o.bin", "m.bin", "p.ips"}, ORVANE_BPS},
	        {{"--format", "ups", "o.bin", "m.bin", "p.bps"}, ORVANE_UPS},
	        {{"--format=ips", "o.bin", "m.bin", "p.bps"}, ORVANE_IPS},
	        {{"o.bin", "m.bin", "p.bps", "--format=ups"}, ORVANE_UPS},
	        {{"--", "o.bin", "m.bin", "--p.bps"}, ORVANE_BPS},
	};
	for (const auto &c : cases) {
		bool optionlast = c.args.back().compare(0, 8, "--format") == 0;
		const std::string &name = c.args[c.args.size() - (optionlast ? 2 : 1)];
		SCOPED_TRACE(name);
		Scratch s;
		s.write("o.bin", o);
		s.write("m.bin", m);
		mkdir(s.path("dir.bps").c_str(), 0700);
		auto r = s.diff(c.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		std::string patch = s.read(name);
		EXPECT_TRUE(patch == libpatch(c.format, o, m)) << "not the library's patch";
		if (c.format != ORVANE_IPS)
			modelmakes(patch, o, m);
	}
}

TEST(DiffFormats, BPSAndUPSExpressWhatIPSCannot)
{
	// Shorter, and changed past the last offset an IPS record reaches: the
	// IPS run refuses, BPS and UPS make patches.
	const std::string big(0xFFFFFF + 65535 + 100, 'b');
	std::string changed = big;
	changed[big.size() - 10] = 'c';
	const struct {
		const char *name;
		std::string original, modified;
	} cases[] = {
	        {"shorter", "original bytes", "orig"},
	        {"changed past the reach", big, changed},
	        {"to nothing", "original bytes", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		EXPECT_EQ(s.diff({"o.bin", "m.bin", "p.ips"}).status, 1);
		for (const char *name : {"p.bps", "p.ups"}) {
			auto r = s.diff({"o.bin", "m.bin", name});
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			modelmakes(s.read(name), c.original, c.modified);
		}
	}
}

TEST(DiffFormats, MetadataFromAFile)
{
	const std::string xml = "<?xml version=\"1.0\"?>\n<patch>caf\xC3\xA9</patch>\n";
	const struct {
		const char *name;
		std::vector<std::string> args;
		int status;
		std::string err, metadata;
	} cases[] = {
	        {"given", {"--metadata=meta.xml", "o.bin", "m.bin", "p.bps"}, 0, "", xml},
	        {"given apart", {"--metadata", "meta.xml", "o.bin", "m.bin", "p.bps"}, 0, "", xml},
	        {"empty", {"--metadata=empty", "o.bin", "m.bin", "p.bps"}, 0, "", ""},
	        {"for an IPS patch",
	         {"--metadata=meta.xml", "o.bin", "m.bin", "p.ips"},
	         2,
	         "orvane-diff: --metadata goes into BPS patches only\n",
	         ""},
	        {"for a UPS patch",
	         {"--metadata=meta.xml", "--format=ups", "o.bin", "m.bin", "p.bps"},
	         2,
	         "orvane-diff: --metadata goes into BPS patches only\n",
	         ""},
	        {"missing",
	         {"--metadata=none.xml", "o.bin", "m.bin", "p.bps"},
	         2,
	         "orvane-diff: none.xml: No such file or directory\n",
	         ""},
	        {"the patch itself",
	         {"--metadata=p.bps", "o.bin", "m.bin", "p.bps"},
	         2,
	         "orvane-diff: p.bps is the metadata file: the patch would overwrite it\n",
	         ""},
	        {"the patch itself, by another path",
	         {"--metadata=meta.xml", "--format=bps", "o.bin", "m.bin", "./meta.xml"},
	         2,
	         "orvane-diff: ./meta.xml is the metadata file: the patch would overwrite it\n",
	         ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("o.bin", "abcdef");
		s.write("m.bin", "abXdef");
		s.write("meta.xml", xml);
		s.write("empty", "");
		s.write(c.args.back(), "old");
		auto r = s.diff(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		if (c.status != 0) {
			EXPECT_EQ(s.read(c.args.back()), "old");
			continue;
		}
		std::string patch = s.read(c.args.back());
		EXPECT_TRUE(patch == libpatch(ORVANE_BPS, "abcdef", "abXdef", c.metadata));
		modelmakes(patch, "abcdef", "abXdef");
	}
}

TEST(DiffFormats, UPSFromAPipe)
{
	if (!harness::native())
		GTEST_SKIP() << "FIFOs are POSIX only";
	// No size to write the header with before the bytes come: read whole.
	Scratch s;
	std::string o = harness::pattern(300000, 8), m = o;
	m[1000] = 'x';
	m += "more";
	s.write("o.bin", o);
	s.write("m.bin", m);
	auto r = s.tool("orvane-diff", {"o.bin", "in.pipe", "p.ups"},
	                "mkfifo in.pipe && { cat m.bin > in.pipe & } &&");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(s.read("p.ups") == libpatch(ORVANE_UPS, o, m));
}

} // namespace

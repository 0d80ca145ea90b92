// BPS patches made within a budget of memory (orvane_bps_create_bounded, and
// orvane-diff --memory): held to the independent model (deltamodel.h) where
// the index is thinned to fit, the same bytes as orvane_bps_create where it
// is not, copies found from anywhere, progress reported and stopping the
// call, and --memory's sizes read or refused (--quiet beside them).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpsoracle.h"
#include "deltamodel.h"
#include "harness.h"
#include "orvane.h"

using harness::Scratch;

namespace {

const unsigned char *bytesof(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

deltamodel::bytes tobytes(const std::string &s)
{
	return deltamodel::bytes(s.begin(), s.end());
}

std::string random(size_t n, std::mt19937 &rng)
{
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(rng());
	return s;
}

std::string made(int status, unsigned char *patch, size_t size)
{
	EXPECT_EQ(status, ORVANE_OK);
	std::string p(reinterpret_cast<char *>(patch), size);
	orvane_free(patch);
	return p;
}

std::string bounded(const std::string &s, const std::string &t, uint64_t memory)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	int status = orvane_bps_create_bounded(bytesof(s), s.size(), bytesof(t), t.size(), nullptr,
	                                       0, memory, nullptr, nullptr, &patch, &size);
	return made(status, patch, size);
}

std::string unbounded(const std::string &s, const std::string &t)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	int status = orvane_bps_create(bytesof(s), s.size(), bytesof(t), t.size(), nullptr, 0,
	                               &patch, &size);
	return made(status, patch, size);
}

void modelmakes(const std::string &patch, const std::string &s, const std::string &t)
{
	deltamodel::outcome surveyed = deltamodel::survey(tobytes(patch));
	ASSERT_EQ(surveyed.status, deltamodel::ok) << surveyed.rule;
	deltamodel::outcome o = deltamodel::apply(tobytes(patch), tobytes(s), false);
	ASSERT_EQ(o.status, deltamodel::ok) << o.rule;
	EXPECT_TRUE(o.target == tobytes(t)) << "the model does not make the target of it";
}

// A file and that file edited: bytes changed, stretches in and out, moved
// from far off, repeated from the target's own past, runs; a few values
// only in some, so that windows repeat and buckets fill.
struct Pair {
	std::string original, modified, description;
};

Pair generate(uint32_t seed, size_t size)
{
	std::mt19937 rng(seed);
	auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
	Pair c;
	c.original = random(size, rng);
	if (seed % 4 == 0)
		for (auto &ch : c.original)
			ch = static_cast<char>(below(3));
	std::string m = c.original;
	for (int e = 0; e < 40; e++) {
		size_t at = below(m.size() + 1), len = 1 + below(below(2) ? 16 : 5000);
		switch (below(5)) {
		case 0:
			for (size_t k = 0; k < len && at + k < m.size(); k += 1 + below(7))
				m[at + k] = static_cast<char>(rng());
			break;
		case 1:
			m.insert(at, random(len, rng));
			break;
		case 2:
			m.erase(at, len);
			break;
		case 3:
			m.insert(at, m.substr(below(m.size()), len));
			break;
		default:
			m.insert(at, std::string(len, static_cast<char>(rng())));
		}
	}
	c.modified = m;
	c.description = "seed " + std::to_string(seed) + ": " + std::to_string(c.original.size()) +
	                " -> " + std::to_string(m.size()) + " bytes";
	return c;
}

TEST(BoundedCreate, ThinnedIndexesHoldToTheModel)
{
	// At the least budget, pairs of a few hundred KiB thin both tables and
	// check their windows; at the default, and past it, they are untouched,
	// and the patch is the one orvane_bps_create makes.
	const uint64_t least = ORVANE_BPS_LEASTMEMORY;
	for (uint32_t seed = 1; seed <= 12; seed++) {
		Pair c = generate(seed, seed % 3 == 0 ? 40000 : 150000 * (seed % 3 + 1));
		SCOPED_TRACE(c.description);
		std::string thinned = bounded(c.original, c.modified, least);
		modelmakes(thinned, c.original, c.modified);
		std::string whole = unbounded(c.original, c.modified);
		EXPECT_TRUE(bounded(c.original, c.modified, uint64_t(1) << 30) == whole);
		EXPECT_TRUE(bounded(c.original, c.modified, 0) == whole);
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(BoundedCreate, SmallPairsAtTheLeastBudgetAreTheSmallest)
{
	// Small pairs need less than any budget: at the least, the exhaustive
	// search's patch, as small as the oracle's.
	for (uint32_t seed = 1; seed <= 60; seed++) {
		bpsoracle::Pair c = bpsoracle::smallpair(seed);
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::string patch = bounded(c.source, c.target, ORVANE_BPS_LEASTMEMORY);
		modelmakes(patch, c.source, c.target);
		EXPECT_EQ(patch.size(), bpsoracle::around(c.source.size(), c.target.size()) +
		                                bpsoracle::smallest(c.source, c.target));
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(BoundedCreate, CopiesComeFromAnywhereWhenThinned)
{
	// 4 MiB of source at the least budget: its table holds a position in
	// 512 or so. Stretches of 8 KiB from its first and last bytes, and from
	// the target's own beginning, are each found: the patch holds about the
	// new bytes alone.
	std::mt19937 rng(7);
	std::string s = random(4 << 20, rng), fresh = random(64 << 10, rng);
	std::string t = fresh + s.substr(0, 8192) + s.substr(s.size() - 8192) +
	                s.substr(2 << 20, 8192) + random(300, rng) + fresh.substr(0, 8192) +
	                s.substr(1000, 8192);
	std::string patch = bounded(s, t, ORVANE_BPS_LEASTMEMORY);
	modelmakes(patch, s, t);
	EXPECT_LT(patch.size(), fresh.size() + 300 + 200);
}

struct Calls {
	std::vector<std::pair<uint64_t, uint64_t>> seen;
	size_t stopat = SIZE_MAX;
};

int record(void *user, uint64_t done, uint64_t total)
{
	Calls *c = static_cast<Calls *>(user);
	c->seen.push_back({done, total});
	return c->seen.size() >= c->stopat ? 1 : 0;
}

TEST(BoundedCreate, ProgressGrowsToTheWholeAndCanStop)
{
	std::mt19937 rng(11);
	const struct {
		const char *name;
		size_t source, target;
	} cases[] = {{"empty", 0, 0}, {"small", 100, 120}, {"past 16 MiB", 20 << 20, 18 << 20}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string s = random(c.source, rng), t = s.substr(0, c.target / 2);
		t += random(c.target - t.size(), rng);
		Calls calls;
		unsigned char *patch = nullptr;
		size_t size = 0;
		ASSERT_EQ(orvane_bps_create_bounded(bytesof(s), s.size(), bytesof(t), t.size(),
		                                    nullptr, 0, uint64_t(1) << 30, record, &calls,
		                                    &patch, &size),
		          ORVANE_OK);
		std::string p(reinterpret_cast<char *>(patch), size);
		orvane_free(patch);
		modelmakes(p, s, t);
		const uint64_t whole = 4 * uint64_t(t.size()) + 2 * uint64_t(s.size());
		ASSERT_FALSE(calls.seen.empty());
		for (size_t i = 0; i < calls.seen.size(); i++) {
			EXPECT_EQ(calls.seen[i].second, whole);
			if (i > 0) {
				EXPECT_GE(calls.seen[i].first, calls.seen[i - 1].first);
			}
		}
		EXPECT_EQ(calls.seen.back().first, whole);
		if (whole > (uint64_t(64) << 20)) {
			EXPECT_GE(calls.seen.size(), size_t(whole >> 24) - 1);
		}
		// Stopped at its first call, the call ends with nothing made.
		Calls first;
		first.stopat = 1;
		patch = nullptr;
		EXPECT_EQ(orvane_bps_create_bounded(bytesof(s), s.size(), bytesof(t), t.size(),
		                                    nullptr, 0, uint64_t(1) << 30, record, &first,
		                                    &patch, &size),
		          ORVANE_ECALLBACK);
		EXPECT_EQ(patch, nullptr);
		EXPECT_EQ(size, 0u);
		EXPECT_EQ(first.seen.size(), 1u);
	}
}

TEST(BoundedCreate, ABudgetBelowTheLeastIsRefused)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	const unsigned char a[1] = {1};
	EXPECT_EQ(orvane_bps_create_bounded(a, 1, a, 1, nullptr, 0, ORVANE_BPS_LEASTMEMORY - 1,
	                                    nullptr, nullptr, &patch, &size),
	          ORVANE_ERANGE);
	EXPECT_EQ(orvane_bps_create_bounded(nullptr, 1, a, 1, nullptr, 0, 0, nullptr, nullptr,
	                                    &patch, &size),
	          ORVANE_ERANGE);
	ASSERT_EQ(orvane_bps_create_bounded(a, 1, a, 1, nullptr, 0, ORVANE_BPS_LEASTMEMORY, nullptr,
	                                    nullptr, &patch, &size),
	          ORVANE_OK);
	orvane_free(patch);
}

TEST(BoundedCreate, MemoryOption)
{
	std::mt19937 rng(5);
	Pair c = generate(3, 400000);
	const std::string whole = unbounded(c.original, c.modified);
	const std::string thinned = bounded(c.original, c.modified, ORVANE_BPS_LEASTMEMORY);
	ASSERT_FALSE(thinned == whole) << "the least budget should thin this pair's index";
	const struct {
		std::string given;
		int status;
		std::string err, patch;
	} cases[] = {
	        {"--memory=1M", 0, "", thinned},
	        {"--quiet", 0, "", whole},
	        {"--memory=1048576", 0, "", thinned},
	        {"--memory=1024k", 0, "", thinned},
	        {"--memory=1g", 0, "", whole},
	        {"--memory=3G", 0, "", whole},
	        {"--memory=0", 2,
	         "orvane-diff: --memory=0 is less than the least a BPS patch is made in, 1M\n", ""},
	        {"--memory=1023K", 2,
	         "orvane-diff: --memory=1023K is less than the least a BPS patch is made in, 1M\n",
	         ""},
	        {"--memory=", 2,
	         "orvane-diff: --memory= is not a size: give bytes, or K, M or G (as 512M)\n", ""},
	        {"--memory=M", 2,
	         "orvane-diff: --memory=M is not a size: give bytes, or K, M or G (as 512M)\n", ""},
	        {"--memory=12MB", 2,
	         "orvane-diff: --memory=12MB is not a size: give bytes, or K, M or G (as 512M)\n",
	         ""},
	        {"--memory=2T", 2,
	         "orvane-diff: --memory=2T is not a size: give bytes, or K, M or G (as 512M)\n",
	         ""},
	        {"--memory=-5M", 2,
	         "orvane-diff: --memory=-5M is not a size: give bytes, or K, M or G (as 512M)\n",
	         ""},
	        {"--memory=1.5G", 2,
	         "orvane-diff: --memory=1.5G is not a size: give bytes, or K, M or G (as 512M)\n",
	         ""},
	        {"--memory=99999999999999999999", 2,
	         "orvane-diff: --memory=99999999999999999999 is more than any machine has\n", ""},
	        {"--memory=17179869184G", 2,
	         "orvane-diff: --memory=17179869184G is more than any machine has\n", ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.given);
		Scratch s;
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		s.write("p.bps", "old");
		auto r = s.diff({k.given, "o.bin", "m.bin", "p.bps"});
		EXPECT_EQ(r.status, k.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, k.err);
		if (k.status != 0) {
			EXPECT_EQ(s.read("p.bps"), "old");
			continue;
		}
		std::string patch = s.read("p.bps");
		EXPECT_TRUE(patch == k.patch);
		modelmakes(patch, c.original, c.modified);
	}
	// BPS's alone: IPS and UPS patches are made in blocks.
	for (const char *format : {"ips", "ups"}) {
		SCOPED_TRACE(format);
		Scratch s;
		s.write("o.bin", "abc");
		s.write("m.bin", "abd");
		auto r = s.diff({"--memory=1G", std::string("--format=") + format, "o.bin", "m.bin",
		                 "p.out"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "orvane-diff: --memory bounds the making of BPS patches only\n");
	}
}

TEST(BoundedCreate, WhatCannotBeMappedIsReadWhole)
{
	if (!harness::native())
		GTEST_SKIP() << "FIFOs are POSIX only";
	// A pipe has no map: both files come through FIFOs, and the patch is
	// the one their mapped files give, thinned or not.
	Pair c = generate(3, 400000);
	for (const char *memory : {"--memory=1M", "--memory=1G"}) {
		SCOPED_TRACE(memory);
		Scratch s;
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		auto r =
		        s.tool("orvane-diff", {memory, "--format=bps", "o.pipe", "m.pipe", "p.bps"},
		               "mkfifo o.pipe m.pipe && { cat o.bin > o.pipe & } && "
		               "{ cat m.bin > m.pipe & } &&");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		auto mapped = s.diff({memory, "--format=bps", "o.bin", "m.bin", "q.bps"});
		EXPECT_EQ(mapped.status, 0) << mapped.err;
		EXPECT_TRUE(s.read("p.bps") == s.read("q.bps"));
		modelmakes(s.read("p.bps"), c.original, c.modified);
	}
}

// Another program cutting a mapped file short makes its pages fault where
// they are read: the run ends as a failed read, naming the file, and the old
// patch stays. The program is held for two seconds the first time it gives
// pages back, once the original is mapped; the file is cut short then.
TEST(BoundedCreate, AFileCutShortWhileMappedIsAFailedRead)
{
	if (!harness::cantrace() || !harness::posix())
		GTEST_SKIP() << "needs strace to hold the run while the file is cut short";
#ifdef ORVANE_SANITIZED
	GTEST_SKIP() << "the sanitizers' own madvise calls come before the program's";
#endif
	Scratch s;
	std::string original = harness::pattern(48 << 20, 5), modified = original;
	modified[1000] ^= 1;
	modified[40 << 20] ^= 1;
	s.write("o.bin", original);
	s.write("m.bin", modified);
	s.write("p.bps", "old");
	const std::string mapped = s.path("o.bin");
	auto r = s.run("/bin/sh",
	               {"-c", "/usr/bin/strace -f -o /dev/null -e trace=madvise -e "
	                      "inject=madvise:delay_enter=2000000:when=1 " +
	                              harness::toolpath("orvane-diff") +
	                              " --format=bps o.bin m.bin p.bps & "
	                              "for i in $(seq 400); do grep -qs '" +
	                              mapped +
	                              "' /proc/[0-9]*/maps && break; sleep 0.05; done; "
	                              "truncate -s 0 o.bin; wait $!"},
	               "ASAN_OPTIONS=detect_leaks=0");
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(r.err, "orvane-diff: o.bin: it was cut short while it was read\n");
	EXPECT_EQ(s.read("p.bps"), "old");
	EXPECT_EQ(s.names(), "m.bin o.bin p.bps");
}

} // namespace

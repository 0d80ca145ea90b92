// The library's BPS and UPS creators: every patch they make holds to the
// independent model (deltamodel.h), not to the library's own applier; BPS
// patches are as small as an exhaustive search finds on small pairs; UPS
// patches are the files' one patch, made alike however the files come.
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "bpsoracle.h"
#include "deltamodel.h"
#include "harness.h"
#include "orvane.h"

namespace {

using deltamodel::bytes;

bytes tobytes(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

const unsigned char *data(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

std::string made(int status, unsigned char *patch, size_t size)
{
	EXPECT_EQ(status, ORVANE_OK);
	std::string p(reinterpret_cast<char *>(patch), size);
	orvane_free(patch);
	return p;
}

std::string bps(const std::string &source, const std::string &target,
                const std::string &metadata = "")
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	int status = orvane_bps_create(data(source), source.size(), data(target), target.size(),
	                               data(metadata), metadata.size(), &patch, &size);
	return made(status, patch, size);
}

std::string ups(const std::string &input, const std::string &output)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	int status = orvane_ups_create(data(input), input.size(), data(output), output.size(),
	                               &patch, &size);
	return made(status, patch, size);
}

// The model's reading of a BPS patch of source and target: valid under every
// rule without a file, and applied to the source, the target.
void holdsbps(const std::string &patch, const std::string &source, const std::string &target,
              const std::string &metadata = "")
{
	deltamodel::outcome surveyed = deltamodel::survey(tobytes(patch));
	ASSERT_EQ(surveyed.status, deltamodel::ok) << surveyed.rule;
	deltamodel::outcome o = deltamodel::apply(tobytes(patch), tobytes(source), false);
	ASSERT_EQ(o.status, deltamodel::ok) << o.rule;
	EXPECT_TRUE(o.target == tobytes(target)) << "the model does not make the target of it";
	ASSERT_GE(patch.size(), bpsoracle::around(source.size(), target.size(), metadata.size()));
	size_t header = bpsoracle::around(source.size(), target.size(), metadata.size()) - 12;
	EXPECT_EQ(patch.substr(header - metadata.size(), metadata.size()), metadata);
}

// And of a UPS patch: each file made of the other, and the bytes the model
// would write itself, since there is nothing to choose.
void holdsups(const std::string &patch, const std::string &input, const std::string &output)
{
	deltamodel::outcome forward = deltamodel::apply(tobytes(patch), tobytes(input), false);
	ASSERT_EQ(forward.status, deltamodel::ok) << forward.rule;
	EXPECT_TRUE(forward.target == tobytes(output)) << "the model does not make the output";
	if (input.size() != output.size() || input != output) {
		deltamodel::outcome back =
		        deltamodel::apply(tobytes(patch), tobytes(output), false);
		ASSERT_EQ(back.status, deltamodel::ok) << back.rule;
		EXPECT_TRUE(back.reversed);
		EXPECT_TRUE(back.target == tobytes(input))
		        << "the model does not make the input back";
	}
	EXPECT_TRUE(tobytes(patch) == deltamodel::ups(tobytes(input), tobytes(output)));
}

void holdsboth(const std::string &o, const std::string &m)
{
	holdsbps(bps(o, m), o, m);
	holdsups(ups(o, m), o, m);
}

std::string random(size_t n, std::mt19937 &rng)
{
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(rng());
	return s;
}

// A pair from seed: a file and that file edited (changed, grown, cut,
// stretches moved and repeated).
struct Pair {
	std::string original, modified, description;
};

Pair generate(uint32_t seed, size_t maxsize)
{
	std::mt19937 rng(seed);
	auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
	Pair c;
	c.original = random(below(maxsize), rng);
	if (below(4) == 0)
		for (auto &ch : c.original)
			ch = static_cast<char>(below(3));
	std::string m = c.original;
	for (int e = static_cast<int>(below(10)); e > 0; e--) {
		size_t at = below(m.size() + 1), len = 1 + below(below(2) ? 8 : 3000);
		switch (below(6)) {
		case 0: // bytes changed
			for (size_t k = 0; k < len && at + k < m.size(); k += 1 + below(7))
				m[at + k] = static_cast<char>(rng());
			break;
		case 1: // new bytes in
			m.insert(at, random(len, rng));
			break;
		case 2: // bytes out
			m.erase(at, len);
			break;
		case 3: // a stretch from elsewhere
			if (!m.empty())
				m.insert(at, m.substr(below(m.size()), len));
			break;
		case 4: // a run
			m.insert(at, std::string(len, static_cast<char>(rng())));
			break;
		default: // the end cut off
			m.resize(std::min(m.size(), at));
		}
	}
	c.modified = m;
	c.description = "seed " + std::to_string(seed) + ": " + std::to_string(c.original.size()) +
	                " -> " + std::to_string(m.size()) + " bytes";
	return c;
}

TEST(DeltaCreate, RandomPairsHoldToTheModel)
{
	for (uint32_t seed = 1; seed <= 300; seed++) {
		// Every tenth pair is past the small pairs' search (exhaustivelimit).
		Pair c = generate(seed, seed % 10 == 0 ? 200000 : seed % 3 == 0 ? 600 : 5000);
		SCOPED_TRACE(c.description);
		holdsboth(c.original, c.modified);
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(DeltaCreate, HostilePairsHoldToTheModel)
{
	std::mt19937 rng(7);
	const std::string text = random(5000, rng), other = random(5000, rng);
	std::string inverted = text;
	for (auto &c : inverted)
		c = static_cast<char>(~c);
	std::string sparse(50000, '\0');
	for (size_t at = 3; at < sparse.size(); at += 10)
		sparse[at] = static_cast<char>(1 + rng() % 255);
	// Lines of a few words, and most of them drawn anew: every window of
	// either file is found many times over, so each probe's buckets are full
	// of stretches that match.
	auto words = [&](size_t n) {
		static const char *few[] = {"the", "key",   "of", "door",
		                            "you", "found", "a",  "gold"};
		std::string s;
		while (s.size() < n)
			s += std::string(few[rng() % 8]) + (rng() % 6 == 0 ? ".\n" : " ");
		return s.substr(0, n);
	};
	const std::string lines = words(20000);
	std::string relines;
	for (size_t at = 0; at < lines.size(); at += 500)
		relines += rng() % 3 == 0 ? lines.substr(at, 500) : words(700);
	auto periodic = [](size_t period, size_t n) {
		std::string s;
		for (size_t i = 0; i < n; i++)
			s += static_cast<char>('a' + i % period);
		return s;
	};
	const struct {
		const char *name;
		std::string original, modified;
	} cases[] = {
	        {"both empty", "", ""},
	        {"empty original", "", text},
	        {"empty modified", text, ""},
	        {"shorter", text, text.substr(0, 1234)},
	        {"shorter from the front", text, text.substr(1234)},
	        {"identical", text, text},
	        {"one byte to one byte", "a", "b"},
	        {"one byte to the same", "a", "a"},
	        {"one byte to nothing", "a", ""},
	        {"nothing to one byte", "", "a"},
	        {"every byte different", text, inverted},
	        {"unrelated", text, other},
	        {"a long run from nothing", "", std::string(300000, '\0')},
	        {"a long run over other bytes", text, std::string(300000, 'z')},
	        {"runs between new bytes", text,
	         std::string(5000, 'x') + other.substr(0, 3) + std::string(7000, 'x')},
	        {"a byte over and over, overlapping itself", "q", std::string(100000, 'q')},
	        {"periods of 2 to 7 bytes", "abc",
	         periodic(2, 1000) + periodic(3, 1000) + periodic(5, 999) + periodic(7, 3000)},
	        {"a repeat of the target's own bytes", text,
	         text.substr(0, 100) + text.substr(0, 100) + text.substr(50, 4000)},
	        {"the source twice", text, text + text},
	        {"halves swapped", text, text.substr(2500) + text.substr(0, 2500)},
	        {"the source backwards", text, std::string(text.rbegin(), text.rend())},
	        {"zeros to a pattern", std::string(4096, '\0'), periodic(4, 4096)},
	        {"zeros with a value every 10 bytes", text, sparse},
	        {"lines of a few words, most drawn anew", lines, relines},
	        {"small, past the search's limit by one", std::string(512, 'a'),
	         std::string(513, 'a')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		holdsboth(c.original, c.modified);
	}
}

TEST(DeltaCreate, MetadataIsCarriedAsGiven)
{
	std::string nul("a\0b\xFF", 4);
	for (const std::string &metadata : {std::string(""), std::string("<patch>\xC3\xA9</patch>"),
	                                    nul, std::string(70000, 'm')}) {
		SCOPED_TRACE(metadata.size());
		holdsbps(bps("abcdef", "abXdef", metadata), "abcdef", "abXdef", metadata);
	}
}

TEST(DeltaCreate, PairsPastSixteenMebibytes)
{
	// Past the 16 MiB an IPS patch can reach: a stretch cut out, another
	// moved to the end, bytes changed on both sides of 16 MiB.
	std::mt19937 rng(3);
	std::string o = random((16 << 20) + 300000, rng), m = o;
	m.erase(1 << 20, 100000);
	m += o.substr(5 << 20, 70000);
	for (size_t at : {size_t(0xFFFFFF - 5), size_t(0xFFFFFF + 2), size_t(17 << 20)})
		if (at < m.size())
			m[at] = static_cast<char>(~m[at]);
	std::string patch = bps(o, m);
	holdsbps(patch, o, m);
	EXPECT_LT(patch.size(), 200u);
	holdsups(ups(o, m), o, m);
}

TEST(DeltaSize, TheSmallestBPSPatchOnSmallPairs)
{
	// Below the search's limit the creator claims the smallest patch there
	// is: the exhaustive search over every list of actions agrees.
	for (uint32_t seed = 1; seed <= 300; seed++) {
		bpsoracle::Pair c = bpsoracle::smallpair(seed);
		SCOPED_TRACE("seed " + std::to_string(seed) + ": " +
		             std::to_string(c.source.size()) + " -> " +
		             std::to_string(c.target.size()) + " bytes");
		std::string patch = bps(c.source, c.target);
		holdsbps(patch, c.source, c.target);
		EXPECT_EQ(patch.size(), bpsoracle::around(c.source.size(), c.target.size()) +
		                                bpsoracle::smallest(c.source, c.target));
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(DeltaSize, FewBytesForWhatCopiesExpress)
{
	// The actions' bytes, by hand.
	std::mt19937 rng(11);
	const std::string big = random(100000, rng);
	std::string edited = big;
	for (size_t at = 1000; at < 100000; at += 10000)
		edited[at] = static_cast<char>(~edited[at]);
	const struct {
		const char *name;
		std::string source, target;
		size_t actions;
	} cases[] = {
	        {"identical", big, big, 3},                // one source read of 100000
	        {"nothing to nothing", "", "", 0},         // no action
	        {"a byte inserted", "abc", "abXc", 1 + 3}, // read "ab", then "Xc" from the patch
	        // a source read, then a target copy of the byte before, overlapping
	        {"a run from one byte", "q", std::string(5000, 'q'), 1 + 3 + 1},
	        // a read (1000 bytes: two) to the first change, then each byte from the
	        // patch and a read on (three)
	        {"ten bytes changed", big, edited, 2 + 10 * (2 + 3)},
	        // a read, a zero from the patch, a copy of it over the megabyte (four
	        // and a move of three), a copy of the rest of the source (three and
	        // three)
	        {"a megabyte of zeros in", big.substr(0, 50000),
	         big.substr(0, 20000) + std::string(1 << 20, '\0') + big.substr(20000, 30000),
	         3 + 2 + 4 + 3 + 3 + 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string patch = bps(c.source, c.target);
		holdsbps(patch, c.source, c.target);
		EXPECT_EQ(patch.size(),
		          bpsoracle::around(c.source.size(), c.target.size()) + c.actions);
	}
}

TEST(DeltaSize, CopiesBeginWhereTheirMatchDoes)
{
	// Zeros with a value every 10 bytes over a random file: each value comes
	// from an earlier one, and every window of the zeros looks alike, so
	// the copies are found at the values. A copy of "zeros, value, zeros"
	// begun where its match begins, then the next value from the patch,
	// cost 5 bytes for two values; copies that begin at the value cost 3 for
	// each.
	std::mt19937 rng(5);
	const size_t n = 20000, groups = n / 10;
	std::string source = random(n, rng), target(n, '\0');
	for (size_t at = 3; at < n; at += 10)
		target[at] = static_cast<char>(1 + rng() % 255);
	std::string patch = bps(source, target);
	holdsbps(patch, source, target);
	EXPECT_LE(patch.size(), bpsoracle::around(n, n) + groups * 26 / 10);
}

TEST(DeltaSize, LongCopiesAmongWordsFoundEverywhere)
{
	// Text of a few words, where every six bytes recur all over the source,
	// and a target of 200 of its stretches of 64 bytes from anywhere in it:
	// each is one copy of 5 bytes or so (its number and a move of 3), or
	// two where it is found late or runs on into the next by chance. The
	// six-byte buckets alone, which hold only the last few positions of
	// what recurs, took 12 bytes a stretch.
	std::mt19937 rng(9);
	static const char *few[] = {"the", "key", "of", "door", "you", "found", "a", "gold"};
	std::string source;
	while (source.size() < 400000)
		source += std::string(few[rng() % 8]) + (rng() % 6 == 0 ? ".\n" : " ");
	std::string target;
	for (int k = 0; k < 200; k++)
		target += source.substr(rng() % (source.size() - 64), 64);
	std::string patch = bps(source, target);
	holdsbps(patch, source, target);
	EXPECT_LE(patch.size(), bpsoracle::around(source.size(), target.size()) + 200 * 9);
}

// A UPS patch made by the streaming form, the files cut into blocks of the
// sizes given in turn.
std::string streamed(const std::string &in, const std::string &out, const std::vector<size_t> &cuts)
{
	orvane_upscreator *c = orvane_ups_creator_new(in.size(), out.size());
	EXPECT_NE(c, nullptr);
	std::string patch;
	unsigned char block[7];
	auto drain = [&] {
		for (size_t n; (n = orvane_ups_read(c, block, sizeof block)) > 0;)
			patch.append(reinterpret_cast<char *>(block), n);
	};
	size_t at = 0;
	for (size_t i = 0; at < std::max(in.size(), out.size()); i++) {
		size_t n = cuts[i % cuts.size()];
		size_t a = at < in.size() ? std::min(n, in.size() - at) : 0;
		size_t b = at < out.size() ? std::min(n, out.size() - at) : 0;
		EXPECT_EQ(orvane_ups_take(c, data(in) + std::min(at, in.size()), a,
		                          data(out) + std::min(at, out.size()), b),
		          ORVANE_OK);
		at += std::max(a, b);
		if (i % 2 == 0)
			drain();
	}
	EXPECT_EQ(orvane_ups_finish(c), ORVANE_OK);
	drain();
	orvane_ups_creator_free(c);
	return patch;
}

TEST(DeltaCreate, UPSInBlocksIsTheOneShotsPatch)
{
	for (uint32_t seed = 1; seed <= 60; seed++) {
		Pair c = generate(seed, 300000);
		SCOPED_TRACE(c.description);
		std::string atonce = ups(c.original, c.modified);
		holdsups(atonce, c.original, c.modified);
		for (const auto &cuts :
		     std::vector<std::vector<size_t>>{{1}, {3, 1, 7}, {1 << 18}, {100000, 1}}) {
			if (cuts[0] == 1 && c.modified.size() + c.original.size() > 20000)
				continue;
			EXPECT_EQ(streamed(c.original, c.modified, cuts), atonce);
		}
		if (testing::Test::HasFailure())
			break;
	}
}

TEST(DeltaCreate, UPSInBlocksRefusesWhatTheSizesDoNotAllow)
{
	const unsigned char abc[] = {'a', 'b', 'c', 'd'};
	const struct {
		const char *name;
		std::function<int(orvane_upscreator *)> calls;
	} cases[] = {
	        {"more than the input's size",
	         [&](orvane_upscreator *c) { return orvane_ups_take(c, abc, 4, abc, 3); }},
	        {"the input's block short before it ends",
	         [&](orvane_upscreator *c) { return orvane_ups_take(c, abc, 1, abc, 2); }},
	        {"past both sizes",
	         [&](orvane_upscreator *c) {
		         orvane_ups_take(c, abc, 3, abc, 3);
		         return orvane_ups_take(c, abc, 0, abc, 1);
	         }},
	        {"finished before the end",
	         [&](orvane_upscreator *c) {
		         orvane_ups_take(c, abc, 2, abc, 2);
		         return orvane_ups_finish(c);
	         }},
	        {"taken after the finish",
	         [&](orvane_upscreator *c) {
		         orvane_ups_take(c, abc, 3, abc, 3);
		         orvane_ups_finish(c);
		         return orvane_ups_take(c, abc, 0, abc, 0);
	         }},
	        {"a null with bytes",
	         [&](orvane_upscreator *c) { return orvane_ups_take(c, nullptr, 3, abc, 3); }},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		orvane_upscreator *c = orvane_ups_creator_new(3, 3);
		EXPECT_EQ(t.calls(c), ORVANE_ERANGE);
		orvane_ups_creator_free(c);
	}
	// What was refused was not taken: the rest still makes the patch.
	orvane_upscreator *c = orvane_ups_creator_new(3, 3);
	const unsigned char abd[] = {'a', 'b', 'd'};
	EXPECT_EQ(orvane_ups_take(c, abc, 4, abd, 3), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ups_take(c, abc, 3, abd, 3), ORVANE_OK);
	EXPECT_EQ(orvane_ups_finish(c), ORVANE_OK);
	unsigned char out[64];
	size_t n = orvane_ups_read(c, out, sizeof out);
	orvane_ups_creator_free(c);
	EXPECT_EQ(
	        std::string(reinterpret_cast<char *>(out), n),
	        std::string(
	                "UPS1\x83\x83\x82\x07\x00\xc2\x41\x24\x35\x61\xd4\x40\xab\x05\x17\xfe\x46",
	                21));
}

TEST(DeltaCreate, NullsWithBytesAreRefused)
{
	unsigned char *patch = nullptr;
	size_t size = 0;
	const unsigned char a[] = {'a'};
	EXPECT_EQ(orvane_bps_create(nullptr, 1, a, 1, nullptr, 0, &patch, &size), ORVANE_ERANGE);
	EXPECT_EQ(orvane_bps_create(a, 1, nullptr, 1, nullptr, 0, &patch, &size), ORVANE_ERANGE);
	EXPECT_EQ(orvane_bps_create(a, 1, a, 1, nullptr, 1, &patch, &size), ORVANE_ERANGE);
	EXPECT_EQ(orvane_bps_create(a, 1, a, 1, nullptr, 0, nullptr, &size), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ups_create(nullptr, 1, a, 1, &patch, &size), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ups_create(a, 1, a, 1, &patch, nullptr), ORVANE_ERANGE);
	EXPECT_EQ(orvane_bps_create(nullptr, 0, nullptr, 0, nullptr, 0, &patch, &size), ORVANE_OK);
	EXPECT_EQ(size, 19u);
	orvane_free(patch);
}

} // namespace

// Differential test: random targets and patches from fixed seeds (generator.h),
// applied by the built orvane, by the model, and by the library in memory;
// every result must agree.
//
// ORVANE_MODEL_SEED=N reruns one case; ORVANE_MODEL_CASES=N sets how many.
#include <cstdlib>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "generator.h"
#include "harness.h"
#include "model.h"
#include "orvane.h"

using harness::Scratch;

namespace {

uint32_t fromenv(const char *name, uint32_t otherwise)
{
	const char *v = getenv(name);
	return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : otherwise;
}

// The cases are split into shards so that CTest can run them side by side.
const uint32_t shards = 6;

class Differential : public testing::TestWithParam<uint32_t> {};

TEST_P(Differential, OrvaneAgreesWithTheModel)
{
	const char *one = getenv("ORVANE_MODEL_SEED");
	uint32_t per = fromenv("ORVANE_MODEL_CASES", 3000) / shards;
	uint32_t first = 1 + GetParam() * per, cases = per;
	if (one && *one) {
		if (GetParam() != 0)
			GTEST_SKIP() << "ORVANE_MODEL_SEED=" << one << " is run by shard 0 only";
		first = fromenv("ORVANE_MODEL_SEED", 0);
		cases = 1;
	}
	Scratch s;
	int failures = 0;
	std::map<int, int> statuses;
	for (uint32_t seed = first; seed < first + cases && failures < 5; seed++) {
		generator::Case g = generator::draw(seed);
		s.write("t.bin", g.target);
		s.write("p.ips", g.patch);
		auto want = model::apply(g.target, g.patch, "p.ips");
		auto got = s.orvane({"t.bin", "p.ips"});
		std::string after = s.read("t.bin");
		statuses[got.status]++;
		std::string inmemory = g.target;
		const auto *patch = reinterpret_cast<const unsigned char *>(g.patch.data());
		inmemory.resize(orvane_ips_patched_size(g.target.size(), patch, g.patch.size()));
		orvane_result lib;
		orvane_ips_apply(reinterpret_cast<unsigned char *>(&inmemory[0]), g.target.size(),
		                 inmemory.size(), patch, g.patch.size(), &lib);
		inmemory.resize(lib.size);
		bool same = got.status == want.status && got.out == want.out &&
		            got.err == harness::banner + want.err && after == want.target &&
		            lib.status == got.status && inmemory == after;
		if (!same) {
			failures++;
			ADD_FAILURE() << "seed " << seed << " (rerun: ORVANE_MODEL_SEED=" << seed
			              << "): " << g.description << "\n  status " << got.status
			              << ", model " << want.status << "\n  stdout \"" << got.out
			              << "\", model \"" << want.out << "\"\n  stderr \"" << got.err
			              << "\", model \"" << want.err << "\"\n  target "
			              << (after == want.target ? "agrees" : "differs")
			              << "\n  the library: status " << lib.status << ", bytes "
			              << (inmemory == after ? "agree" : "differ");
		}
	}
	std::cout << "seeds " << first << " to " << first + cases - 1 << ", exit statuses:";
	for (const auto &st : statuses)
		std::cout << " " << st.first << " x" << st.second;
	std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, testing::Range(0u, shards));

} // namespace

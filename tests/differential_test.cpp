// Differential test: random targets and patches from fixed seeds, applied by
// the built orvane and by the model; every result must agree.
//
// ORVANE_MODEL_SEED=N reruns one case; ORVANE_MODEL_CASES=N sets how many.
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"
#include "model.h"

using harness::Patch;
using harness::Scratch;

namespace {

struct Generated {
	std::string target;
	std::string patch;
	std::string description;
};

Generated generate(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto below = [&](uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); };
	auto chance = [&](uint32_t percent) { return below(100) < percent; };
	Generated g;
	std::ostringstream d;

	uint32_t size = chance(10) ? 0 : chance(80) ? below(4096) : below(300 * 1024);
	g.target = harness::pattern(size, seed);
	d << "target " << size << " bytes;";

	Patch p;
	uint32_t records = below(12);
	for (uint32_t r = 0; r < records; r++) {
		uint32_t at;
		switch (below(6)) {
		case 0:
			at = size;
			break; // at the end
		case 1:
			at = size + below(5000);
			break; // past the end, a gap
		case 2:
			at = chance(3) ? 0xFFFFFF - below(3) : below(0x1000);
			break;
		case 3:
			at = chance(50) ? 0x454F46 : size / 2;
			break; // the end marker's bytes
		default:
			at = below(size + 1);
			break; // inside
		}
		if (chance(45)) {
			static const uint16_t lengths[] = {0, 1, 2, 50000, 50001, 65535};
			uint16_t length =
			        chance(40) ? lengths[below(6)] : static_cast<uint16_t>(below(300));
			uint8_t value = static_cast<uint8_t>(rng());
			p.run(at, length, value);
			d << " run " << at << "+" << length << "x" << int(value) << ";";
		} else {
			static const uint32_t sizes[] = {1, 49999, 50000, 50001, 65535};
			uint32_t n = chance(15) ? sizes[below(5)] : 1 + below(400);
			if (n > 50000 && !chance(30))
				n = 50000;
			std::string data = harness::pattern(n, seed + r + 1);
			if (n > 50000) {
				// The builder keeps what it is given: a refused size, with data.
				p.raw({static_cast<char>(at >> 16), static_cast<char>(at >> 8),
				       static_cast<char>(at), static_cast<char>(n >> 8),
				       static_cast<char>(n)});
				p.raw(data);
			} else {
				p.literal(at, data);
			}
			d << " literal " << at << "+" << n << ";";
		}
	}
	if (!chance(20)) {
		p.end();
		d << " EOF;";
		if (chance(20)) {
			p.raw(chance(50) ? "xyz" : Patch::bare().literal(0, "after").bytes());
			d << " trailing bytes;";
		}
	}
	g.patch = p.bytes();
	if (chance(15) && g.patch.size() > 0) {
		size_t cut = below(static_cast<uint32_t>(g.patch.size()));
		g.patch.resize(cut);
		d << " cut at " << cut << ";";
	}
	if (chance(15) && g.patch.size() > 0) {
		size_t at = below(static_cast<uint32_t>(g.patch.size()));
		int bit = static_cast<int>(below(8));
		g.patch[at] = static_cast<char>(g.patch[at] ^ (1 << bit));
		d << " bit " << bit << " of byte " << at << " flipped;";
	}
	g.description = d.str();
	return g;
}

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
			GTEST_SKIP();
		first = fromenv("ORVANE_MODEL_SEED", 0);
		cases = 1;
	}
	Scratch s;
	int failures = 0;
	std::map<int, int> statuses;
	for (uint32_t seed = first; seed < first + cases && failures < 5; seed++) {
		Generated g = generate(seed);
		s.write("t.bin", g.target);
		s.write("p.ips", g.patch);
		auto want = model::apply(g.target, g.patch, "p.ips");
		auto got = s.orvane({"t.bin", "p.ips"});
		std::string after = s.read("t.bin");
		statuses[got.status]++;
		bool same = got.status == want.status && got.out == want.out &&
		            got.err == harness::banner + want.err && after == want.target;
		if (!same) {
			failures++;
			ADD_FAILURE() << "seed " << seed << " (rerun: ORVANE_MODEL_SEED=" << seed
			              << "): " << g.description << "\n  status " << got.status
			              << ", model " << want.status << "\n  stdout \"" << got.out
			              << "\", model \"" << want.out << "\"\n  stderr \"" << got.err
			              << "\", model \"" << want.err << "\"\n  target "
			              << (after == want.target ? "agrees" : "differs");
		}
	}
	std::cout << "seeds " << first << " to " << first + cases - 1 << ", exit statuses:";
	for (const auto &st : statuses)
		std::cout << " " << st.first << " x" << st.second;
	std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, testing::Range(0u, shards));

} // namespace

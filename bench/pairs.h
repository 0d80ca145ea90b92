// The file pairs diff_bench and delta_bench set their programs to: 16 MiB
// of random bytes changed in the ways that cost each program most or least.
#ifndef ORVANE_BENCH_PAIRS_H
#define ORVANE_BENCH_PAIRS_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace bench {

const uint64_t mib = 1 << 20;

struct Pair {
	const char *name;
	uint64_t size;  // of the original
	uint64_t grown; // bytes added at the end
	bool sparse;    // files made with holes, changes written into them
	std::function<void(std::string &o, std::string &m, std::mt19937 &rng)> make;
};

inline std::string random(size_t n, std::mt19937 &rng)
{
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(rng());
	return s;
}

inline std::vector<Pair> pairs()
{
	std::vector<Pair> all;
	all.push_back({"no change", 16 * mib, 0, false,
	               [](std::string &, std::string &, std::mt19937 &) {}});
	all.push_back({"scattered single bytes (20,000)", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (int i = 0; i < 20000; i++)
			               m[rng() % m.size()] ^= 1 + rng() % 255;
	               }});
	all.push_back({"one 1 KiB change", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               size_t at = rng() % (m.size() - 1024);
		               for (size_t k = 0; k < 1024; k++)
			               m[at + k] = static_cast<char>(~m[at + k]);
	               }});
	all.push_back({"short stretches (2,000 of 1-64 bytes)", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (int i = 0; i < 2000; i++) {
			               size_t at = rng() % (m.size() - 64), n = 1 + rng() % 64;
			               for (size_t k = 0; k < n; k++)
				               m[at + k] = static_cast<char>(~m[at + k]);
		               }
	               }});
	all.push_back({"changes with gaps of 4, 5 and 6 bytes", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &) {
		               size_t gap = 4;
		               for (size_t p = 0; p < 4 * mib;
		                    p += gap + 1, gap = gap == 6 ? 4 : gap + 1)
			               m[p] = static_cast<char>(~m[p]);
	               }});
	all.push_back({"runs of 3 to 5 between random bytes", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (size_t p = 0; p + 8 < 4 * mib;) {
			               size_t n = 3 + rng() % 3;
			               memset(&m[p], 0x55, n);
			               p += n;
			               m[p++] = static_cast<char>(rng());
			               m[p++] = static_cast<char>(rng());
		               }
	               }});
	all.push_back({"long runs (zeroed blocks)", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (int i = 0; i < 300; i++) {
			               size_t n = 1 + rng() % 200000, at = rng() % (m.size() - n);
			               memset(&m[at], 0, n);
		               }
	               }});
	all.push_back({"sparse table: zeros, a value every 10 bytes", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               memset(&m[0], 0, 2 * mib);
		               for (size_t p = 3; p < 2 * mib; p += 10)
			               m[p] = static_cast<char>(1 + rng() % 255);
	               }});
	all.push_back({"0xFF padding with a mark every 1000 bytes", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &) {
		               memset(&m[mib], 0xFF, 4 * mib);
		               for (size_t p = mib + 500; p < 5 * mib; p += 1000)
			               m[p] = 'x';
	               }});
	all.push_back({"everything different", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (auto &c : m)
			               c = static_cast<char>(rng());
	               }});
	all.push_back({"8 MiB grown to 16 MiB", 8 * mib, 8 * mib, false,
	               [](std::string &o, std::string &m, std::mt19937 &rng) {
		               memset(&m[o.size() + mib], 0xFF, 2 * mib);
		               for (size_t p = 0; p < o.size(); p += 4096)
			               m[p + rng() % 4096] ^= 0x20;
	               }});
	all.push_back({"changes through 0x454F46", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &) {
		               for (size_t p = 0x454F40; p < 0x454F50; p += 2)
			               m[p] = static_cast<char>(~m[p]);
	               }});
	all.push_back(
	        {"4 GiB sparse pair, changes in the first 16 MiB", 4096 * mib, 0, true, nullptr});
	all.push_back(
	        {"dense: nothing to 16 MiB of zeros", 0, 16 * mib, false,
	         [](std::string &, std::string &m, std::mt19937 &) { m.assign(m.size(), '\0'); }});
	all.push_back(
	        {"dense: 16 MiB of zeros over other bytes", 16 * mib, 0, false,
	         [](std::string &, std::string &m, std::mt19937 &) { m.assign(m.size(), '\0'); }});
	all.push_back({"dense: three alike bytes, then one other", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &rng) {
		               for (size_t i = 0; i + 4 <= m.size(); i += 4) {
			               m[i] = m[i + 1] = m[i + 2] = static_cast<char>(rng());
			               m[i + 3] = static_cast<char>(rng());
		               }
	               }});
	all.push_back({"dense: aaabbbcccddd over and over", 16 * mib, 0, false,
	               [](std::string &, std::string &m, std::mt19937 &) {
		               for (size_t i = 0; i < m.size(); i++)
			               m[i] = static_cast<char>('a' + i / 3 % 4);
	               }});
	return all;
}

} // namespace bench

#endif

// Exhaustive searches for the smallest patch body on small pairs, the
// oracles of orvane-diff's size tests and of diff_bench --oracle, and small
// pairs that put runs underneath to work. Header only, no test framework.
#ifndef ORVANE_TESTS_ORACLE_H
#define ORVANE_TESTS_ORACLE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oracle {

// The smallest patch body for small files, by plain recursion over where the
// next record starts and how long it is: every choice tried.
inline size_t smallest(const std::string &o, const std::string &m)
{
	const size_t n = m.size();
	auto required = [&](size_t p) { return p >= o.size() || o[p] != m[p]; };
	size_t last = 0;
	for (size_t p = 0; p < n; p++)
		if (required(p))
			last = p + 1;
	std::vector<size_t> best(last + 1, SIZE_MAX);
	best[last] = 0;
	for (size_t p = last; p-- > 0;) {
		if (!required(p))
			best[p] = best[p + 1];
		for (size_t len = 1; p + len <= last && len <= 50000; len++)
			best[p] = std::min(best[p], 5 + len + best[p + len]);
		for (size_t len = 1; p + len <= last && m[p + len - 1] == m[p]; len++)
			best[p] = std::min(best[p], 8 + best[p + len]);
	}
	return best[0];
}

// The same when runs may also lie underneath the other records, opened at a
// changed byte where three alike bytes begin: plain relaxation over
// (position, the byte of the run underneath, or none).
inline size_t smallestlayered(const std::string &o, const std::string &m)
{
	const size_t n = m.size(), none = 256, never = SIZE_MAX;
	auto required = [&](size_t p) { return p >= o.size() || o[p] != m[p]; };
	auto value = [&](size_t p) { return static_cast<size_t>(static_cast<uint8_t>(m[p])); };
	size_t last = 0;
	for (size_t p = 0; p < n; p++)
		if (required(p))
			last = p + 1;
	std::vector<size_t> table((last + 1) * 257, never);
	auto best = [&](size_t p) { return &table[p * 257]; };
	auto relax = [](size_t &a, size_t v) { a = std::min(a, v); };
	best(0)[none] = 0;
	for (size_t p = 0; p <= last; p++) {
		for (size_t b = 0; b < 256; b++)
			relax(best(p)[none], best(p)[b]);
		if (p + 2 < n && required(p) && m[p + 1] == m[p] && m[p + 2] == m[p])
			relax(best(p)[value(p)], best(p)[none] + 8);
		if (p == last)
			break;
		for (size_t s = 0; s <= none; s++) {
			size_t c = best(p)[s];
			if (c == never)
				continue;
			if (s == none ? !required(p) : value(p) == s)
				relax(best(p + 1)[s], c);
			for (size_t len = 1; p + len <= last && len <= 50000; len++)
				relax(best(p + len)[s], c + 5 + len);
			for (size_t len = 1; p + len <= last && m[p + len - 1] == m[p]; len++)
				relax(best(p + len)[s], c + 8);
		}
	}
	return best(last)[none];
}

// A small pair from seed: few byte values, stretches of one value broken by
// others, changed in and around them, and sometimes grown.
struct Small {
	std::string original, modified;
};

inline Small smallpair(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto below = [&](size_t n) { return n == 0 ? 0 : rng() % n; };
	const char palette[4] = {'\0', '\xFF', static_cast<char>(rng()), static_cast<char>(rng())};
	size_t colours = 1 + below(4);
	auto pick = [&] { return palette[below(colours)]; };
	Small c;
	std::string &o = c.original, &m = c.modified;
	o.resize(4 + below(96));
	for (auto &ch : o)
		ch = below(4) == 0 ? static_cast<char>(rng()) : pick();
	m = o;
	if (below(3) == 0) {
		// Three of v that change, then bytes that do not, then groups
		// that end in two changed v and another byte: a run of v
		// underneath costs more at first and pays for itself later.
		char v = pick(), w = static_cast<char>(v ^ 0x0F);
		o += std::string(3, static_cast<char>(~v));
		m += std::string(3, v);
		std::string unchanged(1 + below(40), w);
		if (below(2))
			for (auto &ch : unchanged)
				ch = static_cast<char>(rng());
		else if (below(2))
			unchanged.resize(9 + below(500), w);
		o += unchanged;
		m += unchanged;
		for (size_t g = 0, groups = 1 + below(40); g < groups; g++) {
			std::string same(below(4), v);
			o += same + std::string(3, static_cast<char>(v ^ 0x55));
			m += same + std::string(2, v) + static_cast<char>(rng());
		}
	}
	for (int e = 0, edits = 1 + static_cast<int>(below(6)); e < edits; e++) {
		size_t at = below(m.size()), len = 1 + below(below(2) ? 8 : 40);
		size_t every = 2 + below(9);
		char v = pick();
		switch (below(5)) {
		case 0: // a stretch of one value, broken every few bytes
			for (size_t k = 0; k < len && at + k < m.size(); k++)
				m[at + k] = k % every == every - 1 ? static_cast<char>(rng()) : v;
			break;
		case 1: // a few scattered bytes
			for (size_t k = 0; k < len && at + k < m.size(); k += 1 + below(7))
				m[at + k] = below(2) ? static_cast<char>(rng()) : pick();
			break;
		case 2: // a stretch of one value
			for (size_t k = 0; k < len && at + k < m.size(); k++)
				m[at + k] = v;
			break;
		case 3: // grown
			for (size_t k = 0; k < len; k++)
				m += k % every == every - 1 ? static_cast<char>(rng()) : v;
			break;
		default: // the original's bytes again, from elsewhere
			for (size_t k = 0, from = below(o.size()); k < len && at + k < m.size();
			     k++)
				m[at + k] = o[(from + k) % o.size()];
		}
	}
	return c;
}

// The pair with 256 KiB more that do not change, so that orvane-diff begins
// to plan before it has read the end, and cannot know what follows. No two bytes of the
// tail side by side are alike, so the search needs only its first two.
inline Small withtail(const Small &c, size_t length = 256 << 10)
{
	static const std::string tail = [] {
		std::string t(256 << 10, '\0');
		for (size_t i = 0; i < t.size(); i++)
			t[i] = static_cast<char>(i * 37 + 11);
		return t;
	}();
	Small t = c;
	for (size_t x = c.original.size(); x < c.modified.size(); x++)
		t.original += static_cast<char>(~c.modified[x]); // still differs
	t.original.append(tail, 0, length);
	t.modified.append(tail, 0, length);
	return t;
}

} // namespace oracle

#endif

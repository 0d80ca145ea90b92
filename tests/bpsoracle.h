// An exhaustive search for the smallest BPS patch of a small pair, the oracle
// of the BPS creator's size tests, and the small pairs for it. It knows the
// format only: from every way to reach a position (the position and both copy
// cursors), every action of every length is tried. Header only.
#ifndef ORVANE_TESTS_BPSORACLE_H
#define ORVANE_TESTS_BPSORACLE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bpsoracle {

inline size_t numbersize(uint64_t v)
{
	size_t n = 1;
	for (; v >= 128; v = (v >> 7) - 1)
		n++;
	return n;
}

// An action's number for its length, and a move from one cursor to another.
inline size_t head(size_t length)
{
	return numbersize(uint64_t(length - 1) << 2);
}

inline size_t move(size_t from, size_t to)
{
	return numbersize(to >= from ? uint64_t(to - from) << 1 : uint64_t(from - to) << 1 | 1);
}

// The fewest bytes of actions that turn s into t: the cheapest way to each
// (position, source cursor, target cursor), positions in order.
inline size_t smallest(const std::string &s, const std::string &t)
{
	const size_t S = s.size(), N = t.size(), never = SIZE_MAX, ways = (S + 1) * (N + 1);
	std::vector<std::vector<size_t>> best(N + 1);
	std::vector<std::vector<size_t>> reached(N + 1);
	auto relax = [&](size_t p, size_t sp, size_t tp, size_t cost) {
		if (best[p].empty())
			best[p].assign(ways, never);
		size_t &b = best[p][sp * (N + 1) + tp];
		if (b == never)
			reached[p].push_back(sp * (N + 1) + tp);
		if (cost < b)
			b = cost;
	};
	relax(0, 0, 0, 0);
	for (size_t p = 0; p < N; p++) {
		for (size_t way : reached[p]) {
			size_t sp = way / (N + 1), tp = way % (N + 1), c = best[p][way];
			for (size_t l = 1; p + l <= N && p + l <= S && s[p + l - 1] == t[p + l - 1];
			     l++)
				relax(p + l, sp, tp, c + head(l));
			for (size_t l = 1; p + l <= N; l++)
				relax(p + l, sp, tp, c + head(l) + l);
			for (size_t a = 0; a < S; a++)
				for (size_t l = 1;
				     a + l <= S && p + l <= N && s[a + l - 1] == t[p + l - 1]; l++)
					relax(p + l, a + l, tp, c + head(l) + move(sp, a));
			// A target copy reads the target as written so far, one byte at a
			// time: overlapping it is reading the target's own bytes.
			for (size_t a = 0; a < p; a++)
				for (size_t l = 1; p + l <= N && t[a + l - 1] == t[p + l - 1]; l++)
					relax(p + l, sp, a + l, c + head(l) + move(tp, a));
		}
		std::vector<size_t>().swap(best[p]);
	}
	size_t least = N == 0 ? 0 : never;
	for (size_t way : reached[N])
		least = std::min(least, best[N][way]);
	return least;
}

// The header before the actions and the footer after them.
inline size_t around(size_t sourcesize, size_t targetsize, size_t metadatasize = 0)
{
	return 4 + numbersize(sourcesize) + numbersize(targetsize) + numbersize(metadatasize) +
	       metadatasize + 12;
}

struct Pair {
	std::string source, target;
};

// A small pair from seed. Tiny ones of few byte values are full of matches,
// so that cursors and overlapping target copies decide; larger ones of
// random bytes are built from pieces (the source's, the target's own again,
// runs, new bytes), so that moves of two bytes and actions past 32 bytes
// come into it.
inline Pair smallpair(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
	Pair c;
	bool tiny = seed % 2 == 0;
	const size_t values = tiny ? 2 + below(3) : 256;
	auto byte = [&] { return static_cast<char>('a' + below(values)); };
	c.source.resize(tiny ? below(16) : 30 + below(70));
	for (auto &b : c.source)
		b = tiny ? byte() : static_cast<char>(rng());
	const size_t length = tiny ? below(18) : 40 + below(70);
	while (c.target.size() < length) {
		std::string &t = c.target;
		switch (below(5)) {
		case 0: // new bytes
			for (size_t k = 1 + below(tiny ? 3 : 8); k > 0; k--)
				t += tiny ? byte() : static_cast<char>(rng());
			break;
		case 1: // a run
			t += std::string(1 + below(tiny ? 6 : 40), byte());
			break;
		case 2: // the target's own bytes again, which may overlap
			if (!t.empty()) {
				size_t from = below(t.size()), n = 1 + below(tiny ? 8 : 50);
				for (size_t k = 0; k < n; k++)
					t += t[from + k];
				break;
			}
			// fall through
		default: // the source's bytes
			if (!c.source.empty()) {
				size_t from = below(c.source.size());
				t += c.source.substr(from, 1 + below(tiny ? 8 : 60));
			}
		}
	}
	c.target.resize(length);
	return c;
}

} // namespace bpsoracle

#endif

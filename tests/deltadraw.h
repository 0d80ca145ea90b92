// Random BPS and UPS cases from a seed, built with the model's builders
// (deltamodel.h), for the end-to-end tests of orvane-apply and orvane-show:
// BPS actions of all four kinds, with source copies that move either way and
// target copies that move back and overlap what they write; UPS pairs that
// grow, shrink or keep their size. Header only, no test framework.
#ifndef ORVANE_TESTS_DELTADRAW_H
#define ORVANE_TESTS_DELTADRAW_H

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "deltamodel.h"

namespace deltadraw {

using deltamodel::bytes;

inline std::string text(const bytes &b)
{
	return std::string(b.begin(), b.end());
}

inline bytes of(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

// A CRC32 as the commands print it.
inline std::string hex(uint32_t crc)
{
	char s[9];
	snprintf(s, sizeof s, "%08X", crc);
	return s;
}

inline bytes randombytes(std::mt19937 &rng, size_t n)
{
	bytes b(n);
	for (auto &c : b)
		c = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
	return b;
}

struct Case {
	bytes source, patch, target;
	std::string description;
};

// Actions that make a target of about targetsize bytes from source.
inline std::vector<deltamodel::action> actions(std::mt19937 &rng, const bytes &source,
                                               size_t targetsize, std::string &said)
{
	std::vector<deltamodel::action> all;
	uint64_t out = 0, sourcepos = 0, targetpos = 0;
	int counts[4] = {0, 0, 0, 0};
	while (out < targetsize) {
		uint64_t most = std::min<uint64_t>(targetsize - out, rng() % 8 == 0 ? 5000 : 40);
		deltamodel::action a;
		a.length = 1 + rng() % most;
		a.kind = static_cast<int>(rng() % 4);
		if (a.kind == deltamodel::sourceread && out + a.length > source.size())
			a.kind = deltamodel::targetread;
		if (a.kind == deltamodel::sourcecopy && a.length > source.size())
			a.kind = deltamodel::targetread;
		if (a.kind == deltamodel::targetcopy && out == 0)
			a.kind = deltamodel::targetread;
		if (a.kind == deltamodel::targetread)
			a.data = randombytes(rng, size_t(a.length));
		if (a.kind == deltamodel::sourcecopy) {
			uint64_t at = rng() % (source.size() - a.length + 1);
			a.move = int64_t(at) - int64_t(sourcepos);
			sourcepos = at + a.length;
		}
		if (a.kind == deltamodel::targetcopy) {
			// Near the end at times, so that the copy overlaps what it writes.
			uint64_t at = rng() % 2 ? out - 1 - rng() % std::min<uint64_t>(out, 4)
			                        : rng() % out;
			a.move = int64_t(at) - int64_t(targetpos);
			targetpos = at + a.length;
		}
		counts[a.kind]++;
		out += a.length;
		all.push_back(a);
	}
	said += std::to_string(source.size()) + " -> " + std::to_string(out) + " bytes by " +
	        std::to_string(counts[0]) + " source reads, " + std::to_string(counts[1]) +
	        " target reads, " + std::to_string(counts[2]) + " source copies, " +
	        std::to_string(counts[3]) + " target copies";
	return all;
}

inline Case bps(uint32_t seed)
{
	std::mt19937 rng(seed);
	Case c;
	c.description = "seed " + std::to_string(seed) + ": BPS ";
	c.source = randombytes(rng, rng() % 10 == 0 ? 0 : rng() % 3000);
	size_t size = rng() % 10 == 0 ? 1 : 1 + rng() % 6000;
	bytes metadata =
	        rng() % 3 == 0 ? of("<patch>" + std::to_string(seed) + "</patch>") : bytes();
	c.patch = deltamodel::bps(c.source, actions(rng, c.source, size, c.description), metadata);
	c.target = deltamodel::apply(c.patch, c.source, false).target;
	return c;
}

// An output made of the input by scattered changes and a new size; source
// is the input, target the output.
inline Case ups(uint32_t seed)
{
	std::mt19937 rng(seed);
	Case c;
	c.source = randombytes(rng, rng() % 10 == 0 ? 0 : rng() % 3000);
	c.target = c.source;
	size_t size = rng() % 3 == 0 ? c.source.size() : rng() % 4000;
	c.target.resize(size, 0);
	for (int k = static_cast<int>(rng() % 6); k > 0 && size > 0; k--) {
		size_t at = rng() % size, n = std::min<size_t>(size - at, 1 + rng() % 300);
		for (size_t i = 0; i < n; i++)
			if (rng() % 3 != 0)
				c.target[at + i] = static_cast<unsigned char>(rng());
	}
	c.patch = deltamodel::ups(c.source, c.target);
	c.description = "seed " + std::to_string(seed) + ": UPS " +
	                std::to_string(c.source.size()) + " -> " + std::to_string(size) + " bytes";
	return c;
}

} // namespace deltadraw

#endif

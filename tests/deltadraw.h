// BPS and UPS patches for the end-to-end tests of orvane-apply and
// orvane-show, built with the model's builders (deltamodel.h): the formats'
// worked examples, small patches made to order, and random cases from a seed:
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

// Two small patches, byte for byte: BPS from abc to abXc (a source read, a
// target read, a source copy), UPS from abc to abd.
inline const std::string abXc("BPS1\x83\x84\x80\x84\x81X\x82\x84\xc2\x41\x24\x35\x8a\xb7\x54\x4f"
                              "\x0d\xc4\x2f\x89",
                              24);
inline const std::string
        abd("UPS1\x83\x83\x82\x07\x00\xc2\x41\x24\x35\x61\xd4\x40\xab\x05\x17\xfe\x46", 21);
inline const std::vector<deltamodel::action> abXcactions = {
        {deltamodel::sourceread, 2, 0, {}},
        {deltamodel::targetread, 1, 0, of("X")},
        {deltamodel::sourcecopy, 1, 2, {}},
};

inline uint32_t crc(const std::string &s)
{
	return deltamodel::crc32(of(s));
}

// The BPS patch of actions, with the footer's CRC32s as given.
inline std::string bps(uint64_t sourcesize, uint64_t targetsize,
                       const std::vector<deltamodel::action> &actions, uint32_t sourcecrc,
                       uint32_t targetcrc)
{
	return text(deltamodel::bps(sourcesize, targetsize, {}, actions, sourcecrc, targetcrc));
}

inline std::string ups(const std::string &input, const std::string &output)
{
	return text(deltamodel::ups(of(input), of(output)));
}

// A UPS header with no hunks, its footer counted.
inline std::string upsheader(uint64_t input, uint64_t output, uint32_t inputcrc, uint32_t outputcrc)
{
	bytes b = of("UPS1");
	deltamodel::append(b, deltamodel::number(input));
	deltamodel::append(b, deltamodel::number(output));
	return text(deltamodel::withfooter(b, inputcrc, outputcrc));
}

// One bit changed at at: the patch's own CRC32 is no longer the one it says.
inline std::string damaged(std::string patch, size_t at)
{
	patch[at] = static_cast<char>(patch[at] ^ 0x40);
	return patch;
}

// The CRC32 of the patch as it is, without its last four bytes.
inline std::string actualcrc(const std::string &patch)
{
	return hex(deltamodel::crc32(of(patch.substr(0, patch.size() - 4))));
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

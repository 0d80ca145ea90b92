// Random targets and patches from a seed, for the differential test and the
// companions' tests: the same seed gives the same case everywhere. Besides
// ordinary records it draws the edges of the format: literals of 50000 bytes
// and of refused sizes, runs of 0 and of long lengths, offsets 0, 0xFFFFFF
// and 0x454F46 (which ends the patch), records at and around the file's end,
// bytes after the end marker, no end marker, and patches cut inside each
// field. Header only, no test framework.
#ifndef ORVANE_TESTS_GENERATOR_H
#define ORVANE_TESTS_GENERATOR_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ips.h"

namespace generator {

struct Case {
	std::string target;
	std::string patch;
	std::string description; // what was drawn, for a failure's message
};

inline Case draw(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto below = [&](uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); };
	auto chance = [&](uint32_t percent) { return below(100) < percent; };
	auto bytes = [&](size_t n) {
		std::string s(n, '\0');
		for (auto &c : s)
			c = static_cast<char>(rng());
		return s;
	};
	Case g;
	std::ostringstream d;

	uint32_t size = chance(10) ? 0 : chance(80) ? below(4096) : below(300 * 1024);
	g.target = bytes(size);
	// Stretches of one byte, so that runs sometimes change nothing.
	for (uint32_t k = chance(30) ? below(4) : 0; k > 0 && size > 0; k--) {
		uint32_t at = below(size), n = std::min<uint32_t>(size - at, 1 + below(600));
		std::fill_n(g.target.begin() + at, n, static_cast<char>(chance(50) ? 0 : rng()));
	}
	d << "target " << size << " bytes;";

	ips::Patch p;
	struct Head {
		size_t at;     // where the record or the end marker begins in the patch
		size_t fields; // and how many bytes it has there
	};
	std::vector<Head> heads;
	static const int32_t around[] = {-512, -1, 1, 512};
	uint32_t records = chance(5) ? 20 + below(60) : below(12);
	for (uint32_t r = 0; r < records; r++) {
		uint32_t at;
		switch (below(10)) {
		case 0:
			at = 0;
			break;
		case 1:
			at = size; // at the end
			break;
		case 2:
			at = size - std::min(size, 1 + below(64)); // just before the end
			break;
		case 3:
			at = size + 1 + below(chance(80) ? 16 : 5000); // past the end, a gap
			break;
		case 4:
			// Far offsets grow the target to megabytes: drawn rarely.
			if (chance(4))
				at = 0xFFFFFF - below(3);
			else if (chance(4))
				at = 0x454F46 + around[below(4)]; // a header's length off too
			else
				at = below(size + 1);
			break;
		case 5:
			at = chance(20) ? 0x454F46 : below(size + 1); // the end marker's bytes
			break;
		default:
			at = below(size + 1); // inside
			break;
		}
		size_t start = p.bytes().size();
		if (chance(40)) {
			static const uint16_t lengths[] = {0, 1, 2, 3, 50000, 50001, 65535};
			uint16_t length =
			        chance(35) ? lengths[below(7)] : static_cast<uint16_t>(below(300));
			uint8_t value = at < size && chance(30) ? static_cast<uint8_t>(g.target[at])
			                                        : static_cast<uint8_t>(rng());
			p.run(at, length, value);
			d << " run " << at << "+" << length << "x" << int(value) << ";";
		} else {
			static const uint32_t sizes[] = {1, 49999, 50000, 50000, 50001, 65535};
			uint32_t n = chance(15) ? sizes[below(6)] : 1 + below(400);
			// Bytes the target already has, but the last, or new ones.
			std::string data = bytes(n);
			if (at < size && chance(30)) {
				uint32_t k = std::min(n - 1, size - at);
				data.replace(0, k, g.target, at, k);
			}
			if (n > 50000 && chance(50)) {
				// Refused before its data is read: it need not be there.
				data.resize(below(n));
			}
			p.offset(at).number(static_cast<uint16_t>(n)).raw(data);
			d << " literal " << at << "+" << n;
			if (data.size() != n)
				d << " with " << data.size() << " bytes of data";
			d << ";";
		}
		heads.push_back({start, p.bytes().size() - start});
	}
	if (!chance(20)) {
		heads.push_back({p.bytes().size(), 3});
		p.end();
		d << " EOF;";
		if (chance(25)) {
			const std::string after[] = {
			        "xyz", "E", "EOF", std::string(1, '\0'),
			        ips::Patch::bare().literal(0, "after").bytes()};
			p.raw(after[below(5)]);
			d << " bytes after it;";
		}
	}
	g.patch = p.bytes();

	if (chance(15)) {
		// Cut inside a field: the header, a record's offset, size, data, run
		// length or run value, or the end marker; or anywhere.
		size_t cut;
		const Head *h = heads.empty() ? nullptr : &heads[below(heads.size())];
		uint32_t where = below(8);
		if (where == 0 || h == nullptr) {
			cut = below(5);
			d << " cut in the header at " << cut << ";";
		} else if (where == 1) {
			cut = below(g.patch.size());
			d << " cut at " << cut << ";";
		} else {
			// The offset (or the end marker), the size, then what follows.
			uint32_t field = below(h->fields > 5 ? 3 : h->fields > 3 ? 2 : 1);
			cut = h->at + (field == 0   ? 1 + below(2)
			               : field == 1 ? 3 + below(2)
			                            : 5 + below(h->fields - 5));
			d << " cut " << cut - h->at << " bytes into the record at " << h->at << ";";
		}
		g.patch.resize(std::min(cut, g.patch.size()));
	}
	if (chance(10) && !g.patch.empty()) {
		size_t at = chance(10) ? below(std::min<size_t>(5, g.patch.size()))
		                       : below(g.patch.size());
		int bit = static_cast<int>(below(8));
		g.patch[at] = static_cast<char>(g.patch[at] ^ (1 << bit));
		d << " bit " << bit << " of byte " << at << " flipped;";
	}
	g.description = d.str();
	return g;
}

} // namespace generator

#endif

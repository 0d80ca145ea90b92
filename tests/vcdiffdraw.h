// VCDIFF patches for the end-to-end tests, built from a list of windows and
// their instructions by the layout alone (RFC 3284, default code table, no
// second compressor), with the target each makes worked out as it is built:
// ADD, RUN and COPY (mode SELF) each by its own opcode, sizes in the
// instructions section.
#ifndef ORVANE_TESTS_VCDIFFDRAW_H
#define ORVANE_TESTS_VCDIFFDRAW_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vcdiffdraw {

// Seven bits a byte, high group first.
inline std::string integer(uint64_t v)
{
	std::string s(1, static_cast<char>(v & 0x7F));
	while ((v >>= 7) != 0)
		s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
	return s;
}

inline uint32_t adler32(const std::string &bytes)
{
	uint32_t a = 1, b = 0;
	for (unsigned char c : bytes) {
		a = (a + c) % 65521;
		b = (b + a) % 65521;
	}
	return b << 16 | a;
}

inline std::string hex8(uint32_t v)
{
	char text[9];
	snprintf(text, sizeof text, "%08X", v);
	return text;
}

struct op {
	char kind;         // 'A' add, 'R' run, 'C' copy
	uint64_t size;     // bytes written
	uint64_t address;  // a copy's, over the segment then the window
	std::string bytes; // an add's bytes, or a run's one byte
};

inline op add(const std::string &bytes)
{
	return {'A', bytes.size(), 0, bytes};
}
inline op run(uint64_t size, char byte)
{
	return {'R', size, 0, std::string(1, byte)};
}
inline op copy(uint64_t size, uint64_t address)
{
	return {'C', size, address, ""};
}

enum { none = 0, source = 1, target = 2 };

struct window {
	int segment; // none, source (VCD_SOURCE) or target (VCD_TARGET)
	uint64_t length, position;
	std::vector<op> ops;
	bool adler;
	uint32_t adlerxor; // to store a wrong Adler-32
	std::string given; // the segment's bytes, where the source is not given whole
	window(int segment, uint64_t length, uint64_t position, std::vector<op> ops,
	       bool adler = true, uint32_t adlerxor = 0, std::string given = "")
	    : segment(segment), length(length), position(position), ops(std::move(ops)),
	      adler(adler), adlerxor(adlerxor), given(std::move(given))
	{
	}
};

struct patch {
	std::string bytes;            // the patch
	std::string made;             // the target it makes
	std::vector<uint32_t> adlers; // each window's, as stored
};

// xdelta3's application header: "target/compression/source/compression/".
inline std::string appheader(const std::string &targetname, const std::string &sourcename)
{
	return targetname + "//" + sourcename + "//";
}

inline std::string header(const std::string &app = "", bool hasapp = false)
{
	std::string h("\xD6\xC3\xC4\x00", 4);
	if (!hasapp && app.empty())
		return h + '\0';
	return h + '\x04' + integer(app.size()) + app;
}

inline patch build(const std::string &src, const std::vector<window> &windows,
                   const std::string &head = header())
{
	patch p;
	p.bytes = head;
	for (const window &w : windows) {
		std::string s = !w.given.empty()      ? w.given
		                : w.segment == source ? src.substr(w.position, w.length)
		                : w.segment == target ? p.made.substr(w.position, w.length)
		                                      : "";
		std::string t, data, inst, addr;
		for (const op &o : w.ops) {
			if (o.kind == 'A') {
				inst += '\x01' + integer(o.size);
				data += o.bytes;
				t += o.bytes;
			} else if (o.kind == 'R') {
				inst += '\x00' + integer(o.size);
				data += o.bytes;
				t += std::string(o.size, o.bytes[0]);
			} else {
				inst += '\x13' + integer(o.size);
				addr += integer(o.address);
				for (uint64_t k = 0; k < o.size; k++) {
					uint64_t a = o.address + k;
					if (a >= s.size() + t.size())
						throw std::logic_error(
						        "a copy from bytes not yet written");
					t += a < s.size() ? s[a] : t[a - s.size()];
				}
			}
		}
		uint32_t adler = adler32(t) ^ w.adlerxor;
		p.adlers.push_back(adler);
		std::string body = integer(t.size()) + '\0' + integer(data.size()) +
		                   integer(inst.size()) + integer(addr.size());
		if (w.adler)
			for (int shift = 24; shift >= 0; shift -= 8)
				body += static_cast<char>((adler >> shift) & 0xFF);
		body += data + inst + addr;
		p.bytes += static_cast<char>(w.segment | (w.adler ? 4 : 0));
		if (w.segment != none)
			p.bytes += integer(w.length) + integer(w.position);
		p.bytes += integer(body.size()) + body;
		p.made += t;
	}
	return p;
}

// The worked example: "The quick brown fox jumps over the lazy dog. " three
// times, to the same with bytes 20-22 "RED" and eight "!" more, as xdelta3
// -S none -A writes it.
inline std::string fox()
{
	std::string line = "The quick brown fox jumps over the lazy dog. ";
	return line + line + line;
}
inline std::string redfox()
{
	std::string t = fox() + "!!!!!!!!";
	t.replace(20, 3, "RED");
	return t;
}
inline std::string foxpatch()
{
	return std::string("\xD6\xC3\xC4\x00\x00"
	                   "\x05\x81\x07\x00\x1A\x81\x0F\x00\x04\x09\x03"
	                   "\x4B\xE5\x31\x0D"
	                   "RED!"
	                   "\x13\x14\x04\x13\x16\x13\x5A\x00\x08"
	                   "\x00\x44\x00",
	                   36);
}

} // namespace vcdiffdraw

#endif

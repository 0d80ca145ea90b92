// Armored VCDIFF patches for the tests: xdelta3 3.0.11 writes its
// application header ("target/compression/source/compression", the names
// without their folders) but no digests, so these rewrite a patch it made to
// carry "name#<64 hex>" (the file's BLAKE3) in either name, or any other
// application header, with the header's length counted again. Header only.
#ifndef ORVANE_TESTS_VCDIFFARMOR_H
#define ORVANE_TESTS_VCDIFFARMOR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane.h"

namespace vcdiffarmor {

// A VCDIFF integer: seven bits a byte, the high group first, the top bit set
// on every byte but the last.
inline std::string integer(uint64_t v)
{
	std::string s(1, char(v & 0x7f));
	while (v >>= 7)
		s.insert(s.begin(), char(0x80 | (v & 0x7f)));
	return s;
}

// The integer at patch[at], moving at past it.
inline uint64_t readinteger(const std::string &patch, size_t &at)
{
	uint64_t v = 0;
	for (;;) {
		if (at >= patch.size())
			throw std::runtime_error("the patch ends inside an integer");
		unsigned b = (unsigned char)patch[at++];
		v = v * 128 + (b & 0x7f);
		if (!(b & 0x80))
			return v;
	}
}

// Where a patch's application header lies: its length integer starts at
// lengthat, its bytes are [at, at + size). found is false when the header
// has none; lengthat is then where one would go.
struct appheader {
	bool found = false;
	size_t lengthat = 0, at = 0, size = 0;
};

inline appheader findappheader(const std::string &patch)
{
	if (patch.size() < 5 || patch.compare(0, 4, "\xD6\xC3\xC4\x00", 4) != 0)
		throw std::runtime_error("not a VCDIFF patch of version 0");
	unsigned indicator = (unsigned char)patch[4];
	size_t at = 5;
	if (indicator & 0x01)
		at++; // the second compressor's ID
	if (indicator & 0x02) {
		uint64_t n = readinteger(patch, at); // a code table
		at += size_t(n);
	}
	appheader h;
	h.lengthat = at;
	if (indicator & 0x04) {
		h.found = true;
		h.size = size_t(readinteger(patch, at));
		h.at = at;
		if (h.at + h.size > patch.size())
			throw std::runtime_error("the application header runs past the patch");
	}
	return h;
}

// The patch with text as its application header, added (and flagged in the
// header's indicator) where it had none.
inline std::string withappheader(const std::string &patch, const std::string &text)
{
	appheader h = findappheader(patch);
	std::string out = patch.substr(0, h.lengthat) + integer(text.size()) + text;
	if (h.found) {
		out += patch.substr(h.at + h.size);
	} else {
		out[4] = char((unsigned char)out[4] | 0x04);
		out += patch.substr(h.lengthat);
	}
	return out;
}

// The application header's text split at each '/'.
inline std::vector<std::string> fields(const std::string &text)
{
	std::vector<std::string> f(1);
	for (char c : text)
		if (c == '/')
			f.emplace_back();
		else
			f.back() += c;
	return f;
}

// The patch with "#" and a digest (64 hex digits, or any text a test wants
// there) after the source and the target name in its application header; an
// empty digest leaves that name as it was. The other fields stay as they are.
inline std::string armored(const std::string &patch, const std::string &sourcedigest,
                           const std::string &targetdigest)
{
	appheader h = findappheader(patch);
	if (!h.found)
		throw std::runtime_error("the patch has no application header (made with -A?)");
	std::vector<std::string> f = fields(patch.substr(h.at, h.size));
	if (f.size() < 3)
		throw std::runtime_error("the application header has no source name");
	if (!targetdigest.empty())
		f[0] += "#" + targetdigest;
	if (!sourcedigest.empty())
		f[2] += "#" + sourcedigest;
	std::string text = f[0];
	for (size_t i = 1; i < f.size(); i++)
		text += "/" + f[i];
	return withappheader(patch, text);
}

// The BLAKE3-256 of bytes, in lowercase hex, as b3sum prints it.
inline std::string blake3hex(const std::string &bytes)
{
	orvane_blake3 h;
	orvane_blake3_init(&h);
	orvane_blake3_update(&h, reinterpret_cast<const unsigned char *>(bytes.data()),
	                     bytes.size());
	unsigned char d[32];
	orvane_blake3_final(&h, d);
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (unsigned char b : d) {
		s += digits[b >> 4];
		s += digits[b & 15];
	}
	return s;
}

// The patch armored with the BLAKE3s of its source and target files.
inline std::string armoredfor(const std::string &patch, const std::string &source,
                              const std::string &target)
{
	return armored(patch, blake3hex(source), blake3hex(target));
}

} // namespace vcdiffarmor

#endif

// An independent model of the two checked patch formats, BPS and UPS,
// written from their layouts alone and sharing no code with the library:
// its own bitwise CRC32 and number coding, a plain byte-by-byte applier that
// checks every rule, and builders for the tests, the fuzzer and the benchmarks.
//
//   namespace deltamodel
//     using bytes = std::vector<unsigned char>;
//     enum status { ok, erange, eformat, einvalid, edamaged, ewrongfile, etarget }
//                                      // the values of the library's ORVANE_* codes
//     uint32_t crc32(const unsigned char *, size_t), crc32(const bytes &)
//     bytes number(uint64_t)           // a number as the formats spell it
//     struct decoded { bool ok; uint64_t value; size_t next; const char *why; }
//     decoded decode(const bytes &, size_t at, size_t end)   // end: where the body ends
//     void le32(bytes &, uint32_t)     // append little-endian
//     void append(bytes &, const bytes &)
//     bytes withfooter(bytes body, uint32_t sourcecrc, uint32_t targetcrc)
//                                      // body: everything before the footer
//     enum kind { sourceread, targetread, sourcecopy, targetcopy }
//     struct action { int kind; uint64_t length; int64_t move; bytes data; }
//     bytes bpsbody(sourcesize, targetsize, metadata, actions)   // no footer
//     bytes bps(sourcesize, targetsize, metadata, actions, sourcecrc, targetcrc)
//     bytes bps(const bytes &source, actions, metadata = {})
//                                      // sizes and CRCs counted: the target is
//                                      // what the actions make of source
//     bytes ups(const bytes &input, const bytes &output)
//     struct figures { uint64_t actions[4], bytes[4], hunks, changed; }
//     struct outcome { int status; bytes target; bool reversed; std::string rule;
//                      uint64_t targetsize; bool walked; figures counted; }
//     outcome survey(const bytes &patch)   // every rule that needs no file
//     outcome apply(const bytes &patch, const bytes &file, bool ignorechecksums,
//                   uint64_t capacity = 1 << 26)
//
// apply's order: the magic (eformat); the patch's length and header
// (einvalid); the patch's own CRC32 (edamaged); the file (ewrongfile, unless
// ignorechecksums; UPS takes the input first, then the output, and with
// neither goes forward); a result larger than capacity (erange); the walk
// (einvalid, the target then empty); the result's CRC32 (etarget, unless
// ignorechecksums). rule names what decided a failure, in the words of
// namespace rule; walked says the walk began. A UPS patch's nonzero bytes
// fall below the larger size, and its skips and ending 0s at most there: no
// hunk follows one that ends there.
// A BPS source read or copy may read neither past the header's source size
// nor past the file given.
#ifndef ORVANE_TESTS_DELTAMODEL_H
#define ORVANE_TESTS_DELTAMODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace deltamodel {

using bytes = std::vector<unsigned char>;

enum status {
	ok = 0,
	erange = -1,
	eformat = -5,
	einvalid = -6,
	edamaged = -7,
	ewrongfile = -8,
	etarget = -9
};

// The rules, as outcome::rule names them.
namespace rule {
const char *const magic = "not BPS1 or UPS1";
const char *const tooshort = "shorter than the smallest patch";
const char *const pastbody = "a number runs past the body";
const char *const past64 = "a number does not fit in 64 bits";
const char *const metadata = "metadata runs past the body";
const char *const damaged = "the patch's CRC32";
const char *const wrongfile = "the wrong file";
const char *const capacity = "more than the capacity";
const char *const datapastbody = "a target read runs past the body";
const char *const pasttarget = "an action writes past the target size";
const char *const shorttarget = "the actions end before the target size";
const char *const sourceoutside = "a source read or copy reads outside the source";
const char *const unwritten = "a target copy reads bytes not yet written";
const char *const noending = "a hunk has no ending 0 inside the body";
const char *const pastmax = "a nonzero byte at or past the larger size";
const char *const skippastmax = "a skip past the larger size";
const char *const result = "the result's CRC32";
} // namespace rule

inline uint32_t crc32(const unsigned char *p, size_t n)
{
	uint32_t c = 0xFFFFFFFFu;
	for (size_t i = 0; i < n; i++) {
		c ^= p[i];
		for (int bit = 0; bit < 8; bit++)
			c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
	}
	return c ^ 0xFFFFFFFFu;
}

inline uint32_t crc32(const bytes &b)
{
	return crc32(b.data(), b.size());
}

inline bytes number(uint64_t v)
{
	bytes out;
	for (;;) {
		unsigned char low = static_cast<unsigned char>(v & 0x7f);
		v >>= 7;
		if (v == 0) {
			out.push_back(static_cast<unsigned char>(0x80 | low));
			return out;
		}
		out.push_back(low);
		v -= 1;
	}
}

struct decoded {
	bool ok = false;
	uint64_t value = 0;
	size_t next = 0; // the byte after the number
	const char *why = "";
};

// A number from b[at], which must end before end.
inline decoded decode(const bytes &b, size_t at, size_t end)
{
	const uint64_t most = ~uint64_t(0);
	decoded d;
	uint64_t weight = 1;
	for (size_t i = at;; i++) {
		if (i >= end) {
			d.why = rule::pastbody;
			return d;
		}
		uint64_t group = b[i] & 0x7fu;
		if (group != 0 && (weight > most / group || group * weight > most - d.value)) {
			d.why = rule::past64;
			return d;
		}
		d.value += group * weight;
		if (b[i] & 0x80u) {
			d.ok = true;
			d.next = i + 1;
			return d;
		}
		// Every group after this one adds the new weight at least once.
		if (weight > (most >> 7) || (weight << 7) > most - d.value) {
			d.why = rule::past64;
			return d;
		}
		weight <<= 7;
		d.value += weight;
	}
}

inline void le32(bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline uint32_t readle32(const bytes &b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
	       uint32_t(b[at + 3]) << 24;
}

inline bytes withfooter(bytes body, uint32_t sourcecrc, uint32_t targetcrc)
{
	le32(body, sourcecrc);
	le32(body, targetcrc);
	le32(body, crc32(body));
	return body;
}

inline void append(bytes &to, const bytes &more)
{
	to.insert(to.end(), more.begin(), more.end());
}

enum kind { sourceread = 0, targetread = 1, sourcecopy = 2, targetcopy = 3 };

struct action {
	int kind = sourceread;
	uint64_t length = 1; // at least 1
	int64_t move = 0;    // source and target copies
	bytes data;          // target reads: written as given, whatever length says
};

inline bytes bpsbody(uint64_t sourcesize, uint64_t targetsize, const bytes &metadata,
                     const std::vector<action> &actions)
{
	bytes b = {'B', 'P', 'S', '1'};
	append(b, number(sourcesize));
	append(b, number(targetsize));
	append(b, number(metadata.size()));
	append(b, metadata);
	for (const action &a : actions) {
		append(b, number((a.length - 1) << 2 | uint64_t(a.kind & 3)));
		if (a.kind == targetread)
			append(b, a.data);
		if (a.kind == sourcecopy || a.kind == targetcopy) {
			uint64_t magnitude =
			        a.move < 0 ? uint64_t(0) - uint64_t(a.move) : uint64_t(a.move);
			append(b, number(magnitude << 1 | (a.move < 0 ? 1u : 0u)));
		}
	}
	return b;
}

inline bytes bps(uint64_t sourcesize, uint64_t targetsize, const bytes &metadata,
                 const std::vector<action> &actions, uint32_t sourcecrc, uint32_t targetcrc)
{
	return withfooter(bpsbody(sourcesize, targetsize, metadata, actions), sourcecrc, targetcrc);
}

// The UPS patch of two files: each run of changed bytes is a hunk.
inline bytes ups(const bytes &input, const bytes &output)
{
	bytes b = {'U', 'P', 'S', '1'};
	append(b, number(input.size()));
	append(b, number(output.size()));
	size_t larger = input.size() > output.size() ? input.size() : output.size();
	auto change = [&](size_t i) {
		unsigned char x = i < input.size() ? input[i] : 0;
		unsigned char y = i < output.size() ? output[i] : 0;
		return static_cast<unsigned char>(x ^ y);
	};
	size_t kept = 0;
	for (size_t i = 0; i < larger; i++) {
		if (change(i) == 0) {
			kept++;
			continue;
		}
		append(b, number(kept));
		while (i < larger && change(i) != 0)
			b.push_back(change(i++));
		b.push_back(0); // stands for byte i, kept
		kept = 0;
	}
	return withfooter(b, crc32(input), crc32(output));
}

struct figures {
	uint64_t actions[4] = {0, 0, 0, 0}, bytes[4] = {0, 0, 0, 0}; // BPS, by kind
	uint64_t hunks = 0, changed = 0;                             // UPS: its nonzero bytes
};

struct outcome {
	int status = ok;
	bytes target;
	bool reversed = false;
	std::string rule;        // what decided a failure
	uint64_t targetsize = 0; // once the file is known
	bool walked = false;     // the checks before the walk passed
	bool valid = false;      // the checks before the walk passed
	figures counted;         // by the walk, as far as it went
};

namespace detail {

inline bool fail(outcome &o, int status, const char *why)
{
	o.status = status;
	o.rule = why;
	o.target.clear();
	return false;
}

struct header {
	bool bps = false;
	uint64_t sourcesize = 0, targetsize = 0, metadatasize = 0;
	size_t body = 0, end = 0; // the actions or hunks, and the footer
	uint32_t sourcecrc = 0, targetcrc = 0, patchcrc = 0;
};

inline bool readheader(const bytes &p, header &h, outcome &o)
{
	auto begins = [&](const char *magic) {
		return p.size() >= 4 && p[0] == magic[0] && p[1] == magic[1] && p[2] == magic[2] &&
		       p[3] == magic[3];
	};
	if (begins("BPS1"))
		h.bps = true;
	else if (!begins("UPS1"))
		return fail(o, eformat, rule::magic);
	if (p.size() < (h.bps ? 19u : 18u))
		return fail(o, einvalid, rule::tooshort);
	h.end = p.size() - 12;
	uint64_t *fields[] = {&h.sourcesize, &h.targetsize, &h.metadatasize};
	size_t at = 4;
	for (int i = 0; i < (h.bps ? 3 : 2); i++) {
		decoded d = decode(p, at, h.end);
		if (!d.ok)
			return fail(o, einvalid, d.why);
		*fields[i] = d.value;
		at = d.next;
	}
	if (h.metadatasize > h.end - at)
		return fail(o, einvalid, rule::metadata);
	h.body = at + size_t(h.metadatasize);
	h.sourcecrc = readle32(p, h.end);
	h.targetcrc = readle32(p, h.end + 4);
	h.patchcrc = readle32(p, h.end + 8);
	return true;
}

// file null: count only, reading the source as the header's size.
inline bool bpswalk(const bytes &p, const header &h, const bytes *file, outcome &o)
{
	uint64_t readable = h.sourcesize;
	if (file != nullptr && file->size() < readable)
		readable = file->size();
	uint64_t out = 0, sourcepos = 0, targetpos = 0;
	size_t at = h.body;
	auto move = [&](uint64_t &pos, uint64_t limit, const char *why) {
		decoded d = decode(p, at, h.end);
		if (!d.ok)
			return fail(o, einvalid, d.why);
		at = d.next;
		uint64_t by = d.value >> 1;
		if (d.value & 1) {
			if (by > pos)
				return fail(o, einvalid, why);
			pos -= by;
		} else {
			if (by > limit - pos)
				return fail(o, einvalid, why);
			pos += by;
		}
		return true;
	};
	while (at < h.end) {
		decoded n = decode(p, at, h.end);
		if (!n.ok)
			return fail(o, einvalid, n.why);
		at = n.next;
		int kind = int(n.value & 3);
		uint64_t length = (n.value >> 2) + 1;
		if (kind == sourcecopy && !move(sourcepos, readable, rule::sourceoutside))
			return false;
		if (kind == targetcopy) {
			if (!move(targetpos, out, rule::unwritten))
				return false;
			if (targetpos >= out)
				return fail(o, einvalid, rule::unwritten);
		}
		if (length > h.targetsize - out)
			return fail(o, einvalid, rule::pasttarget);
		if (kind == sourceread && (out > readable || length > readable - out))
			return fail(o, einvalid, rule::sourceoutside);
		if (kind == sourcecopy && length > readable - sourcepos)
			return fail(o, einvalid, rule::sourceoutside);
		if (kind == targetread && length > h.end - at)
			return fail(o, einvalid, rule::datapastbody);
		o.counted.actions[kind]++;
		o.counted.bytes[kind] += length;
		for (uint64_t i = 0; i < length; i++) {
			if (file == nullptr)
				break;
			switch (kind) {
			case sourceread:
				o.target.push_back((*file)[out + i]);
				break;
			case targetread:
				o.target.push_back(p[at + i]);
				break;
			case sourcecopy:
				o.target.push_back((*file)[sourcepos + i]);
				break;
			default:
				o.target.push_back(o.target[targetpos + i]);
			}
		}
		if (kind == targetread)
			at += size_t(length);
		if (kind == sourcecopy)
			sourcepos += length;
		if (kind == targetcopy)
			targetpos += length;
		out += length;
	}
	if (out != h.targetsize)
		return fail(o, einvalid, rule::shorttarget);
	return true;
}

inline bool upswalk(const bytes &p, const header &h, const bytes *file, outcome &o)
{
	uint64_t larger = h.sourcesize > h.targetsize ? h.sourcesize : h.targetsize;
	if (file != nullptr)
		for (uint64_t i = 0; i < o.targetsize; i++)
			o.target.push_back(i < file->size() ? (*file)[i] : 0);
	uint64_t pos = 0;
	bool beyond = false; // past larger: a hunk ended there, and a 64-bit pos may not hold it
	size_t at = h.body;
	while (at < h.end) {
		decoded s = decode(p, at, h.end);
		if (!s.ok)
			return fail(o, einvalid, s.why);
		at = s.next;
		if (beyond || s.value > larger - pos)
			return fail(o, einvalid, rule::skippastmax);
		pos += s.value;
		o.counted.hunks++;
		for (;;) {
			if (at >= h.end)
				return fail(o, einvalid, rule::noending);
			unsigned char x = p[at++];
			if (x == 0) {
				if (pos == larger)
					beyond = true;
				else
					pos++;
				break;
			}
			if (pos >= larger)
				return fail(o, einvalid, rule::pastmax);
			o.counted.changed++;
			if (file != nullptr && pos < o.targetsize)
				o.target[size_t(pos)] ^= x;
			pos++;
		}
	}
	return true;
}

} // namespace detail

inline outcome survey(const bytes &patch)
{
	outcome o;
	detail::header h;
	if (!detail::readheader(patch, h, o))
		return o;
	o.targetsize = h.targetsize;
	o.walked = true;
	if (h.bps)
		detail::bpswalk(patch, h, nullptr, o);
	else
		detail::upswalk(patch, h, nullptr, o);
	return o;
}

inline outcome apply(const bytes &patch, const bytes &file, bool ignorechecksums,
                     uint64_t capacity = uint64_t(1) << 26)
{
	outcome o;
	detail::header h;
	if (!detail::readheader(patch, h, o))
		return o;
	if (crc32(patch.data(), patch.size() - 4) != h.patchcrc) {
		detail::fail(o, edamaged, rule::damaged);
		return o;
	}
	uint32_t filecrc = crc32(file);
	bool forward = file.size() == h.sourcesize && filecrc == h.sourcecrc;
	if (!forward && !h.bps && file.size() == h.targetsize && filecrc == h.targetcrc) {
		o.reversed = true;
		std::swap(h.sourcesize, h.targetsize);
		std::swap(h.sourcecrc, h.targetcrc);
	} else if (!forward && !ignorechecksums) {
		detail::fail(o, ewrongfile, rule::wrongfile);
		return o;
	}
	o.targetsize = h.targetsize;
	if (h.targetsize > capacity) {
		detail::fail(o, erange, rule::capacity);
		return o;
	}
	o.walked = true;
	bool valid =
	        h.bps ? detail::bpswalk(patch, h, &file, o) : detail::upswalk(patch, h, &file, o);
	if (valid && crc32(o.target) != h.targetcrc && !ignorechecksums) {
		o.status = etarget;
		o.rule = rule::result;
	}
	return o;
}

// The BPS patch of actions on source, with the sizes and CRC32s counted from
// what the actions make of it (a target CRC32 of 0 if they break a rule).
inline bytes bps(const bytes &source, const std::vector<action> &actions,
                 const bytes &metadata = {})
{
	uint64_t size = 0;
	for (const action &a : actions)
		size += a.length;
	bytes patch = bps(source.size(), size, metadata, actions, crc32(source), 0);
	outcome o = apply(patch, source, true);
	return bps(source.size(), size, metadata, actions, crc32(source),
	           o.status == ok ? crc32(o.target) : 0);
}

} // namespace deltamodel

#endif

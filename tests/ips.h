// IPS patches for the tests, the benchmarks and the fuzzer: a builder that
// writes records exactly as given (malformed ones too), and a reader that
// walks a patch by orvane's rules. Header only, no test framework.
#ifndef ORVANE_TESTS_IPS_H
#define ORVANE_TESTS_IPS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ips {

class Patch {
      public:
	Patch() : data_("PATCH") {}
	static Patch bare() { return Patch(std::string()); } // no header
	Patch &offset(uint32_t at)
	{
		data_ += static_cast<char>(at >> 16 & 0xFF);
		data_ += static_cast<char>(at >> 8 & 0xFF);
		data_ += static_cast<char>(at & 0xFF);
		return *this;
	}
	Patch &number(uint16_t value)
	{
		data_ += static_cast<char>(value >> 8);
		data_ += static_cast<char>(value & 0xFF);
		return *this;
	}
	Patch &literal(uint32_t at, const std::string &data)
	{
		offset(at).number(static_cast<uint16_t>(data.size()));
		data_ += data;
		return *this;
	}
	Patch &run(uint32_t at, uint16_t length, uint8_t value)
	{
		offset(at).number(0).number(length);
		data_ += static_cast<char>(value);
		return *this;
	}
	Patch &end() { return raw("EOF"); }
	Patch &raw(const std::string &bytes)
	{
		data_ += bytes;
		return *this;
	}
	const std::string &bytes() const { return data_; }

      private:
	explicit Patch(std::string data) : data_(std::move(data)) {}
	std::string data_;
};

struct Record {
	uint32_t offset = 0;
	uint32_t length = 0;
	bool run = false;
	uint8_t value = 0; // of a run
	size_t data = 0;   // where a literal's bytes are in the patch
};

enum class End { marker, none, truncated, refused, notips };

struct Parsed {
	std::vector<Record> records; // those orvane would apply
	End end = End::notips;
	size_t after = 0;     // bytes after the end marker
	uint32_t refused = 0; // the size of a refused literal
};

// The records up to the end marker, a record cut short, or a literal of
// more than 50000 bytes.
inline Parsed parse(const std::string &p)
{
	Parsed r;
	auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p[i])); };
	if (p.size() < 5 || p.compare(0, 5, "PATCH") != 0)
		return r;
	for (size_t i = 5;;) {
		if (i == p.size()) {
			r.end = End::none;
			return r;
		}
		if (p.size() - i >= 3 && p.compare(i, 3, "EOF") == 0) {
			r.end = End::marker;
			r.after = p.size() - i - 3;
			return r;
		}
		r.end = End::truncated;
		if (p.size() - i < 5)
			return r;
		Record rec;
		rec.offset = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
		rec.length = byte(i + 3) << 8 | byte(i + 4);
		i += 5;
		if (rec.length == 0) {
			if (p.size() - i < 3)
				return r;
			rec.run = true;
			rec.length = byte(i) << 8 | byte(i + 1);
			rec.value = static_cast<uint8_t>(byte(i + 2));
			i += 3;
		} else if (rec.length > 50000) {
			r.end = End::refused;
			r.refused = rec.length;
			return r;
		} else {
			if (p.size() - i < rec.length)
				return r;
			rec.data = i;
			i += rec.length;
		}
		r.records.push_back(rec);
	}
}

} // namespace ips

#endif

// An independent model of applying a patch, written from the patch format
// alone: the target as a byte string, the patch walked record by record.
// It predicts the target's bytes, the exit status and both output streams.
#ifndef ORVANE_TESTS_MODEL_H
#define ORVANE_TESTS_MODEL_H

#include <cstdint>
#include <string>
#include <utility>

namespace model {

struct Outcome {
	std::string target;
	int status = 0; // as the shell sees it
	std::string out;
	std::string err; // after the banner
};

inline Outcome apply(std::string target, const std::string &patch, const std::string &patchname)
{
	Outcome o;
	auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(patch[i])); };
	auto truncated = [&]() {
		o.status = 255;
		o.err = "Patch file " + patchname + ": truncated inside a record\n";
	};
	auto put = [&](uint32_t at, size_t length, const char *data, int fill) {
		if (length == 0)
			return;
		if (target.size() < at + length)
			target.resize(at + length, '\0');
		for (size_t i = 0; i < length; i++)
			target[at + i] = data ? data[i] : static_cast<char>(fill);
	};

	if (patch.size() < 5 || patch.compare(0, 5, "PATCH") != 0) {
		o.status = 255;
		o.err = "Invalid IPS format\n";
		o.target = std::move(target);
		return o;
	}
	size_t i = 5;
	for (;;) {
		size_t left = patch.size() - i;
		if (left == 0)
			break;
		if (left < 3) {
			truncated();
			break;
		}
		if (patch.compare(i, 3, "EOF") == 0)
			break;
		uint32_t at = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
		if (left < 5) {
			truncated();
			break;
		}
		uint32_t size = byte(i + 3) << 8 | byte(i + 4);
		i += 5;
		if (size == 0) {
			if (patch.size() - i < 3) {
				truncated();
				break;
			}
			put(at, byte(i) << 8 | byte(i + 1), nullptr, static_cast<int>(byte(i + 2)));
			i += 3;
		} else if (size > 50000) {
			o.status = 1;
			o.out = "Debug: numbytes=" + std::to_string(size) +
			        "\nThe patch file has requested a patch size greater than the\n"
			        "maximum patch size this version can handle.  The maximum\n"
			        "patch size is currently set to: 50000\n";
			break;
		} else {
			if (patch.size() - i < size) {
				truncated();
				break;
			}
			put(at, size, &patch[i], 0);
			i += size;
		}
	}
	o.target = std::move(target);
	return o;
}

} // namespace model

#endif

// delta_bench: the library's CRC32 beside zlib's, and its in-memory BPS
// apply beside copying the same spans.
//
//   delta_bench [--runs N] [--mib N]                  CRC32 of an N MiB buffer (256)
//   delta_bench [--runs N] [--save PATCH] SOURCE TARGET
//   delta_bench [--runs N] SOURCE TARGET PATCH
//
// With two files and no patch, it makes one with a plain encoder of its own
// (a source read where at least 8 bytes match at the same position, a target
// read otherwise) and can save it; with a patch, it applies that. The spans
// are each action's bytes, copied with memcpy (memmove for a target copy)
// from where the action takes them: the least an applier does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef ORVANE_HAVE_ZLIB
#include <zlib.h>
#endif

#include "../lib/orvane.h"
#include "../tests/deltamodel.h"

namespace dm = deltamodel;
using dm::bytes;

namespace {

[[noreturn]] void die(const std::string &what)
{
	fprintf(stderr, "delta_bench: %s\n", what.c_str());
	exit(1);
}

bytes slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		die("cannot read " + path);
	return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The median of runs timings of f, in seconds.
template <class F> double median(int runs, F f)
{
	std::vector<double> t;
	f(); // warm
	for (int i = 0; i < runs; i++) {
		auto start = std::chrono::steady_clock::now();
		f();
		t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
		                    .count());
	}
	std::sort(t.begin(), t.end());
	return t[t.size() / 2];
}

volatile uint32_t sink;

#ifdef ORVANE_HAVE_ZLIB
template <class F> double timed(F f)
{
	auto start = std::chrono::steady_clock::now();
	f();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double middle(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}
#endif

// The two CRC32s in turn, run after run, so that what else the machine does
// weighs on both alike; the ratio is the median of the runs' ratios.
void crcbench(int runs, size_t mib)
{
	bytes buf(mib << 20);
	uint64_t x = 88172645463325252ull;
	for (auto &c : buf) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		c = static_cast<unsigned char>(x);
	}
	double mb = double(buf.size()) / 1e6;
	uint32_t mine = orvane_crc32(0, buf.data(), buf.size());
	auto ours = [&] { sink = orvane_crc32(0, buf.data(), buf.size()); };
	printf("CRC32 of %zu MiB, medians of %d runs\n", mib, runs);
#ifdef ORVANE_HAVE_ZLIB
	uint32_t theirs = uint32_t(crc32(0, buf.data(), uInt(buf.size())));
	if (mine != theirs)
		die("the two CRC32s differ");
	auto zlibs = [&] { sink = uint32_t(crc32(0, buf.data(), uInt(buf.size()))); };
	std::vector<double> a, z, ratio;
	for (int i = 0; i < runs; i++) {
		a.push_back(timed(ours));
		z.push_back(timed(zlibs));
		ratio.push_back(z.back() / a.back());
	}
	printf("  orvane_crc32   %8.1f MB/s   %08X\n", mb / middle(a), unsigned(mine));
	printf("  zlib crc32     %8.1f MB/s   %08X   (zlib %s)\n", mb / middle(z), unsigned(theirs),
	       zlibVersion());
	printf("  ratio          %8.2f (orvane_crc32's speed over zlib's)\n", middle(ratio));
#else
	printf("  orvane_crc32   %8.1f MB/s   %08X\n", mb / median(runs, ours), unsigned(mine));
	printf("  zlib crc32          n/a (built without zlib1g-dev)\n");
#endif
}

// The plain encoder: a source read over each stretch of at least 8 bytes
// that match at the same position, target reads between them.
bytes encode(const bytes &source, const bytes &target)
{
	std::vector<dm::action> actions;
	auto matches = [&](size_t i) { return i < source.size() && source[i] == target[i]; };
	size_t i = 0;
	while (i < target.size()) {
		size_t run = 0;
		while (i + run < target.size() && matches(i + run))
			run++;
		if (run >= 8) {
			dm::action a;
			a.kind = dm::sourceread;
			a.length = run;
			actions.push_back(a);
			i += run;
			continue;
		}
		if (actions.empty() || actions.back().kind != dm::targetread) {
			dm::action a;
			a.kind = dm::targetread;
			a.length = 0;
			actions.push_back(a);
		}
		dm::action &a = actions.back();
		size_t take = run == 0 ? 1 : run;
		a.data.insert(a.data.end(), target.begin() + long(i),
		              target.begin() + long(i + take));
		a.length += take;
		i += take;
	}
	return dm::bps(source.size(), target.size(), {}, actions, dm::crc32(source),
	               dm::crc32(target));
}

struct Span {
	unsigned char *to;
	const unsigned char *from;
	size_t length;
	bool overlaps;
};

// Each action's bytes, and where they come from, read with the model.
std::vector<Span> spans(const bytes &patch, const bytes &source, bytes &target, size_t counts[4])
{
	std::vector<Span> all;
	size_t at = 4, end = patch.size() - 12;
	uint64_t header[3];
	for (uint64_t &v : header) {
		dm::decoded d = dm::decode(patch, at, end);
		v = d.value;
		at = d.next;
	}
	at += size_t(header[2]);
	uint64_t out = 0, sourcepos = 0, targetpos = 0;
	while (at < end) {
		dm::decoded n = dm::decode(patch, at, end);
		at = n.next;
		int kind = int(n.value & 3);
		size_t length = size_t(n.value >> 2) + 1;
		counts[kind]++;
		const unsigned char *from = nullptr;
		if (kind == dm::sourceread)
			from = source.data() + out;
		if (kind == dm::targetread) {
			from = patch.data() + at;
			at += length;
		}
		if (kind >= dm::sourcecopy) {
			dm::decoded m = dm::decode(patch, at, end);
			at = m.next;
			uint64_t &pos = kind == dm::sourcecopy ? sourcepos : targetpos;
			pos = m.value & 1 ? pos - (m.value >> 1) : pos + (m.value >> 1);
			from = (kind == dm::sourcecopy ? source.data() : target.data()) + pos;
			pos += length;
		}
		all.push_back({target.data() + out, from, length, kind == dm::targetcopy});
		out += length;
	}
	return all;
}

void applybench(int runs, const bytes &source, const bytes &target, const bytes &patch,
                const std::string &made)
{
	orvane_deltafigures f;
	char message[200];
	if (orvane_delta_survey(patch.data(), patch.size(), &f, message, sizeof message) !=
	    ORVANE_OK)
		die(std::string("the patch: ") + message);
	orvane_check c;
	if (orvane_delta_check(patch.data(), patch.size(), source.data(), source.size(), 0, &c) !=
	            ORVANE_OK ||
	    c.targetsize != target.size())
		die(std::string("the patch is not for these files: ") + c.message);
	bytes out(target.size());
	size_t counts[4] = {0, 0, 0, 0};
	std::vector<Span> all = spans(patch, source, out, counts);

	int status = ORVANE_OK;
	double apply = median(runs, [&] {
		status = orvane_delta_apply(patch.data(), patch.size(), source.data(),
		                            source.size(), out.data(), out.size(), 0, &c);
	});
	if (status != ORVANE_OK || out != target)
		die(std::string("the patch does not make the target: ") + c.message);
	double copy = median(runs, [&] {
		for (const Span &s : all)
			if (s.overlaps)
				memmove(s.to, s.from, s.length);
			else
				memcpy(s.to, s.from, s.length);
	});
	double crcs = median(runs, [&] {
		sink = orvane_crc32(0, patch.data(), patch.size() - 4) ^
		       orvane_crc32(0, source.data(), source.size()) ^
		       orvane_crc32(0, out.data(), out.size());
	});
	printf("BPS apply in memory, median of %d runs\n", runs);
	printf("  source %zu B, target %zu B, patch %zu B (%s)\n", source.size(), target.size(),
	       patch.size(), made.c_str());
	printf("  actions: %zu source reads (%llu B), %zu target reads (%llu B), %zu source "
	       "copies (%llu B), %zu target copies (%llu B)\n",
	       counts[0], (unsigned long long)f.bytes[0], counts[1], (unsigned long long)f.bytes[1],
	       counts[2], (unsigned long long)f.bytes[2], counts[3],
	       (unsigned long long)f.bytes[3]);
	printf("  copying the spans          %8.3f ms\n", copy * 1e3);
	printf("  orvane_delta_apply         %8.3f ms   ratio %.2f\n", apply * 1e3, apply / copy);
	printf("  of which the three CRC32s  %8.3f ms (patch, source and result)\n", crcs * 1e3);
	printf("  apply less the CRC32s      %8.3f ms   ratio %.2f\n", (apply - crcs) * 1e3,
	       (apply - crcs) / copy);
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 9;
	size_t mib = 256;
	std::string save;
	std::vector<std::string> files;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--runs" && i + 1 < argc)
			runs = atoi(argv[++i]);
		else if (a == "--mib" && i + 1 < argc)
			mib = size_t(atol(argv[++i]));
		else if (a == "--save" && i + 1 < argc)
			save = argv[++i];
		else if (a.size() > 1 && a[0] == '-')
			die("usage: delta_bench [--runs N] [--mib N] [--save PATCH] [SOURCE TARGET "
			    "[PATCH]]");
		else
			files.push_back(a);
	}
	if (runs < 1 || mib < 1 || files.size() == 1 || files.size() > 3)
		die("usage: delta_bench [--runs N] [--mib N] [--save PATCH] [SOURCE TARGET "
		    "[PATCH]]");
	if (files.empty()) {
		crcbench(runs, mib);
		return 0;
	}
	bytes source = slurp(files[0]), target = slurp(files[1]);
	bytes patch;
	std::string made;
	if (files.size() == 3) {
		patch = slurp(files[2]);
		made = files[2];
	} else {
		patch = encode(source, target);
		made = "the bench's plain encoder";
		if (!save.empty()) {
			std::ofstream f(save, std::ios::binary);
			f.write(reinterpret_cast<const char *>(patch.data()),
			        std::streamsize(patch.size()));
			if (!f.flush())
				die("cannot write " + save);
		}
	}
	applybench(runs, source, target, patch, made);
	return 0;
}

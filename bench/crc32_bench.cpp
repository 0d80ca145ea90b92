// crc32_bench: the library's CRC32 (orvane_crc32: carry-less multiply where
// the processor has it) beside its portable code, zlib's crc32 and
// libdeflate's libdeflate_crc32 (each where it was found at build time).
//
//   crc32_bench [--runs N] [--mib N]     a buffer of N MiB (256), and one of 64 KiB
//
// Each run times every CRC32 in turn on the same buffer, so that what else
// the machine does weighs on all alike; it prints the best and the median
// speed of each, and the median over the runs of each one's speed over zlib's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef ORVANE_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef ORVANE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "../lib/common/crc32.h"
#include "../lib/orvane.h"

namespace {

volatile uint32_t sink;

struct peer {
	const char *name;
	std::function<uint32_t(const unsigned char *, size_t)> crc;
	std::vector<double> seconds;
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

void bench(int runs, size_t size, int repeat)
{
	std::vector<unsigned char> buf(size);
	uint64_t x = 88172645463325252ull;
	for (auto &c : buf) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		c = static_cast<unsigned char>(x);
	}
	std::vector<peer> peers;
	peers.push_back({"portable",
	                 [](const unsigned char *p, size_t n) { return ~braided::crc(~0u, p, n); },
	                 {}});
	peers.push_back({"orvane_crc32",
	                 [](const unsigned char *p, size_t n) { return orvane_crc32(0, p, n); },
	                 {}});
#ifdef ORVANE_HAVE_ZLIB
	peers.push_back(
	        {"zlib crc32",
	         [](const unsigned char *p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); },
	         {}});
#endif
#ifdef ORVANE_HAVE_LIBDEFLATE
	peers.push_back({"libdeflate_crc32",
	                 [](const unsigned char *p, size_t n) {
		                 return uint32_t(libdeflate_crc32(0, p, n));
	                 },
	                 {}});
#endif
	uint32_t want = peers[0].crc(buf.data(), buf.size());
	for (auto &p : peers)
		if (p.crc(buf.data(), buf.size()) != want) {
			fprintf(stderr, "crc32_bench: %s differs\n", p.name);
			exit(1);
		}
	for (int r = 0; r < runs; r++)
		for (auto &p : peers) {
			auto start = std::chrono::steady_clock::now();
			for (int i = 0; i < repeat; i++)
				sink = p.crc(buf.data(), buf.size());
			p.seconds.push_back(std::chrono::duration<double>(
			                            std::chrono::steady_clock::now() - start)
			                            .count() /
			                    repeat);
		}
	double mb = double(size) / 1e6;
	printf("CRC32 of %zu KiB (%08X), %d runs%s\n", size >> 10, unsigned(want), runs,
	       repeat > 1 ? ", each the mean of many calls" : "");
	printf("  %-18s %10s %10s %12s\n", "", "best MB/s", "median", "over zlib's");
	for (auto &p : peers) {
		printf("  %-18s %10.0f %10.0f", p.name,
		       mb / *std::min_element(p.seconds.begin(), p.seconds.end()),
		       mb / median(p.seconds));
#ifdef ORVANE_HAVE_ZLIB
		std::vector<double> ratio;
		for (int r = 0; r < runs; r++)
			ratio.push_back(peers[2].seconds[size_t(r)] / p.seconds[size_t(r)]);
		printf(" %12.2f", median(ratio));
#endif
		printf("\n");
	}
#ifndef ORVANE_HAVE_ZLIB
	printf("  zlib crc32: n/a (built without zlib1g-dev)\n");
#endif
#ifndef ORVANE_HAVE_LIBDEFLATE
	printf("  libdeflate_crc32: n/a (built without libdeflate-dev)\n");
#endif
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 11;
	size_t mib = 256;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--runs" && i + 1 < argc)
			runs = std::max(1, atoi(argv[++i]));
		else if (a == "--mib" && i + 1 < argc)
			mib = size_t(std::max(1, atoi(argv[++i])));
		else {
			fprintf(stderr, "usage: crc32_bench [--runs N] [--mib N]\n");
			return 2;
		}
	}
	bench(runs, mib << 20, 1);
	bench(runs, 64 << 10, 2000);
	return 0;
}

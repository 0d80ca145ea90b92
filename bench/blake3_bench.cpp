// blake3_bench: the library's BLAKE3 over a buffer in memory, beside b3sum
// on the same bytes in a file (read from the page cache), with all its
// threads and with one.
//
//   blake3_bench [--runs N] [--mib N]      N MiB (1024), medians of N runs (5)
//
// The library hashes the buffer in one call and in pieces of 64 KiB (as a
// program reading a file in blocks would). b3sum's time is its whole run,
// starting the process included. Every digest is compared with the others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../lib/orvane.h"

namespace {

[[noreturn]] void die(const std::string &what)
{
	fprintf(stderr, "blake3_bench: %s\n", what.c_str());
	exit(1);
}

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

std::string hex(const unsigned char *d)
{
	char s[65];
	for (int i = 0; i < 32; i++)
		snprintf(s + 2 * i, 3, "%02x", d[i]);
	return s;
}

std::string ours(const std::vector<unsigned char> &buf, size_t piece)
{
	orvane_blake3 h;
	orvane_blake3_init(&h);
	for (size_t at = 0; at < buf.size(); at += piece)
		orvane_blake3_update(&h, buf.data() + at, std::min(piece, buf.size() - at));
	unsigned char d[32];
	orvane_blake3_final(&h, d);
	return hex(d);
}

// The first line a command prints, or "" when it fails.
std::string firstline(const std::string &command)
{
	FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
	if (p == nullptr)
		return "";
	char line[128] = "";
	if (fgets(line, sizeof line, p) == nullptr)
		line[0] = 0;
	if (pclose(p) != 0)
		return "";
	line[strcspn(line, "\n")] = 0;
	return line;
}

std::string b3sum(const std::string &options, const std::string &file)
{
	return firstline("b3sum --no-names " + options + " '" + file + "'");
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 5;
	long mib = 1024;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if ((a == "--runs" || a == "--mib") && i + 1 < argc) {
			long v = atol(argv[++i]);
			if (v <= 0)
				die(a + " takes a positive number");
			if (a == "--runs")
				runs = int(v);
			else
				mib = v;
		} else {
			die("usage: blake3_bench [--runs N] [--mib N]");
		}
	}
	std::vector<unsigned char> buf(size_t(mib) << 20);
	uint64_t x = 88172645463325252ull;
	for (auto &c : buf) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		c = static_cast<unsigned char>(x);
	}
	double mb = double(buf.size()) / 1e6;
	std::string digest = ours(buf, buf.size());
	printf("BLAKE3 of %ld MiB, medians of %d runs\n", mib, runs);
	std::vector<double> onecall, pieces;
	for (int i = 0; i < runs; i++) {
		onecall.push_back(timed([&] {
			if (ours(buf, buf.size()) != digest)
				die("the digest changed");
		}));
		pieces.push_back(timed([&] {
			if (ours(buf, 65536) != digest)
				die("the digest in pieces differs");
		}));
	}
	printf("  orvane_blake3, one call       %8.1f MB/s   %s\n", mb / middle(onecall),
	       digest.c_str());
	printf("  orvane_blake3, 64 KiB pieces  %8.1f MB/s\n", mb / middle(pieces));

	char name[] = "/tmp/blake3_bench.XXXXXX";
	int fd = mkstemp(name);
	if (fd < 0)
		die("cannot make a file in /tmp");
	for (size_t at = 0; at < buf.size();) {
		ssize_t n = write(fd, buf.data() + at, buf.size() - at);
		if (n <= 0) {
			unlink(name);
			die(std::string("cannot write ") + name);
		}
		at += size_t(n);
	}
	close(fd);
	std::string version = firstline("b3sum --version");
	const char *const labels[] = {"b3sum, all threads", "b3sum --num-threads 1"};
	const char *const options[] = {"", "--num-threads 1"};
	for (int k = 0; k < 2; k++) {
		if (b3sum(options[k], name).empty()) {
			printf("  %-29s      n/a (no b3sum: apt-get install -y b3sum)\n",
			       labels[k]);
			continue;
		}
		std::vector<double> t;
		std::string theirs;
		for (int i = 0; i < runs; i++)
			t.push_back(timed([&] { theirs = b3sum(options[k], name); }));
		if (theirs != digest) {
			unlink(name);
			die("b3sum's digest differs: " + theirs);
		}
		printf("  %-29s %8.1f MB/s   (%s)\n", labels[k], mb / middle(t), version.c_str());
	}
	unlink(name);
	return 0;
}

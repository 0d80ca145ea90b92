// ups_bench: orvane-diff --format=ups on pairs larger than a small
// machine's memory, beside a process that only reads both files once
// (1 MiB reads, from the page cache), with each one's peak resident memory.
//
//   ups_bench [ORVANE-DIFF] [--runs N] [--dir DIR]
//
// The pairs, made in DIR (the working folder unless given) and removed at
// the end: 1 GiB of random bytes, and a copy with 20,000 changes of 1 to 64
// bytes at random places; and two sparse files of 4 GiB (a hole each, but
// for 2,000 random blocks of 4 KiB alike in both), the second with 20,000
// changes too. The programs run in turn, N times each (5) after a first run
// that fills the caches; it prints the best and the median of each.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measure.h"

namespace {

using bench::die;

void writeat(int fd, const std::vector<unsigned char> &b, uint64_t at)
{
	if (pwrite(fd, b.data(), b.size(), off_t(at)) != ssize_t(b.size()))
		die("pwrite");
}

std::vector<unsigned char> randomblock(std::mt19937_64 &rng, size_t n)
{
	std::vector<unsigned char> b(n);
	for (auto &c : b)
		c = static_cast<unsigned char>(rng());
	return b;
}

void scatter(int fd, uint64_t size, std::mt19937_64 &rng)
{
	for (int i = 0; i < 20000; i++) {
		auto b = randomblock(rng, size_t(1 + rng() % 64));
		writeat(fd, b, rng() % (size - b.size()));
	}
}

void makepair(const std::string &a, const std::string &b, uint64_t size, bool sparse)
{
	std::mt19937_64 rng(sparse ? 4 : 1);
	int fa = open(a.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	int fb = open(b.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fa < 0 || fb < 0)
		die(a);
	if (ftruncate(fa, off_t(size)) != 0 || ftruncate(fb, off_t(size)) != 0)
		die("ftruncate");
	if (sparse) {
		for (int i = 0; i < 2000; i++) {
			auto block = randomblock(rng, 4096);
			uint64_t at = rng() % (size - 4096);
			writeat(fa, block, at);
			writeat(fb, block, at);
		}
	} else {
		for (uint64_t at = 0; at < size; at += 1 << 20) {
			auto block = randomblock(rng, 1 << 20);
			writeat(fa, block, at);
			writeat(fb, block, at);
		}
	}
	scatter(fb, size, rng);
	if (close(fa) != 0 || close(fb) != 0)
		die("close");
}

struct figures {
	double best = 1e30, median = 0;
	long kib = 0;
};

figures summary(std::vector<bench::Measure> runs)
{
	figures f;
	std::sort(runs.begin(), runs.end(), [](const bench::Measure &x, const bench::Measure &y) {
		return x.seconds < y.seconds;
	});
	f.best = runs.front().seconds;
	f.median = runs[runs.size() / 2].seconds;
	for (const auto &m : runs) {
		f.kib = std::max(f.kib, m.maxrsskib);
		if (m.status != 0) {
			fprintf(stderr, "ups_bench: a run exited with %d\n", m.status);
			exit(2);
		}
	}
	return f;
}

} // namespace

int main(int argc, char **argv)
{
	if (int status = bench::measuremode(argc, argv); status >= 0)
		return status;
	if (int status = bench::readmode(argc, argv); status >= 0)
		return status;
	int runs = 5;
	std::string dir = ".", diff = ORVANE_DIFF_PATH;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--runs" && i + 1 < argc)
			runs = std::max(1, atoi(argv[++i]));
		else if (a == "--dir" && i + 1 < argc)
			dir = argv[++i];
		else if (i == 1 && a[0] != '-')
			diff = a;
		else {
			fprintf(stderr, "usage: ups_bench [ORVANE-DIFF] [--runs N] [--dir DIR]\n");
			return 2;
		}
	}
	struct pair {
		const char *name;
		uint64_t size;
		bool sparse;
	} pairs[] = {{"1 GiB of random bytes, 20,000 changes", uint64_t(1) << 30, false},
	             {"4 GiB sparse, 20,000 changes", uint64_t(4) << 30, true}};
	printf("%s --format=ups beside reading both files; seconds, peak KiB; %d runs\n",
	       diff.c_str(), runs);
	printf("| pair | read best | read median | UPS best | UPS median | UPS / read (medians) | "
	       "read KiB | UPS KiB | patch bytes "
	       "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
	for (const auto &p : pairs) {
		std::string a = dir + "/ups_bench.a", b = dir + "/ups_bench.b",
		            patch = dir + "/ups_bench.ups";
		makepair(a, b, p.size, p.sparse);
		std::vector<std::string> read = {bench::selfpath(), "--read", a, b};
		std::vector<std::string> ups = {diff, "--format=ups", a, b, patch};
		bench::runonce(read);
		bench::runonce(ups);
		std::vector<bench::Measure> r, u;
		for (int i = 0; i < runs; i++) {
			r.push_back(bench::runonce(read));
			u.push_back(bench::runonce(ups));
		}
		figures fr = summary(r), fu = summary(u);
		long long patchsize = -1;
		if (FILE *f = fopen(patch.c_str(), "rb")) {
			fseeko(f, 0, SEEK_END);
			patchsize = (long long)ftello(f);
			fclose(f);
		}
		printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %ld | %ld | %lld |\n", p.name,
		       fr.best, fr.median, fu.best, fu.median, fu.median / fr.median, fr.kib,
		       fu.kib, patchsize);
		fflush(stdout);
		unlink(a.c_str());
		unlink(b.c_str());
		unlink(patch.c_str());
	}
	return 0;
}

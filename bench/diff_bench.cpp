// Benchmark: the size of the patches orvane-diff makes, beside the plain
// encoding (one literal record per changed stretch); its time and peak memory
// beside those of a process that only reads both files once (1 MiB reads),
// the two run in turn, and the ratio of the two times. The dense pairs at the
// end are those with the highest peaks found.
//
// --oracle N instead runs orvane-diff on N small pairs (tests/oracle.h),
// alone and with 256 KiB of unchanged bytes after them, and reports how
// often, and by how much, its patch is larger than the smallest that its
// model allows, found by exhaustive search. --patches DIR keeps
// each patch there, numbered, to compare two builds byte for byte.
// --files ORIGINAL MODIFIED (as often as wanted) measures those pairs of
// files instead of the generated ones, such as two builds of a library.
//
// usage: diff_bench [ORVANE-DIFF] [--runs N] [--patches DIR] [--oracle N]
//                   [--files ORIGINAL MODIFIED]...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tests/oracle.h"
#include "measure.h"
#include "pairs.h"

namespace {

using bench::die;
using bench::mib;
using bench::Pair;
using bench::pairs;
using bench::random;

std::string readfile(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	if (!f)
		die(path);
	return s;
}

// One literal record per changed stretch, split at 50000 bytes, never
// starting at 0x454F46.
uint64_t plain(const std::string &o, const std::string &m)
{
	uint64_t size = 8;
	for (size_t p = 0; p < m.size();) {
		if (p < o.size() && o[p] == m[p]) {
			p++;
			continue;
		}
		size_t q = p;
		while (q < m.size() && (q >= o.size() || o[q] != m[q]))
			q++;
		if (p == 0x454F46)
			p--;
		for (size_t s = p; s < q; s += 50000)
			size += 5 + std::min<size_t>(50000, q - s);
		p = q;
	}
	return size;
}

// orvane-diff against the exhaustive search of its model, on small pairs:
// read whole, and with 256 KiB that do not change after them, so that the
// planning begins before the end is read.
int againstoracle(const std::string &tool, const std::string &dir, uint32_t pairs)
{
	const std::string o = dir + "/original", m = dir + "/modified", p = dir + "/patch.ips";
	for (bool tail : {false, true}) {
		uint32_t over = 0, most = 0, largest = 0;
		uint64_t excess = 0, smallest = 0;
		for (uint32_t seed = 1; seed <= pairs; seed++) {
			oracle::Small c = oracle::smallpair(seed);
			oracle::Small t = tail ? oracle::withtail(c) : c,
			              searched = tail ? oracle::withtail(c, 2) : c;
			bench::writefile(o, t.original);
			bench::writefile(m, t.modified);
			if (bench::runonce({tool, o, m, p}).status != 0)
				die(tool + " failed on seed " + std::to_string(seed));
			struct stat st;
			if (stat(p.c_str(), &st) != 0)
				die(p);
			uint64_t size = static_cast<uint64_t>(st.st_size);
			uint64_t best =
			        8 + oracle::smallestlayered(searched.original, searched.modified);
			smallest += best;
			if (size < best)
				die("smaller than the search finds, on seed " +
				    std::to_string(seed));
			if (size > best) {
				over++;
				excess += size - best;
				if (size - best > most) {
					most = static_cast<uint32_t>(size - best);
					largest = seed;
				}
			}
		}
		printf("%u small pairs%s: %u (%.2f%%) larger than the smallest the model allows, "
		       "by %llu bytes in all (%.3f%% of %llu), at most %u (seed %u)\n",
		       pairs, tail ? " with 256 KiB after them" : " read whole", over,
		       100.0 * over / pairs, static_cast<unsigned long long>(excess),
		       100.0 * static_cast<double>(excess) / static_cast<double>(smallest),
		       static_cast<unsigned long long>(smallest), most, largest);
		fflush(stdout);
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (int status = bench::measuremode(argc, argv); status >= 0)
		return status;
	if (int status = bench::readmode(argc, argv); status >= 0)
		return status;
	std::string tool = ORVANE_DIFF_PATH;
	int runs = 3;
	long oraclepairs = 0;
	std::string keep;
	std::vector<std::pair<std::string, std::string>> files;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
			runs = atoi(argv[++i]);
		else if (strcmp(argv[i], "--oracle") == 0 && i + 1 < argc)
			oraclepairs = atol(argv[++i]);
		else if (strcmp(argv[i], "--patches") == 0 && i + 1 < argc)
			keep = argv[++i];
		else if (strcmp(argv[i], "--files") == 0 && i + 2 < argc) {
			files.push_back({argv[i + 1], argv[i + 2]});
			i += 2;
		} else
			tool = argv[i];
	}
	char templ[] = "/tmp/orvane-diff-bench-XXXXXX";
	if (mkdtemp(templ) == nullptr)
		die("mkdtemp");
	const std::string dir = templ, o = dir + "/original", m = dir + "/modified",
	                  p = dir + "/patch.ips";

	if (oraclepairs > 0) {
		int status = againstoracle(tool, dir, static_cast<uint32_t>(oraclepairs));
		std::string cleanup = "rm -rf '" + dir + "'";
		return system(cleanup.c_str()) == 0 ? status : 1;
	}

	int index = 0;
	// One row: orvane-diff from original to modified, beside reading both.
	auto measure = [&](const std::string &name, const std::string &original,
	                   const std::string &modified, uint64_t plainsize) {
		auto both = bench::medians({{tool, original, modified, p},
		                            {bench::selfpath(), "--read", original, modified}},
		                           runs);
		const bench::Measure &t = both[0], &r = both[1];
		struct stat st;
		if (stat(p.c_str(), &st) != 0)
			die(p);
		if (!keep.empty()) {
			std::string copy =
			        "cp '" + p + "' '" + keep + "/" + std::to_string(++index) + ".ips'";
			if (system(copy.c_str()) != 0)
				die(copy);
		}
		printf("%-48s %10lld %10llu %6.1f%% %8.3f %8.3f %5.1fx %9ld %9ld\n", name.c_str(),
		       static_cast<long long>(st.st_size),
		       static_cast<unsigned long long>(plainsize),
		       100.0 * (1.0 -
		                static_cast<double>(st.st_size) / static_cast<double>(plainsize)),
		       t.seconds, r.seconds, t.seconds / r.seconds, t.maxrsskib, r.maxrsskib);
		fflush(stdout);
	};
	printf("%-48s %10s %10s %7s %8s %8s %6s %9s %9s\n", "file pair", "patch B", "plain B",
	       "saved", "time s", "read s", "ratio", "peak KiB", "read KiB");
	for (const auto &[original, modified] : files) {
		const std::string name = original.substr(original.rfind('/') + 1) + " to " +
		                         modified.substr(modified.rfind('/') + 1);
		measure(name, original, modified, plain(readfile(original), readfile(modified)));
	}
	for (const auto &pair : files.empty() ? pairs() : std::vector<Pair>()) {
		std::mt19937 rng(11);
		uint64_t plainsize = 0;
		if (pair.sparse) {
			// Holes read as zeros: both files 4 GiB, the modified one with
			// 1,000 changed stretches in its first 16 MiB.
			for (const auto &path : {o, m}) {
				int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
				if (fd < 0 || ftruncate(fd, static_cast<off_t>(pair.size)) != 0)
					die(path);
				close(fd);
			}
			std::string before(16 * mib, '\0'), after = before;
			int fd = open(m.c_str(), O_WRONLY);
			for (int i = 0; i < 1000; i++) {
				size_t at = rng() % (16 * mib - 64);
				std::string bytes = random(1 + rng() % 64, rng);
				after.replace(at, bytes.size(), bytes);
				if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) <
				    0)
					die(m);
			}
			close(fd);
			plainsize = plain(before, after);
		} else {
			std::string before = random(pair.size, rng),
			            after = before + random(pair.grown, rng);
			pair.make(before, after, rng);
			bench::writefile(o, before);
			bench::writefile(m, after);
			plainsize = plain(before, after);
		}
		measure(pair.name, o, m, plainsize);
	}
	std::string cleanup = "rm -rf '" + dir + "'";
	return system(cleanup.c_str()) == 0 ? 0 : 1;
}

// Benchmark: orvane-show on a patch of a million records, listed and tried
// on a file, beside a process that only reads the patch once (1 MiB reads);
// time and peak memory of each.
//
// usage: show_bench [--runs N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/ips.h"
#include "measure.h"

int main(int argc, char **argv)
{
	if (int status = bench::measuremode(argc, argv); status >= 0)
		return status;
	if (int status = bench::readmode(argc, argv); status >= 0)
		return status;
	int runs = 3;
	for (int i = 1; i + 1 < argc; i++)
		if (strcmp(argv[i], "--runs") == 0)
			runs = atoi(argv[++i]);
	char templ[] = "/tmp/orvane-show-bench-XXXXXX";
	if (mkdtemp(templ) == nullptr)
		bench::die("mkdtemp");
	const std::string dir = templ, patch = dir + "/p.ips", file = dir + "/f.bin",
	                  out = dir + "/listing";

	// A million records in offset order, as patches mostly are, and the same
	// in random order.
	std::mt19937 rng(5);
	std::vector<uint32_t> offsets(1000000);
	for (auto &o : offsets)
		o = rng() % (16u << 20);
	bench::writefile(file, std::string(16u << 20, 'f'));
	printf("%-44s %8s %10s\n", "1,000,000 records", "time s", "peak KiB");
	for (bool sorted : {true, false}) {
		if (sorted)
			std::sort(offsets.begin(), offsets.end());
		else
			std::shuffle(offsets.begin(), offsets.end(), rng);
		ips::Patch p;
		for (uint32_t at : offsets) {
			if (rng() % 4 == 0)
				p.run(at, static_cast<uint16_t>(1 + rng() % 64),
				      static_cast<uint8_t>(rng()));
			else
				p.literal(at,
				          std::string(1 + rng() % 24, static_cast<char>(rng())));
		}
		bench::writefile(patch, p.end().bytes());
		const std::string show = ORVANE_SHOW_PATH;
		const struct {
			const char *name;
			std::vector<std::string> args;
		} rows[] = {
		        {"read the patch once", {bench::selfpath(), "--read", patch}},
		        {"orvane-show PATCH",
		         {"/bin/sh", "-c", show + " \"$0\" > \"$1\"", patch, out}},
		        {"orvane-show PATCH FILE",
		         {"/bin/sh", "-c", show + " \"$0\" \"$1\" > \"$2\"", patch, file, out}},
		};
		printf("%s\n", sorted ? "in offset order:" : "in random order:");
		for (const auto &r : rows) {
			bench::Measure m = bench::median(r.args, runs);
			printf("  %-42s %8.3f %10ld\n", r.name, m.seconds, m.maxrsskib);
		}
	}
	std::string cleanup = "rm -rf '" + dir + "'";
	return system(cleanup.c_str()) == 0 ? 0 : 1;
}

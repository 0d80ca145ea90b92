// Benchmark: orvane against an in-memory reference applier (the limit) and,
// where installed, xdelta3 and bspatch applying the same change; then the
// library's in-memory apply (orvane_ips_patched_size and orvane_ips_apply, as a
// program that sizes its buffer and applies calls them) beside a plain
// parse-and-copy bound, in this process.
//
// usage: apply_bench [ORVANE] [--runs N] [--quick] [--no-peers] [--memory]
//        apply_bench --reference TARGET PATCH   (the limit, run as a child)
//
// --memory runs the in-memory part alone.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/ips.h"
#include "measure.h"
#include "orvane.h"

namespace {

using bench::die;
using bench::have;
using bench::Measure;
using bench::median;
using bench::runonce;
using bench::writefile;

struct Record {
	uint32_t offset;
	uint16_t length;
	bool run;
	uint8_t value;
};

struct Workload {
	std::string name;
	uint64_t targetsize;
	bool sparse;
	std::vector<Record> records;
};

std::string encode(const Workload &w)
{
	ips::Patch p;
	uint32_t x = 1;
	for (const auto &r : w.records) {
		if (r.run) {
			p.run(r.offset, static_cast<uint16_t>(r.length), r.value);
		} else {
			std::string data(r.length, '\0');
			for (auto &c : data) {
				c = static_cast<char>(x >> 16);
				x = x * 1103515245u + 12345u;
			}
			p.literal(r.offset, data);
		}
	}
	return p.end().bytes();
}

// The offsets a workload may use: never the one that spells the end marker.
uint32_t usable(uint32_t offset)
{
	return offset == 0x454F46 ? offset + 1 : offset;
}

std::vector<Workload> workloads(bool quick)
{
	const uint64_t mib = 1 << 20;
	std::vector<Workload> all;
	std::mt19937 rng(7);

	Workload bulk{"(a) bulk 16 MiB, 50000-byte records", 16 * mib, false, {}};
	for (uint32_t at = 0; at < 16 * mib; at += 50000)
		bulk.records.push_back({usable(at), 50000, false, 0});
	all.push_back(bulk);

	Workload many{"(b) 1,000,000 x 4 bytes ascending", 16 * mib, false, {}};
	const uint32_t n = quick ? 100000 : 1000000;
	for (uint32_t i = 0; i < n; i++)
		many.records.push_back({usable(i * 16), 4, false, 0});
	all.push_back(many);

	Workload real{"(c) realistic 4 MiB, 20,000 records", 4 * mib, false, {}};
	for (int i = 0; i < 20000; i++) {
		auto len = static_cast<uint16_t>(1 + rng() % 64);
		real.records.push_back({usable(static_cast<uint32_t>(rng() % (4 * mib - 64))), len,
		                        i % 3 == 0, static_cast<uint8_t>(rng())});
	}
	std::sort(real.records.begin(), real.records.end(),
	          [](const Record &a, const Record &b) { return a.offset < b.offset; });
	all.push_back(real);

	Workload random{"(d) 200,000 small records, random order", 16 * mib, false, {}};
	for (int i = 0; i < (quick ? 20000 : 200000); i++)
		random.records.push_back({usable(static_cast<uint32_t>(rng() % (16 * mib - 16))),
		                          static_cast<uint16_t>(1 + rng() % 16), false, 0});
	all.push_back(random);

	Workload sparse{"(e) 2 GiB sparse, 1,000 records", 2048 * mib, true, {}};
	for (int i = 0; i < 1000; i++)
		sparse.records.push_back({usable(static_cast<uint32_t>(rng() % (16 * mib - 64))),
		                          static_cast<uint16_t>(1 + rng() % 64), i % 2 == 0, 0x5A});
	all.push_back(sparse);
	return all;
}

void maketarget(const std::string &path, uint64_t size, bool sparse)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		die(path);
	if (sparse) {
		if (ftruncate(fd, static_cast<off_t>(size)) != 0)
			die(path);
	} else {
		std::string block(1 << 16, '\0');
		for (size_t i = 0; i < block.size(); i++)
			block[i] = static_cast<char>(i * 7);
		for (uint64_t done = 0; done < size; done += block.size())
			if (write(fd, block.data(), std::min<uint64_t>(block.size(), size - done)) <
			    0)
				die(path);
	}
	close(fd);
}

// The limit: the region the records touch read into memory, the records
// copied into it, and the region written back once.
int reference(const char *target, const char *patchpath)
{
	std::string p;
	{
		struct stat st;
		int pfd = open(patchpath, O_RDONLY);
		if (pfd < 0 || fstat(pfd, &st) != 0)
			die(patchpath);
		p.resize(static_cast<size_t>(st.st_size));
		for (size_t got = 0; got < p.size();) {
			ssize_t n = read(pfd, &p[got], p.size() - got);
			if (n <= 0)
				die(patchpath);
			got += static_cast<size_t>(n);
		}
		close(pfd);
	}
	size_t end = 0;
	ips::Parsed parsed = ips::parse(p);
	for (const auto &r : parsed.records)
		end = std::max<size_t>(end, r.offset + r.length);
	int fd = open(target, O_RDWR);
	if (fd < 0)
		die(target);
	std::vector<char> region(end);
	if (pread(fd, region.data(), end, 0) < 0)
		die(target);
	for (const auto &r : parsed.records) {
		if (r.run)
			memset(&region[r.offset], r.value, r.length);
		else
			memcpy(&region[r.offset], &p[r.data], r.length);
	}
	if (pwrite(fd, region.data(), end, 0) != static_cast<ssize_t>(end) || close(fd) != 0)
		die(target);
	return 0;
}

// The bound: the patch read once, each record copied into a buffer that is
// already large enough as soon as it is read, with libc's memcpy and memset;
// it checks nothing but where the patch ends, and takes the patch to be
// well formed, as the workloads' are.
void parseandcopy(const std::string &patch, unsigned char *buf)
{
	const auto *p = reinterpret_cast<const unsigned char *>(patch.data());
	for (size_t i = 5; i + 3 <= patch.size() && memcmp(p + i, "EOF", 3) != 0;) {
		uint32_t offset = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
		uint32_t n = uint32_t(p[i + 3]) << 8 | p[i + 4];
		if (n == 0) {
			memset(buf + offset, p[i + 7], uint32_t(p[i + 5]) << 8 | p[i + 6]);
			i += 8;
		} else {
			memcpy(buf + offset, p + i + 5, n);
			i += 5 + n;
		}
	}
}

double seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The library and the bound on one workload, in turn, after a first run of
// each that is not counted; medians of at least runs runs, up to about a
// second of them. The file's bytes are in the buffer before the first run;
// later runs apply the patch over what the one before left, which is the
// same work.
void inmemory(const Workload &w, const std::string &patch, int runs)
{
	const auto *pb = reinterpret_cast<const unsigned char *>(patch.data());
	const uint64_t size = orvane_ips_patched_size(w.targetsize, pb, patch.size());
	// A sparse target's bytes are zeros: calloc's pages cost nothing until
	// the records write them.
	auto *buf = static_cast<unsigned char *>(calloc(size, 1));
	if (buf == nullptr)
		die("calloc");
	if (!w.sparse)
		for (uint64_t i = 0; i < w.targetsize; i++)
			buf[i] = static_cast<unsigned char>(i * 7);
	std::vector<double> lib, bound;
	const auto library = [&] {
		auto t = std::chrono::steady_clock::now();
		uint64_t capacity = orvane_ips_patched_size(w.targetsize, pb, patch.size());
		orvane_result r;
		if (orvane_ips_apply(buf, w.targetsize, capacity, pb, patch.size(), &r) !=
		            ORVANE_OK ||
		    r.status != 0)
			die("orvane_ips_apply");
		return seconds(t);
	};
	const auto plain = [&] {
		auto t = std::chrono::steady_clock::now();
		parseandcopy(patch, buf);
		return seconds(t);
	};
	double first = library() + plain();
	int n = std::max(runs, std::min(201, static_cast<int>(1.0 / first)));
	for (int i = 0; i < n; i++) {
		lib.push_back(library());
		bound.push_back(plain());
	}
	free(buf);
	auto middle = [](std::vector<double> &v) {
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};
	double l = middle(lib), b = middle(bound);
	printf("%-42s %8zu %10.3f %10.3f %7.2f\n", w.name.c_str(), w.records.size(), l * 1000,
	       b * 1000, l / b);
	fflush(stdout);
}

int memorytable(const std::vector<Workload> &all, int runs)
{
	printf("in memory, in this process: the library (orvane_ips_patched_size, then "
	       "orvane_ips_apply)\n"
	       "beside the bound (the patch read once, each record copied as it is read); medians "
	       "of at\n"
	       "least %d runs; ratio: the library's time / the bound's\n\n",
	       runs);
	printf("%-42s %8s %10s %10s %7s\n", "workload", "records", "library ms", "bound ms",
	       "ratio");
	for (const auto &w : all)
		inmemory(w, encode(w), runs);
	return 0;
}

struct Calls {
	long target = 0;      // seeks and writes on the target
	long targetreads = 0; // reads of the target
	long patchreads = 0;
	bool counted = false;
};

// Counted with strace in a run of its own, apart from the timing.
Calls countcalls(const std::vector<std::string> &args, const std::string &target,
                 const std::string &patch, const std::string &dir)
{
	Calls c;
	if (!have("strace"))
		return c;
	// Each file's descriptor comes from its open; strace's -y would name the
	// file on every call, at a cost that swamps a million calls.
	std::vector<std::string> traced = {
	        "strace",
	        "-f",
	        "--seccomp-bpf",
	        "-o",
	        dir + "/calls",
	        "-e",
	        "trace=open,openat,close,read,pread64,readv,write,pwrite64,writev,lseek"};
	traced.insert(traced.end(), args.begin(), args.end());
	if (runonce(traced).status != 0)
		return c;
	std::ifstream log(dir + "/calls");
	std::map<long, std::string> files;
	for (std::string line; std::getline(log, line);) {
		line.erase(0, line.find_first_not_of("0123456789 ")); // the process id
		if (line.compare(0, 3, "+++") == 0 || line.find('(') == std::string::npos)
			continue;
		const std::string call = line.substr(0, line.find('('));
		const std::string rest = line.substr(line.find('(') + 1);
		const auto equals = line.rfind("= ");
		if (call == "open" || call == "openat") {
			auto quote = line.find('"');
			auto close = line.find('"', quote + 1);
			if (quote != std::string::npos && equals != std::string::npos)
				files[atol(line.c_str() + equals + 2)] =
				        line.substr(quote + 1, close - quote - 1);
			continue;
		}
		const std::string &file = files[atol(rest.c_str())];
		if (call == "close") {
			files.erase(atol(rest.c_str()));
			continue;
		}
		const bool read = call.find("read") != std::string::npos;
		if (file == target)
			(read ? c.targetreads : c.target)++;
		else if (file == patch && read)
			c.patchreads++;
	}
	c.counted = true;
	return c;
}

const size_t samplerecords = 20000;

std::string percall(const Calls &c, size_t records)
{
	if (!c.counted)
		return "n/a";
	char buf[64];
	snprintf(buf, sizeof buf, "%.2f",
	         static_cast<double>(c.target) / static_cast<double>(records));
	return buf;
}

// A count that was not taken (no strace) is not a count of 0.
std::string reads(const Calls &c, long n)
{
	return c.counted ? std::to_string(n) : "n/a";
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "--reference") == 0)
		return reference(argv[2], argv[3]);
	if (int status = bench::measuremode(argc, argv); status >= 0)
		return status;

	std::string orvane = ORVANE_PATH;
	int runs = 5;
	bool quick = false, nopeers = false, memoryonly = false;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
			runs = atoi(argv[++i]);
		else if (strcmp(argv[i], "--quick") == 0)
			quick = true;
		else if (strcmp(argv[i], "--no-peers") == 0)
			nopeers = true;
		else if (strcmp(argv[i], "--memory") == 0)
			memoryonly = true;
		else
			orvane = argv[i];
	}
	char templ[] = "/tmp/orvane-bench-XXXXXX";
	if (mkdtemp(templ) == nullptr)
		die("mkdtemp");
	const std::string dir = templ, target = dir + "/target", patch = dir + "/patch.ips";
	const std::string self = bench::selfpath();
	const bool peers = !nopeers && (have("xdelta3") || have("bsdiff"));

	const auto all = workloads(quick);
	if (memoryonly)
		return memorytable(all, runs);
	printf("time: median of at least %d runs; calls: seeks and writes on the target per "
	       "record, and\n"
	       "reads of the target and the patch, counted with strace on the first %zu records;\n"
	       "ratio: time / the limit's time\n\n",
	       runs, samplerecords);
	printf("%-42s %8s %9s %10s %10s %9s %11s %7s\n", "workload", "records", "time s",
	       "calls/rec", "tgt reads", "patch rd", "peak KiB", "ratio");
	long lastrss = 0;
	for (const auto &w : all) {
		writefile(patch, encode(w));
		maketarget(target, w.targetsize, w.sparse);
		struct stat st;
		stat(patch.c_str(), &st);
		const auto patchsize = static_cast<double>(st.st_size);
		const std::vector<std::string> mine = {orvane, target, patch};
		const std::vector<std::string> limit = {self, "--reference", target, patch};
		Measure m = median(mine, runs), l = median(limit, runs);
		// Tracing costs far more than the calls: counted on the workload's
		// first records, which have its shape.
		Workload sample = w;
		if (sample.records.size() > samplerecords)
			sample.records.resize(samplerecords);
		writefile(patch, encode(sample));
		Calls cm = countcalls(mine, target, patch, dir),
		      cl = countcalls(limit, target, patch, dir);
		const size_t counted = sample.records.size();
		lastrss = m.maxrsskib;
		printf("%-42s %8zu %9.4f %10s %10s %9s %11ld %7.2f\n", w.name.c_str(),
		       w.records.size(), m.seconds, percall(cm, counted).c_str(),
		       reads(cm, cm.targetreads).c_str(), reads(cm, cm.patchreads).c_str(),
		       m.maxrsskib, m.seconds / l.seconds);
		printf("%-42s %8s %9.4f %10s %10s %9s %11ld\n",
		       "    limit (in memory, one write back)", "", l.seconds,
		       percall(cl, counted).c_str(), reads(cl, cl.targetreads).c_str(),
		       reads(cl, cl.patchreads).c_str(), l.maxrsskib);
		printf("%-42s %8s %9.1f\n", "    patch MiB", "", patchsize / (1 << 20));

		writefile(patch, encode(w));
		if (peers && !w.sparse) {
			// The same change, made by each peer's own encoder from the
			// original and the patched file.
			const std::string original = dir + "/original",
			                  modified = dir + "/modified";
			maketarget(original, w.targetsize, w.sparse);
			maketarget(modified, w.targetsize, w.sparse);
			runonce({orvane, modified, patch});
			if (have("xdelta3")) {
				runonce({"xdelta3", "-e", "-f", "-s", original, modified,
				         dir + "/x.vcdiff"});
				Measure x = median({"xdelta3", "-d", "-f", "-s", original,
				                    dir + "/x.vcdiff", dir + "/out"},
				                   runs);
				printf("%-42s %8s %9.4f %10s %10s %9s %11ld %7.2f\n",
				       "    xdelta3 -d", "", x.seconds, "", "", "", x.maxrsskib,
				       x.seconds / l.seconds);
			}
			if (have("bsdiff") && have("bspatch")) {
				runonce({"bsdiff", original, modified, dir + "/b.bsdiff"});
				Measure b = median(
				        {"bspatch", original, dir + "/out", dir + "/b.bsdiff"},
				        runs);
				printf("%-42s %8s %9.4f %10s %10s %9s %11ld %7.2f\n", "    bspatch",
				       "", b.seconds, "", "", "", b.maxrsskib,
				       b.seconds / l.seconds);
			}
			unlink(original.c_str());
			unlink(modified.c_str());
		}
		fflush(stdout);
	}

	// Peak memory must not follow the target's size: the patch of row (e)
	// once more, on a 1 KiB target.
	writefile(patch, encode(all.back()));
	maketarget(target, 1024, false);
	Measure t = median({orvane, target, patch}, runs);
	printf("\npeak KiB, patch (e) on a 1 KiB target: %ld (on the 2 GiB target: %ld)\n",
	       t.maxrsskib, lastrss);

	std::string cleanup = "rm -rf '" + dir + "'";
	if (system(cleanup.c_str()) != 0)
		return 1;
	printf("\n");
	return memorytable(all, runs);
}

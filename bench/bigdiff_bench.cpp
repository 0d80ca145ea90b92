// Benchmark: orvane-diff --format=bps on the pairs where memory and speed
// matter most, beside Debian's xdelta3: a 4 MiB to 6 MiB pair of text drawn
// from a few words (against xdelta3 -e -9), a 256 MiB pair with scattered
// changes (against -e -9 -S none) and a pair of 4 GiB sparse images with
// scattered and moved changes (against -e -9 -S none, and -B as large as
// xdelta3 takes). Every pair is made by a seeded generator; every patch is
// applied with orvane-apply (xdelta3 -d for xdelta3's) and compared with the
// modified file. Prints time, peak memory and patch size of each, and the
// goals, met or not.
//
// usage: bigdiff_bench [--runs N] [--only TEXT] [--memory SIZE] [--keep DIR]
//        bigdiff_bench --make text|scattered|images DIR   (the pair alone)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "pairs.h"

namespace {

using bench::die;
using bench::have;
using bench::Measure;
using bench::mib;

uint64_t sizeof_(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		die(path);
	return static_cast<uint64_t>(st.st_size);
}

// A line of words drawn from a few, as dialogue in a game's script reads.
std::string line(std::mt19937 &rng)
{
	static const char *words[] = {"the",  "sword", "of",    "castle", "you",  "found",
	                              "a",    "key",   "to",    "open",   "door", "king",
	                              "dark", "light", "hero",  "where",  "is",   "my",
	                              "gold", "shop",  "thank", "come",   "back", "soon"};
	std::string s;
	unsigned n = 3 + rng() % 12;
	for (unsigned k = 0; k < n; k++) {
		s += words[rng() % (sizeof words / sizeof *words)];
		s += k + 1 < n ? " " : ".\n";
	}
	return s;
}

// 4 MiB of lines, and the same translated: most lines replaced by new ones
// of the same words, some kept, some split, so that it grows to 6 MiB.
void maketext(std::string &o, std::string &m)
{
	std::mt19937 rng(34);
	while (o.size() < 4 * mib)
		o += line(rng);
	o.resize(4 * mib);
	size_t at = 0;
	while (m.size() < 6 * mib) {
		size_t end = o.find('\n', at);
		if (end == std::string::npos) {
			at = 0;
			continue;
		}
		std::string old = o.substr(at, end + 1 - at);
		at = end + 1;
		switch (rng() % 8) {
		case 0:
		case 1:
			m += old;
			break;
		case 2:
			m += old + line(rng);
			break;
		default:
			m += line(rng);
			if (rng() % 2 == 0)
				m += line(rng);
		}
	}
	m.resize(6 * mib);
}

void writeat(int fd, const std::string &path, const std::string &bytes, uint64_t at)
{
	if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
	    static_cast<ssize_t>(bytes.size()))
		die(path);
}

int createfile(const std::string &path, uint64_t size)
{
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
		die(path);
	return fd;
}

// 256 MiB of random bytes, and the same with 20,000 changes of 1 to 64 bytes.
void makescattered(const std::string &o, const std::string &m)
{
	std::mt19937 rng(256);
	std::string bytes = bench::random(256 * mib, rng);
	bench::writefile(o, bytes);
	for (int i = 0; i < 20000; i++) {
		size_t at = rng() % (bytes.size() - 64), n = 1 + rng() % 64;
		for (size_t k = 0; k < n; k++)
			bytes[at + k] = static_cast<char>(~bytes[at + k]);
	}
	bench::writefile(m, bytes);
}

// Two 4 GiB sparse images: 256 blocks of 1 MiB of random bytes at random
// places; the modified one with 2,000 scattered changes of 1 to 4 KiB
// written into the blocks, and 32 of the blocks moved to new places (a
// file moved on a disc), with their old places cleared.
void makeimages(const std::string &o, const std::string &m)
{
	const uint64_t size = uint64_t(4) << 30;
	std::mt19937_64 rng(4);
	std::vector<uint64_t> at;
	std::vector<std::string> blocks;
	for (int i = 0; i < 256; i++) {
		at.push_back((rng() % (size / mib - 1)) * mib);
		std::mt19937 r(static_cast<unsigned>(rng()));
		blocks.push_back(bench::random(mib, r));
	}
	int fo = createfile(o, size);
	for (size_t i = 0; i < at.size(); i++)
		writeat(fo, o, blocks[i], at[i]);
	if (close(fo) != 0)
		die(o);
	for (int i = 0; i < 2000; i++) {
		std::string &b = blocks[rng() % blocks.size()];
		size_t n = 1024 + rng() % 3072, from = rng() % (mib - n);
		for (size_t k = 0; k < n; k++)
			b[from + k] = static_cast<char>(rng());
	}
	int fm = createfile(m, size);
	for (size_t i = 0; i < at.size(); i++)
		if (i % 8 == 0)
			at[i] = (rng() % (size / mib - 1)) * mib;
	for (size_t i = 0; i < at.size(); i++)
		writeat(fm, m, blocks[i], at[i]);
	if (close(fm) != 0)
		die(m);
}

struct Options {
	int runs = 3;
	std::string only, memory, keep;
};

struct Pair {
	const char *name, *key;
	void (*make)(const std::string &o, const std::string &m);
	std::vector<std::string> xdelta; // its options
	bool big;
};

void maketextfiles(const std::string &o, const std::string &m)
{
	std::string a, b;
	maketext(a, b);
	bench::writefile(o, a);
	bench::writefile(m, b);
}

void same(const std::string &a, const std::string &b, const std::string &what)
{
	std::string cmd = "cmp -s '" + a + "' '" + b + "'";
	if (system(cmd.c_str()) != 0) {
		fprintf(stderr, "bigdiff_bench: %s does not give the modified file\n",
		        what.c_str());
		exit(1);
	}
}

struct Row {
	std::string name;
	Measure bps, xd, xdb;
	uint64_t bpssize = 0, xdsize = 0, xdbsize = 0;
	bool hasb = false;
};

void printrows(const std::vector<Row> &rows)
{
	printf("| pair | BPS s | BPS KiB | BPS B | xdelta3 s | xdelta3 KiB | xdelta3 B | xdelta3 "
	       "-B B "
	       "| xdelta3 -B s | xdelta3 -B KiB "
	       "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
	       "\n");
	for (const Row &r : rows) {
		printf("| %s | %.3f | %ld | %llu | %.3f | %ld | %llu |", r.name.c_str(),
		       r.bps.seconds, r.bps.maxrsskib, static_cast<unsigned long long>(r.bpssize),
		       r.xd.seconds, r.xd.maxrsskib, static_cast<unsigned long long>(r.xdsize));
		if (r.hasb)
			printf(" %llu | %.3f | %ld |\n", static_cast<unsigned long long>(r.xdbsize),
			       r.xdb.seconds, r.xdb.maxrsskib);
		else
			printf("  |  |  |\n");
	}
}

void goal(const char *what, bool met, const std::string &figure)
{
	printf("| %s | %s | %s |\n", what, met ? "met" : "not met", figure.c_str());
}

std::string fmt(const char *f, double a, double b)
{
	char s[128];
	snprintf(s, sizeof s, f, a, b);
	return s;
}

} // namespace

int main(int argc, char **argv)
{
	int r = bench::measuremode(argc, argv);
	if (r >= 0)
		return r;
	const Pair all[] = {
	        {"text, 4 MiB to 6 MiB of a few words", "text", maketextfiles, {"-e", "-9"}, false},
	        {"256 MiB, 20,000 scattered changes",
	         "scattered",
	         makescattered,
	         {"-e", "-9", "-S", "none"},
	         false},
	        {"4 GiB sparse images, scattered and moved changes",
	         "images",
	         makeimages,
	         {"-e", "-9", "-S", "none"},
	         true}};
	if (argc == 4 && strcmp(argv[1], "--make") == 0) {
		for (const Pair &p : all)
			if (p.key == std::string(argv[2])) {
				p.make(std::string(argv[3]) + "/original",
				       std::string(argv[3]) + "/modified");
				return 0;
			}
		die(argv[2]);
	}
	Options opt;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--runs" && i + 1 < argc)
			opt.runs = atoi(argv[++i]);
		else if (a == "--only" && i + 1 < argc)
			opt.only = argv[++i];
		else if (a == "--memory" && i + 1 < argc)
			opt.memory = argv[++i];
		else {
			fprintf(stderr,
			        "usage: bigdiff_bench [--runs N] [--only TEXT] [--memory SIZE]\n");
			return 2;
		}
	}
	bool xdelta = have("xdelta3");
	char tmpl[] = "/tmp/bigdiff_bench.XXXXXX";
	if (mkdtemp(tmpl) == nullptr)
		die("/tmp");
	const std::string dir = tmpl;
	const std::string o = dir + "/original", m = dir + "/modified", bps = dir + "/patch.bps",
	                  vcd = dir + "/patch.vcdiff", vcdb = dir + "/patchb.vcdiff",
	                  out = dir + "/out";
	std::vector<Row> rows;
	for (const Pair &p : all) {
		if (!opt.only.empty() && std::string(p.name).find(opt.only) == std::string::npos)
			continue;
		p.make(o, m);
		Row row;
		row.name = p.name;
		int runs = p.big ? 1 : opt.runs;
		std::vector<std::string> diff = {ORVANE_DIFF_PATH, "--format=bps", o, m, bps};
		if (!opt.memory.empty())
			diff.insert(diff.begin() + 1, "--memory=" + opt.memory);
		std::vector<std::string> xd = {"xdelta3"};
		xd.insert(xd.end(), p.xdelta.begin(), p.xdelta.end());
		xd.insert(xd.end(), {"-f", "-s", o, m, vcd});
		if (xdelta) {
			std::vector<Measure> both = bench::medians({diff, xd}, runs);
			row.bps = both[0];
			row.xd = both[1];
		} else {
			row.bps = bench::median(diff, runs);
		}
		if (row.bps.status != 0)
			die("orvane-diff");
		row.bpssize = sizeof_(bps);
		if (bench::runonce({ORVANE_APPLY_PATH, "-o", out, o, bps}).status != 0)
			die("orvane-apply");
		same(out, m, "the BPS patch");
		if (xdelta) {
			row.xdsize = sizeof_(vcd);
			if (bench::runonce({"xdelta3", "-d", "-f", "-s", o, vcd, out}).status != 0)
				die("xdelta3 -d");
			same(out, m, "xdelta3's patch");
		}
		if (xdelta && p.big) {
			// Its largest source window: -B takes at most 2 GiB less a page.
			std::vector<std::string> xb = {"xdelta3", "-e",         "-9", "-S", "none",
			                               "-B",      "2147483136", "-f", "-s", o,
			                               m,         vcdb};
			row.xdb = bench::runonce(xb);
			row.hasb = row.xdb.status == 0;
			if (row.hasb) {
				row.xdbsize = sizeof_(vcdb);
				if (bench::runonce({"xdelta3", "-d", "-B", "2147483136", "-f", "-s",
				                    o, vcdb, out})
				            .status != 0)
					die("xdelta3 -d");
				same(out, m, "xdelta3 -B's patch");
			}
		}
		unlink(o.c_str());
		unlink(m.c_str());
		unlink(out.c_str());
		rows.push_back(row);
		fprintf(stderr, "bigdiff_bench: %s done\n", p.name);
	}
	printrows(rows);
	if (xdelta) {
		printf("\n| goal | | figure |\n|---|---|---|\n");
		for (const Row &r : rows) {
			if (r.name.rfind("text", 0) == 0)
				goal("text: BPS no slower than xdelta3 -e -9",
				     r.bps.seconds <= r.xd.seconds,
				     fmt("%.3f s against %.3f s", r.bps.seconds, r.xd.seconds));
			else {
				goal(("time, " + r.name +
				      ": BPS no slower than xdelta3 -e -9 -S none")
				             .c_str(),
				     r.bps.seconds <= r.xd.seconds,
				     fmt("%.3f s against %.3f s", r.bps.seconds, r.xd.seconds));
				goal(("memory, " + r.name +
				      ": BPS no more than xdelta3 -e -9 -S none")
				             .c_str(),
				     r.bps.maxrsskib <= r.xd.maxrsskib,
				     fmt("%.0f KiB against %.0f KiB", double(r.bps.maxrsskib),
				         double(r.xd.maxrsskib)));
			}
			if (r.hasb)
				goal("4 GiB images: BPS no larger than xdelta3 -e -9 -S none -B "
				     "2147483136",
				     r.bpssize <= r.xdbsize,
				     fmt("%.0f bytes against %.0f bytes", double(r.bpssize),
				         double(r.xdbsize)));
		}
	}
	unlink(bps.c_str());
	unlink(vcd.c_str());
	unlink(vcdb.c_str());
	rmdir(dir.c_str());
	return 0;
}

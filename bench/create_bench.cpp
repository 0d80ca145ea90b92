// Benchmark: orvane-diff's BPS and UPS patches beside those of Debian's
// xdelta3 (-e -9 -S none: its deltas without secondary compression) and
// bsdiff, on the same pairs: sizes raw and after xz -9; times, medians of
// runs taken in turn with a process that only reads both files once (1 MiB
// reads), and their ratios; peak memory. Then applying each program's own
// patch: orvane-apply, beside xdelta3 -d and bspatch. Last, the goals, each
// met or not with its figure.
//
// The pairs: two Debian builds of libpython3.11 (apt-get download, so it
// needs the network, unless --libpython names the two files); diff_bench's
// 16 MiB pairs but the 4 GiB one; a ROM-like image expanded by a megabyte of
// zeros and edited; 16 MiB with two 256 KiB blocks swapped, 64 KiB inserted,
// 100 KiB deleted. bsdiff is run once a pair: it takes seconds.
//
// usage: create_bench [ORVANE-DIFF] [--runs N] [--only TEXT] [--libpython OLD NEW]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
using bench::random;

// Reads a whole file into memory. The size comes from fstat on the open stream, and a read that
// gives fewer bytes than that goes to die. An empty file passes: fread returns 0 and the size is 0
// too.
std::string slurp(const std::string &path)
{
	struct stat st;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr || fstat(fileno(f), &st) != 0)
		die(path);
	std::string bytes(static_cast<size_t>(st.st_size), '\0');
	if (fread(&bytes[0], 1, bytes.size(), f) != bytes.size())
		die(path);
	fclose(f);
	return bytes;
}

uint64_t sizeof_(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		die(path);
	return static_cast<uint64_t>(st.st_size);
}

// Makes a path one literal word for the shell in the commands built here. The path must hold no
// single quote itself, since that would end the quoting.
std::string quote(const std::string &s)
{
	return "'" + s + "'";
}

// The compressed size, got by piping xz's output to wc, so no .xz file is left behind. If xz is
// not installed, the shell still runs wc, which counts 0 bytes, and the column reads 0 instead of
// the run ending.
uint64_t xzsize(const std::string &path)
{
	std::string cmd = "xz -9 -c " + quote(path) + " | wc -c";
	FILE *p = popen(cmd.c_str(), "r");
	unsigned long long n = 0;
	if (p == nullptr || fscanf(p, "%llu", &n) != 1)
		die(cmd);
	pclose(p);
	return n;
}

// A pair to measure. The two strings are filled only when make is called, so that measure holds
// one pair at a time; the flags choose which goals printgoals tests on it.
struct Case {
	std::string name;
	std::function<void(std::string &o, std::string &m)> make;
	bool sparse = false; // a sparse change, held to the time of reading
	bool library = false, expanded = false;
	// Divides the patch size in printgoals, so it must not be 0 where expanded is set.
	int edits = 0;
};

// A ROM-like image: code (random bytes), tables of 16-byte records, text,
// and 0xFF padding, in blocks.
std::string romlike(size_t n, std::mt19937 &rng)
{
	// The draw below is modulo 12, the number of entries here; change both together.
	static const char *words[] = {"the ", "sword ", "of ", "castle ", "you ",  "found ",
	                              "a ",   "key ",   "to ", "open ",   "door ", "\n"};
	std::string s;
	// Blocks of 4,096 to 64,095 bytes are added until n is reached or passed; the resize at the
	// end cuts off the excess.
	while (s.size() < n) {
		size_t block = 4096 + rng() % 60000;
		switch (rng() % 4) {
		case 0:
			s += random(block, rng);
			break;
		case 1:
			// A block that is no multiple of 16 is rounded up to whole records: 4,100 bytes give
			// 257 records, 4,112 bytes.
			for (size_t k = 0; k < block; k += 16) {
				std::string r = random(16, rng);
				// The record's index, low byte only: k = 32 stores 2, and k = 4,096, index 256,
				// stores 0 again. With the zero after it, this gives the table a pattern that
				// repeats every 16 bytes among random ones.
				r[0] = static_cast<char>(k >> 4);
				r[1] = 0;
				s += r;
			}
			break;
		case 2:
			while (block > 0) {
				std::string w = words[rng() % 12];
				s += w;
				// The count is unsigned, so it stops at 0 instead of wrapping: with 3 bytes left,
				// a word of 7 is still added whole and ends the block.
				block = block > w.size() ? block - w.size() : 0;
			}
			break;
		default:
			s += std::string(block, '\xFF');
		}
	}
	s.resize(n);
	return s;
}

std::vector<Case> cases(const std::string &libold, const std::string &libnew)
{
	std::vector<Case> all;
	// An empty path means that no libpython pair was named or fetched, and the list starts with
	// the generated pairs.
	if (!libold.empty()) {
		Case c{"libpython3.11, two Debian builds", [=](std::string &o, std::string &m) {
			       o = slurp(libold);
			       m = slurp(libnew);
		       }};
		c.library = true;
		all.push_back(c);
	}
	for (const auto &p : bench::pairs()) {
		if (p.sparse)
			continue; // 4 GiB: the whole pair would be held twice over
		Case c{p.name, [p](std::string &o, std::string &m) {
			       // The seed, and the order of the draws (original, growth, edits), are those of
			       // diff_bench, so both benchmarks measure the same bytes. The pair is captured
			       // by value because this runs later, in measure, when the loop is over.
			       std::mt19937 rng(11);
			       o = random(p.size, rng);
			       m = o + random(p.grown, rng);
			       p.make(o, m, rng);
		       }};
		std::string n = p.name;
		// Matched by exact name against bench::pairs(): a pair renamed there drops out of the
		// reading-time goal without a word. This flag is about how little changes, unlike the
		// pair's own sparse, which marks the 4 GiB files skipped above.
		c.sparse = n == "no change" || n == "scattered single bytes (20,000)" ||
		           n == "one 1 KiB change" || n == "short stretches (2,000 of 1-64 bytes)";
		all.push_back(c);
	}
	Case rom{"ROM-like 8 MiB, 1 MiB of zeros in at 1 MiB, 2,000 edits",
	         [](std::string &o, std::string &m) {
		         std::mt19937 rng(5);
		         o = romlike(8 * mib, rng);
		         m = o;
		         // Moves everything after the first MiB, so from there on equal bytes no longer
		         // stand at equal positions.
		         m.insert(mib, std::string(mib, '\0'));
		         for (int i = 0; i < 2000; i++) {
			         // Leaves room for the longest edit: at is at most size - 5 and k at most 3,
			         // so the last byte written is at size - 2.
			         size_t at = rng() % (m.size() - 4);
			         for (size_t k = 0, n = 1 + rng() % 4; k < n; k++)
				         m[at + k] = static_cast<char>(rng());
		         }
	         }};
	rom.expanded = true;
	// Must agree with the loop count above, as the figure of bytes an edit is worked out from it.
	rom.edits = 2000;
	all.push_back(rom);
	all.push_back({"two 256 KiB blocks swapped", [](std::string &o, std::string &m) {
		               std::mt19937 rng(12);
		               o = random(16 * mib, rng);
		               m = o;
		               size_t a = 3 * mib, b = 11 * mib, n = 256 << 10;
		               // Both blocks are taken from o, which stays as it was; taking the second
		               // from m would read back the block just overwritten.
		               m.replace(a, n, o, b, n);
		               m.replace(b, n, o, a, n);
	               }});
	all.push_back({"64 KiB inserted", [](std::string &o, std::string &m) {
		               std::mt19937 rng(13);
		               o = random(16 * mib, rng);
		               m = o;
		               m.insert(5 * mib, random(64 << 10, rng));
	               }});
	all.push_back({"100 KiB deleted", [](std::string &o, std::string &m) {
		               std::mt19937 rng(14);
		               o = random(16 * mib, rng);
		               m = o;
		               m.erase(7 * mib, 100 << 10);
	               }});
	return all;
}

// Two builds of libpython3.11 from Debian's archive, into dir.
bool fetchlibpython(const std::string &dir, std::string &older, std::string &newer)
{
	// The second column of madison's output is the version. The list is sorted by version and the
	// two lowest are kept, the lower first, so the pair goes from older to newer.
	std::string cmd = "cd " + quote(dir) +
	                  " && apt-cache madison libpython3.11 | awk -F'|' '{gsub(/ /,\"\",$2); "
	                  "print $2}' | sort -V | head -2";
	FILE *p = popen(cmd.c_str(), "r");
	char line[256];
	std::vector<std::string> versions;
	while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
		std::string v = line;
		// For a line that is only a newline, find_last_not_of gives npos, and npos + 1 is 0, so
		// the whole line goes and is then passed over.
		v.erase(v.find_last_not_of("\n") + 1);
		if (!v.empty())
			versions.push_back(v);
	}
	if (p != nullptr)
		pclose(p);
	// A popen that failed also ends here, with an empty list.
	if (versions.size() < 2)
		return false;
	const std::string names[] = {"old", "new"};
	for (int i = 0; i < 2; i++) {
		// Each build gets a folder of its own, so that *.deb matches one package and the two
		// unpacked trees do not mix.
		std::string get = "cd " + quote(dir) + " && mkdir -p " + names[i] + " && cd " +
		                  names[i] +
		                  " && apt-get download -q libpython3.11=" + versions[i] +
		                  " >/dev/null 2>&1 && dpkg-deb -x *.deb x";
		if (system(get.c_str()) != 0)
			return false;
	}
	older = dir + "/old/x/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0";
	newer = dir + "/new/x/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0";
	printf("libpython3.11 %s -> %s\n", versions[0].c_str(), versions[1].c_str());
	// The paths are already set when this check fails, for example where the library lies in
	// another architecture's folder; the caller has to clear them.
	return access(older.c_str(), R_OK) == 0 && access(newer.c_str(), R_OK) == 0;
}

// All that is measured of one pair. A size or time left at 0 means that the peer is not installed
// or, for bsdiff, made no patch; the printing functions count on that.
struct Row {
	std::string name;
	uint64_t in = 0; // both files' bytes
	uint64_t bps = 0, ups = 0, xd = 0, bsd = 0, bpsxz = 0, xdxz = 0, bsdxz = 0;
	// The t fields time making the patches and the a fields applying them. Each set has its own
	// reading time, taken in turn with the programs it is compared with.
	Measure tbps, tups, txd, tbsd, tread;
	Measure abps, axd, absd, aread;
	// Points into the vector of cases that main holds, which must outlive the rows and not be
	// changed meanwhile.
	const Case *c = nullptr;
};

// Compares whole files and ends the run with status 2 on a difference, since sizes and times of a
// wrong patch would mean nothing. The exit passes over main's cleanup, so the files stay in their
// folder.
void same(const std::string &a, const std::string &b, const std::string &what)
{
	if (slurp(a) != slurp(b)) {
		fprintf(stderr, "%s does not give the modified file\n", what.c_str());
		exit(2);
	}
}

struct Options {
	std::string tool = ORVANE_DIFF_PATH, apply = ORVANE_APPLY_PATH, only, libold, libnew;
	int runs = 3;
};

// An argument that is no known option followed by its values becomes the path of orvane-diff; the
// last such argument wins.
Options options(int argc, char **argv)
{
	Options opt;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
			opt.runs = atoi(argv[++i]);
		else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc)
			opt.only = argv[++i];
		else if (strcmp(argv[i], "--libpython") == 0 && i + 2 < argc) {
			opt.libold = argv[++i];
			opt.libnew = argv[++i];
		} else
			opt.tool = argv[i];
	}
	return opt;
}

// The peers that are installed, saying which are missing.
struct Peers {
	bool xd = false, bsd = false;
};

Peers peers()
{
	Peers p;
	p.xd = have("xdelta3");
	// bsdiff counts only together with bspatch, because its patch is also checked and applied. A
	// missing xz is reported but switches nothing off.
	p.bsd = have("bsdiff") && have("bspatch");
	if (!p.xd || !p.bsd || !have("xz"))
		printf("missing peers (apt-get install -y xdelta3 bsdiff xz-utils): xdelta3 %s, "
		       "bsdiff %s, xz %s\n",
		       p.xd ? "yes" : "no", p.bsd ? "yes" : "no", have("xz") ? "yes" : "no");
	return p;
}

// The files of a pair and its patches, in a folder of their own.
struct Files {
	std::string dir, o, m, pb, pu, px, ps, out;
};

Files files()
{
	// mkdtemp writes the folder's name over the X's, so this must be an array that can be written
	// to.
	char templ[] = "/tmp/orvane-create-bench-XXXXXX";
	if (mkdtemp(templ) == nullptr)
		die("mkdtemp");
	Files f;
	f.dir = templ;
	f.o = f.dir + "/original";
	f.m = f.dir + "/modified";
	f.pb = f.dir + "/p.bps";
	f.pu = f.dir + "/p.ups";
	f.px = f.dir + "/p.vcd";
	f.ps = f.dir + "/p.bsdiff";
	f.out = f.dir + "/out";
	return f;
}

// The libpython pair, unless --libpython named it or --only leaves it out.
void libpython(Options &opt, const Files &f)
{
	// The download is the last condition, so it runs only when the pair is wanted. With --only,
	// the text may be the start of "libpython", such as "lib", or contain it, such as
	// "libpython3.11"; "swapped" does neither and skips the download.
	if (opt.libold.empty() &&
	    (opt.only.empty() || std::string("libpython").find(opt.only) == 0 ||
	     opt.only.find("libpython") != std::string::npos) &&
	    !fetchlibpython(f.dir, opt.libold, opt.libnew)) {
		printf("libpython3.11: two versions could not be had from apt; the pair is left "
		       "out\n");
		// cases looks only at this path, so clearing it is enough to leave the pair out.
		opt.libold.clear();
	}
}

// Each program makes its patch of the pair, timed; the sizes, raw and after
// xz. Returns the appliers to time, each patch's own; bsdiff's only where it
// made one (it refuses an empty original: its columns then read 0).
std::vector<std::vector<std::string>> makepatches(Row &r, const Options &opt, const Peers &peer,
                                                  const Files &f, bool &bsdone)
{
	// The order fixes the indexes used below: 0 BPS, 1 UPS, 2 reading, and 3 xdelta3 if it is
	// installed.
	std::vector<std::vector<std::string>> programs = {
	        {opt.tool, "--format=bps", f.o, f.m, f.pb},
	        {opt.tool, "--format=ups", f.o, f.m, f.pu},
	        {bench::selfpath(), "--read", f.o, f.m}};
	if (peer.xd)
		programs.push_back(
		        {"xdelta3", "-e", "-9", "-S", "none", "-f", "-s", f.o, f.m, f.px});
	std::vector<Measure> t = bench::medians(programs, opt.runs);
	r.tbps = t[0];
	r.tups = t[1];
	r.tread = t[2];
	r.bps = sizeof_(f.pb);
	r.ups = sizeof_(f.pu);
	r.bpsxz = xzsize(f.pb);
	// Again the order matters, to applypatches: 0 orvane-apply, 1 reading, then xdelta3 and
	// bspatch as far as they are there.
	std::vector<std::vector<std::string>> appliers = {{opt.apply, "-o", f.out, f.o, f.pb},
	                                                  {bench::selfpath(), "--read", f.o, f.m}};
	if (peer.xd) {
		r.txd = t[3];
		r.xd = sizeof_(f.px);
		r.xdxz = xzsize(f.px);
		appliers.push_back({"xdelta3", "-d", "-f", "-s", f.o, f.px, f.out});
	}
	bsdone = false;
	if (peer.bsd) {
		r.tbsd = bench::runonce({"bsdiff", f.o, f.m, f.ps});
		bsdone = r.tbsd.status == 0;
		// Drops the time and memory of the failed run, which would otherwise be printed as if a
		// patch had been made.
		if (!bsdone)
			r.tbsd = Measure();
	}
	if (bsdone) {
		r.bsd = sizeof_(f.ps);
		r.bsdxz = xzsize(f.ps);
		appliers.push_back({"bspatch", f.o, f.out, f.ps});
	}
	return appliers;
}

// Each patch is checked before its apply is timed.
void checkpatches(const Options &opt, const Peers &peer, const Files &f, bool bsdone)
{
	bench::runonce({opt.apply, "-o", f.out, f.o, f.pb});
	// All the appliers write to the same output file, so each result is compared before the next
	// one runs.
	same(f.out, f.m, "the BPS patch");
	bench::runonce({opt.apply, "-o", f.out, f.o, f.pu});
	same(f.out, f.m, "the UPS patch");
	if (peer.xd) {
		bench::runonce({"xdelta3", "-d", "-f", "-s", f.o, f.px, f.out});
		same(f.out, f.m, "xdelta3's delta");
	}
	if (bsdone) {
		bench::runonce({"bspatch", f.o, f.out, f.ps});
		same(f.out, f.m, "bsdiff's patch");
	}
}

void applypatches(Row &r, const std::vector<std::vector<std::string>> &appliers, int runs,
                  const Peers &peer, bool bsdone)
{
	std::vector<Measure> a = bench::medians(appliers, runs);
	r.abps = a[0];
	r.aread = a[1];
	if (peer.xd)
		r.axd = a[2];
	// bspatch comes after xdelta3 if that is installed, at index 3, and otherwise takes its place
	// at 2.
	if (bsdone)
		r.absd = a[peer.xd ? 3 : 2];
}

// Each pair in turn: made, its patches made, checked and applied, and its
// sizes printed as soon as they are known.
std::vector<Row> measure(const std::vector<Case> &all, const Options &opt, const Peers &peer,
                         const Files &f)
{
	std::vector<Row> rows;
	printf("%-56s %9s %9s %9s %9s | %8s %8s %8s | %6s\n", "pair", "BPS B", "UPS B", "xdelta3 B",
	       "bsdiff B", "BPS xz", "xd xz", "bsd xz", "BPS/xd");
	for (const Case &c : all) {
		if (!opt.only.empty() && c.name.find(opt.only) == std::string::npos)
			continue;
		std::string before, after;
		c.make(before, after);
		bench::writefile(f.o, before);
		bench::writefile(f.m, after);
		Row r;
		r.name = c.name;
		r.c = &c;
		// Taken before the strings are cleared; printmaking and printgoals divide peak memory by
		// it.
		r.in = before.size() + after.size();
		before.clear();
		after.clear();
		// Set by makepatches before anything reads it.
		bool bsdone;
		std::vector<std::vector<std::string>> appliers =
		        makepatches(r, opt, peer, f, bsdone);
		checkpatches(opt, peer, f, bsdone);
		applypatches(r, appliers, opt.runs, peer, bsdone);
		printf("%-56s %9llu %9llu %9llu %9llu | %8llu %8llu %8llu | %5.3fx\n",
		       r.name.c_str(), (unsigned long long)r.bps, (unsigned long long)r.ups,
		       (unsigned long long)r.xd, (unsigned long long)r.bsd,
		       (unsigned long long)r.bpsxz, (unsigned long long)r.xdxz,
		       (unsigned long long)r.bsdxz, r.xd ? double(r.bps) / double(r.xd) : 0.0);
		// Shows each row at once even when the output goes to a file or pipe, as the next pair may
		// take long.
		fflush(stdout);
		rows.push_back(r);
	}
	return rows;
}

void printmaking(const std::vector<Row> &rows)
{
	// The last column is peak memory in bytes for each byte of both files: a peak of 65,536 KiB on
	// two files of 16 MiB gives 2.00. The ratio to xdelta3 reads 0 where xdelta3 was not timed.
	printf("\n%-56s %7s %7s %7s %7s %7s | %6s %6s %6s | %8s %8s %8s %8s %6s\n", "making",
	       "BPS s", "UPS s", "xd s", "bsd s", "read s", "BPS/xd", "BPS/rd", "UPS/rd", "BPS KiB",
	       "UPS KiB", "xd KiB", "bsd KiB", "B/B");
	for (const Row &r : rows)
		printf("%-56s %7.3f %7.3f %7.3f %7.3f %7.3f | %5.2fx %5.1fx %5.1fx | %8ld %8ld "
		       "%8ld "
		       "%8ld %6.2f\n",
		       r.name.c_str(), r.tbps.seconds, r.tups.seconds, r.txd.seconds,
		       r.tbsd.seconds, r.tread.seconds,
		       r.txd.seconds > 0 ? r.tbps.seconds / r.txd.seconds : 0.0,
		       r.tbps.seconds / r.tread.seconds, r.tups.seconds / r.tread.seconds,
		       r.tbps.maxrsskib, r.tups.maxrsskib, r.txd.maxrsskib, r.tbsd.maxrsskib,
		       double(r.tbps.maxrsskib) * 1024 / double(r.in));
}

void printapplying(const std::vector<Row> &rows)
{
	printf("\n%-56s %8s %8s %8s %8s | %8s %8s %8s\n", "applying its own patch", "apply s",
	       "xd -d s", "bspatch s", "read s", "apply KiB", "xd KiB", "bsp KiB");
	for (const Row &r : rows)
		printf("%-56s %8.3f %8.3f %8.3f %8.3f | %8ld %8ld %8ld\n", r.name.c_str(),
		       r.abps.seconds, r.axd.seconds, r.absd.seconds, r.aread.seconds,
		       r.abps.maxrsskib, r.axd.maxrsskib, r.absd.maxrsskib);
}

// The first loop gathers what holds over all pairs, the size goal and the worst ratios with their
// pairs' names; the second prints the goals tied to single pairs by their Case flags. A goal not
// met is only printed and does not change the exit status.
void printgoals(const std::vector<Row> &rows)
{
	printf("\ngoals:\n");
	auto mark = [](bool met) { return met ? "met" : "NOT met"; };
	bool smaller = true;
	std::string larger;
	double worstups = 0, worstapply = 0;
	std::string worstupsname, worstapplyname;
	for (const Row &r : rows) {
		// A pair without an xdelta3 size does not count against the goal.
		if (r.xd && r.bps > r.xd) {
			smaller = false;
			larger += " " + r.name;
		}
		double u = r.tups.seconds / r.tread.seconds;
		if (u > worstups) {
			worstups = u;
			worstupsname = r.name;
		}
		// The time is tested first, so that a missing xdelta3 causes no division by 0.
		if (r.axd.seconds > 0 && r.abps.seconds / r.axd.seconds > worstapply) {
			worstapply = r.abps.seconds / r.axd.seconds;
			worstapplyname = r.name;
		}
	}
	printf("  size: BPS no larger than xdelta3 on every pair: %s%s\n", mark(smaller),
	       smaller ? "" : (": larger on" + larger).c_str());
	for (const Row &r : rows) {
		if (r.c->library && r.xd) {
			// Below 1 the BPS patch is the smaller: 390,000 bytes against 500,000 give 0.780,
			// which meets the goal.
			double ratio = double(r.bps) / double(r.xd);
			printf("  size: BPS at most 0.8x of xdelta3 on libpython3.11: %s (%.3fx)\n",
			       mark(ratio <= 0.8), ratio);
			double t = r.tbps.seconds / r.txd.seconds;
			printf("  time: no slower than xdelta3 -9 on libpython3.11: %s (%.2fx, "
			       "%.3f "
			       "s against %.3f s)\n",
			       mark(t <= 1.0), t, r.tbps.seconds, r.txd.seconds);
			// The peak is in KiB, so 262,144 is just the 256 MiB allowed.
			double mebi = double(r.tbps.maxrsskib) / 1024;
			printf("  memory: at most 256 MiB on libpython3.11: %s (%.1f MiB, %.2f "
			       "bytes a "
			       "byte of both files)\n",
			       mark(mebi <= 256), mebi,
			       double(r.tbps.maxrsskib) * 1024 / double(r.in));
			double a = r.abps.seconds / r.axd.seconds;
			printf("  apply: orvane-apply no slower than xdelta3 -d on libpython3.11: "
			       "%s "
			       "(%.2fx)\n",
			       mark(a <= 1.0), a);
		}
		// Only a figure, with no limit to meet. The cost of the inserted megabyte is spread over
		// the edits too: a patch of 12,000 bytes would read 6.0.
		if (r.c->expanded)
			printf("  size: a few bytes an edit on the expanded image: %.1f bytes an "
			       "edit "
			       "(%llu B for %d edits and the megabyte)\n",
			       double(r.bps) / r.c->edits, (unsigned long long)r.bps, r.c->edits);
		if (r.c->sparse) {
			double t = r.tbps.seconds / r.tread.seconds;
			printf("  time: %s within 3x of reading both files: %s (%.1fx)\n",
			       r.name.c_str(), mark(t <= 3.0), t);
		}
	}
	printf("  apply: orvane-apply no slower than xdelta3 -d on every pair: %s (at most "
	       "%.2fx, %s)\n",
	       mark(worstapply <= 1.0), worstapply, worstapplyname.c_str());
	printf("  UPS: within 2x of reading both files on every pair: %s (at most %.1fx, %s)\n",
	       mark(worstups <= 2.0), worstups, worstupsname.c_str());
}

} // namespace

int main(int argc, char **argv)
{
	// This program also starts itself again, with --read, as the process that only reads. Both
	// modes must be tried before options, which would take --read for the tool's path; a negative
	// status means that the arguments ask for neither.
	if (int status = bench::measuremode(argc, argv); status >= 0)
		return status;
	if (int status = bench::readmode(argc, argv); status >= 0)
		return status;
	Options opt = options(argc, argv);
	Peers peer = peers();
	Files f = files();
	// Needs the folder made just above for its downloads, and must come before cases, which copies
	// the paths it sets.
	libpython(opt, f);
	std::vector<Case> all = cases(opt.libold, opt.libnew);
	std::vector<Row> rows = measure(all, opt, peer, f);
	printmaking(rows);
	printapplying(rows);
	printgoals(rows);
	// The folder also holds the downloaded packages, so they go with it. A failed removal gives
	// status 1.
	std::string cleanup = "rm -rf " + quote(f.dir);
	return system(cleanup.c_str()) == 0 ? 0 : 1;
}

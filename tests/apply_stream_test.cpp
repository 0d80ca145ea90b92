// End-to-end: orvane-apply in bounded memory. Stacks of every format whose
// results before the last are kept in memory, spill to a file beside the
// output at once, or part way (ORVANE_APPLY_BUDGET), each result held to the
// models; a disk that fills and a signal while a spilled result is written
// leave the file, the old output and the folder as they were; a file past
// 4 GiB, sparse, read at offsets; the progress bar on a terminal, and
// nothing of it elsewhere or with --quiet.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "harness.h"
#include "model.h"
#include "vcdiffdraw.h"

using deltamodel::action;
using deltamodel::bytes;
using harness::Patch;
using harness::Scratch;

namespace {

const uint64_t block = 1 << 18; // the library's block

std::string text(const bytes &b)
{
	return std::string(b.begin(), b.end());
}

bytes of(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

// A stack of the four formats over a file of a few blocks, with what each
// step makes, by the models: BPS (target copies from far behind), VCDIFF (a
// window of the file before it, then one read back from its own result),
// UPS, IPS last.
struct Stack {
	std::string file;
	std::vector<std::pair<std::string, std::string>> patches; // name, bytes
	std::vector<std::string> made;                            // after each
};

Stack stack()
{
	Stack s;
	s.file = harness::pattern(3 * block + 123, 11);
	bytes file = of(s.file);
	std::vector<action> actions = {{deltamodel::sourceread, 2 * block, 0, {}},
	                               {deltamodel::targetread, 5, 0, of("HELLO")},
	                               {deltamodel::targetcopy, block + 17, 3, {}},
	                               {deltamodel::sourcecopy, 9000, int64_t(block), {}},
	                               {deltamodel::targetcopy, 7000, int64_t(2 * block), {}}};
	bytes bps = deltamodel::bps(file, actions);
	s.patches.push_back({"a.bps", text(bps)});
	s.made.push_back(text(deltamodel::apply(bps, file, false).target));

	const std::string &t1 = s.made.back();
	vcdiffdraw::patch vc = vcdiffdraw::build(
	        t1, {vcdiffdraw::window(vcdiffdraw::source, 100000, 200000,
	                                {vcdiffdraw::copy(60000, 30000), vcdiffdraw::add("vc"),
	                                 vcdiffdraw::copy(40000, 0)}),
	             vcdiffdraw::window(vcdiffdraw::target, 50000, 1000,
	                                {vcdiffdraw::copy(50000, 0), vcdiffdraw::run(300, 'r')})});
	s.patches.push_back({"b.vcdiff", vc.bytes});
	s.made.push_back(vc.made);

	bytes t2 = of(vc.made), t3 = t2;
	t3.resize(t3.size() + 3000, 0x33);
	for (size_t at = 17; at < t3.size(); at += 40009)
		t3[at] ^= 0x5A;
	s.patches.push_back({"c.ups", text(deltamodel::ups(t2, t3))});
	s.made.push_back(text(t3));

	std::string ips = Patch().literal(100, "ips!").run(60000, 3000, 'i').end().bytes();
	s.patches.push_back({"d.ips", ips});
	s.made.push_back(model::apply(text(t3), ips, "d.ips").target);
	return s;
}

void lay(const Scratch &s, const Stack &st)
{
	s.write("f.sfc", st.file);
	for (const auto &p : st.patches)
		s.write(p.first, p.second);
}

std::vector<std::string> args(const Stack &st)
{
	std::vector<std::string> a = {"-o", "out.sfc", "f.sfc"};
	for (const auto &p : st.patches)
		a.push_back(p.first);
	return a;
}

const char *const laid = "a.bps b.vcdiff c.ups d.ips f.sfc";

// Each step's result in memory, spilled from its first byte, or spilled
// part way through: the same output, and nothing left beside it.
TEST(ApplyStream, AStackIsTheSameWhereverItsStepsAreKept)
{
	Stack st = stack();
	for (const char *budget : {"", "0", "100000"}) {
		SCOPED_TRACE(std::string("budget ") + budget);
		Scratch s;
		lay(s, st);
		std::string prefix = *budget ? std::string("ORVANE_APPLY_BUDGET=") + budget + ";" +
		                                       " export ORVANE_APPLY_BUDGET;"
		                             : "";
		auto r = s.tool("orvane-apply", args(st), prefix);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(s.read("out.sfc") == st.made.back());
		EXPECT_EQ(s.names(), std::string(laid) + " out.sfc");
		// Each shorter stack ends with the result before.
		for (size_t k = 1; k < st.patches.size(); k++) {
			std::vector<std::string> a = args(st);
			a.resize(3 + k);
			r = s.tool("orvane-apply", a, prefix);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_TRUE(s.read("out.sfc") == st.made[k - 1]) << k << " patches";
		}
	}
}

// A wrong file for a later patch is found in the result before it, spilled
// or not: the same refusal, and nothing written.
TEST(ApplyStream, ARefusalAfterASpilledStepWritesNothing)
{
	Stack st = stack();
	std::string expected;
	for (const char *prefix : {"", "ORVANE_APPLY_BUDGET=0; export ORVANE_APPLY_BUDGET;"}) {
		SCOPED_TRACE(prefix);
		Scratch s;
		lay(s, st);
		s.write("out.sfc", "old");
		// c.ups before b.vcdiff: the file it is given is not its own.
		auto r = s.tool("orvane-apply",
		                {"-o", "out.sfc", "f.sfc", "a.bps", "c.ups", "d.ips"}, prefix);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find("orvane-apply: c.ups: this patch is for a different file"),
		          std::string::npos)
		        << r.err;
		if (expected.empty())
			expected = r.err;
		EXPECT_EQ(r.err, expected);
		EXPECT_EQ(s.read("out.sfc"), "old");
		EXPECT_EQ(s.names(), std::string(laid) + " out.sfc");
	}
}

// The disk fills (a file-size limit) while a spilled result is written, or
// a signal comes at its first write: the file and the old output stay, and
// nothing else is left.
TEST(ApplyStream, AFaultWhileSpillingLeavesEverythingAsItWas)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	Stack st = stack();
	Scratch s;
	lay(s, st);
	s.write("out.sfc", "old");
	auto r = s.tool("orvane-apply", args(st),
	                "ulimit -f 100; ORVANE_APPLY_BUDGET=0; export ORVANE_APPLY_BUDGET;");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "orvane-apply: out.sfc: File too large (writing the result of a.bps "
	                 "beside it)\n");
	EXPECT_EQ(s.read("out.sfc"), "old");
	EXPECT_TRUE(s.read("f.sfc") == st.file);
	EXPECT_EQ(s.names(), std::string(laid) + " out.sfc");

	if (!harness::cantrace())
		return;
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		std::vector<std::string> traced = {"-f",
		                                   "-o",
		                                   "/dev/null",
		                                   "-e",
		                                   "trace=write",
		                                   "-e",
		                                   "inject=write:signal=" + std::to_string(sig) +
		                                           ":when=1",
		                                   "env",
		                                   "ORVANE_APPLY_BUDGET=0",
		                                   harness::toolpath("orvane-apply")};
		for (const std::string &a : args(st))
			traced.push_back(a);
		r = s.traced(traced);
		EXPECT_EQ(r.status, 128 + sig) << r.err;
		EXPECT_EQ(s.read("out.sfc"), "old");
		EXPECT_EQ(s.names(), std::string(laid) + " out.sfc");
	}
}

// A file past 4 GiB, sparse, read at offsets past 32 bits, for each format
// that reads it there; the results are small, so that little is written.
TEST(ApplyStream, AFilePastFourGiBIsReadAtItsOffsets)
{
	// The test makes the sparse file itself, so the programs may be any
	// build: under wine, the Windows one reads past 4 GiB too.
	Scratch s;
	const uint64_t size = (uint64_t(4) << 30) + 4096;
	const std::string tail = "the end of a large file";
	{
		FILE *f = fopen(s.path("big.iso").c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(ftruncate(fileno(f), off_t(size)), 0);
		ASSERT_EQ(fseeko(f, off_t(size - tail.size()), SEEK_SET), 0);
		ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
		ASSERT_EQ(fclose(f), 0);
	}
	std::string made = tail + "!";
	bytes target = of(made);
	std::vector<action> actions = {
	        {deltamodel::sourcecopy, tail.size(), int64_t(size - tail.size()), {}},
	        {deltamodel::targetread, 1, 0, of("!")}};
	// Its CRC32 is not worked out here: the file's check is let pass, and
	// the result's is made.
	s.write("p.bps", text(deltamodel::bps(size, made.size(), {}, actions, 0,
	                                      deltamodel::crc32(target))));
	s.write("p.vcdiff",
	        vcdiffdraw::build("",
	                          {vcdiffdraw::window(
	                                  vcdiffdraw::source, tail.size(), size - tail.size(),
	                                  {vcdiffdraw::copy(tail.size(), 0), vcdiffdraw::add("!")},
	                                  true, 0, tail)})
	                .bytes);
	auto r = s.apply({"-o", "out.bin", "big.iso", "p.vcdiff"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(s.read("out.bin"), made);
	r = s.apply({"--ignore-checksums", "-o", "out.bin", "big.iso", "p.bps"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err.find("orvane-apply: warning: p.bps: this patch is for a different file: "
	                     "it needs the original, unmodified game (4,294,971,392 bytes, CRC32 "
	                     "00000000); yours is 4,294,971,392 bytes, CRC32 "),
	          0u)
	        << r.err;
	EXPECT_EQ(s.read("out.bin"), made);
	std::remove(s.path("big.iso").c_str());
}

// Through a terminal (script(1)), with the bar shown at once: it names the
// patch, says the bytes done, and is cleared at the end; --quiet shows none.
TEST(ApplyProgress, ABarOnATerminalOnly)
{
	if (!harness::native() || system("script --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "needs script(1) and the programs run natively";
	Stack st = stack();
	Scratch s;
	lay(s, st);
	std::string command = harness::toolpath("orvane-apply") + " -o out.sfc f.sfc a.bps";
	auto r = s.run("script", {"-qec", command, "/dev/null"},
	               "ORVANE_PROGRESS_AFTER=0; export ORVANE_PROGRESS_AFTER;");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(s.read("out.sfc") == st.made[0]);
	const std::string &shown = r.out;
	EXPECT_EQ(shown.compare(0, 8, "\ra.bps ["), 0) << shown;
	char total[32];
	snprintf(total, sizeof total, "of %.1f MiB",
	         double(st.made[0].size() + st.file.size()) / (1 << 20));
	EXPECT_NE(shown.find(total), std::string::npos) << shown;
	size_t last = shown.rfind('\r', shown.size() - 2);
	ASSERT_NE(last, std::string::npos);
	EXPECT_EQ(shown.substr(last + 1), std::string(shown.size() - last - 2, ' ') + "\r")
	        << "the line cleared";

	r = s.run("script", {"-qec", command + " --quiet", "/dev/null"},
	          "ORVANE_PROGRESS_AFTER=0; export ORVANE_PROGRESS_AFTER;");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	// Not a terminal: nothing.
	r = s.tool("orvane-apply", {"-o", "out.sfc", "f.sfc", "a.bps"},
	           "ORVANE_PROGRESS_AFTER=0; export ORVANE_PROGRESS_AFTER;");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

} // namespace

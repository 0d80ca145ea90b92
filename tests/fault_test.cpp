// Faults from the system: read errors on the patch, failures writing the target.
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "vcdiffdraw.h"

using harness::banner;
using harness::Patch;
using harness::Scratch;

namespace {

TEST(ReadFailure, PatchErrorPartWayStopsBeforeTheRecord)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to inject the error";
	// Larger than any read buffer, so the second read of the patch fails
	// part-way through the records.
	const int records = 40000;
	Patch p;
	for (int i = 0; i < records; i++)
		p.literal(static_cast<uint32_t>(i) * 8, "ABCD");
	Scratch s;
	s.write("t.bin", std::string(records * 8, '\0'));
	s.write("p.ips", p.end().bytes());
	auto r = s.traced({"-f", "--seccomp-bpf", "-o", "/dev/null", "-P", s.path("p.ips"), "-e",
	                   "trace=read", "-e", "inject=read:error=EIO:when=2",
	                   harness::toolpath("orvane"), "t.bin", "p.ips"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, std::string(banner) + "Patch file p.ips: Input/output error\n");

	std::string t = s.read("t.bin");
	ASSERT_EQ(t.size(), static_cast<size_t>(records) * 8);
	int written = 0;
	while (written < records && t.compare(written * 8, 4, "ABCD") == 0)
		written++;
	EXPECT_LT(written, records);
	EXPECT_EQ(t.find_first_not_of('\0', static_cast<size_t>(written) * 8), std::string::npos)
	        << "bytes written after record " << written;
}

// A VCDIFF patch alone reads the file as its copies need it: a read that
// fails there is named, and nothing is written, whichever window it falls in.
TEST(ReadFailure, AVcdiffSourceErrorIsNamedAndWritesNothing)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to inject the error";
	const std::string file = harness::pattern(300000, 4);
	std::vector<vcdiffdraw::window> windows;
	for (uint64_t at = 0; at < 300000; at += 100000)
		windows.push_back(vcdiffdraw::window(vcdiffdraw::source, 100000, at,
		                                     {vcdiffdraw::copy(100000, 0)}));
	const std::string patch = vcdiffdraw::build(file, windows).bytes;
	// From the second read on: the first may be the C library's, finding the
	// file's size.
	for (const char *when : {"2+", "4+"}) {
		SCOPED_TRACE(when);
		Scratch s;
		s.write("f.bin", file);
		s.write("p.xdelta", patch);
		auto r = s.apply({"-o", "out.bin", "f.bin", "p.xdelta"});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_TRUE(s.read("out.bin") == file);
		std::remove(s.path("out.bin").c_str());
		r = s.traced({"-f", "--seccomp-bpf", "-o", "/dev/null", "-P", s.path("f.bin"), "-e",
		              "trace=read", "-e", std::string("inject=read:error=EIO:when=") + when,
		              harness::toolpath("orvane-apply"), "-o", "out.bin", "f.bin",
		              "p.xdelta"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "orvane-apply: f.bin: Input/output error\n");
		EXPECT_EQ(s.names(), "f.bin p.xdelta");
	}
}

} // namespace

namespace {

TEST(CloseFailure, TargetCloseErrorIsNeverSuccess)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to inject the error";
	const struct {
		const char *name;
		std::string patch;
		std::string out;
	} cases[] = {
	        {"at the end marker", Patch().literal(0, "A").end().bytes(), ""},
	        {"at the end of the patch", Patch().literal(0, "A").bytes(), ""},
	        {"after a refused record",
	         Patch().literal(0, "A").raw(std::string("\0\0\1\xC3\x51", 5)).bytes(),
	         "Debug: numbytes=50001\n"
	         "The patch file has requested a patch size greater than the\n"
	         "maximum patch size this version can handle.  The maximum\n"
	         "patch size is currently set to: 50000\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", "0123");
		s.write("p.ips", c.patch);
		auto r = s.traced({"-f", "--seccomp-bpf", "-o", "/dev/null", "-P", s.path("t.bin"),
		                   "-e", "trace=close", "-e", "inject=close:error=EIO",
		                   harness::toolpath("orvane"), "t.bin", "p.ips"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, std::string(banner) + "Source file t.bin: Input/output error\n");
		EXPECT_EQ(s.read("t.bin"), "A123");
	}
}

} // namespace

namespace {

// A file-size limit makes writes past it fail with EFBIG (the signal that
// would otherwise end the process is ignored, as a careful caller does).
TEST(WriteFailure, FileSizeLimitStopsAtTheFailingRecord)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	const std::string before = harness::pattern(1000, 3);
	auto changed = [&](size_t at, const std::string &bytes) {
		std::string t = before;
		if (t.size() < at + bytes.size())
			t.resize(at + bytes.size());
		return t.replace(at, bytes.size(), bytes);
	};
	const struct {
		const char *name;
		Patch patch;
		std::string want;
	} cases[] = {
	        {"record wholly past the limit",
	         Patch().literal(0, "AB").literal(2000, "CD").literal(5, "no"), changed(0, "AB")},
	        {"record across the limit is cut there",
	         Patch().literal(0, "AB").literal(1020, "0123456789").literal(5, "no"),
	         changed(0, "AB") + std::string(20, '\0') + "0123"},
	        {"run across the limit", Patch().run(1000, 100, 'r').literal(5, "no"),
	         before + std::string(24, 'r')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", before);
		s.write("p.ips", Patch(c.patch).end().bytes());
		auto r = s.tool("orvane", {"t.bin", "p.ips"}, "trap '' XFSZ; ulimit -f 2;");
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(banner) + "Source file t.bin: File too large\n");
		EXPECT_EQ(s.read("t.bin"), c.want);
	}
}

// orvane-show's list, cut at the limit, then the failure as orvane reports
// its own.
TEST(WriteFailure, OrvaneShowPastAFileSizeLimitSaysSo)
{
	if (!harness::native())
		GTEST_SKIP() << "file-size limits are POSIX only";
	Patch p;
	for (uint32_t i = 0; i < 2000; i++)
		p.literal(i * 4, "abc");
	Scratch s;
	s.write("p.ips", p.end().bytes());
	const std::string all = s.show({"p.ips"}).out;
	auto r = s.tool("orvane-show", {"p.ips"}, "ulimit -f 1;");
	EXPECT_EQ(r.status, 2);
	EXPECT_GT(r.out.size(), 0u);
	EXPECT_LT(r.out.size(), all.size());
	EXPECT_EQ(r.out, all.substr(0, r.out.size()));
	EXPECT_EQ(r.err, "orvane-show: standard output: File too large\n");
}

TEST(WriteFailure, AFileSizeLimitIsReportedNotASignal)
{
	if (!harness::posix())
		GTEST_SKIP() << "file-size limits are POSIX only";
	Scratch s;
	s.write("t", "target");
	s.write("grow.ips", Patch().literal(0, "T").literal(3000, "past").end().bytes());
	auto r = s.tool("orvane", {"t", "grow.ips"}, "ulimit -f 2;");
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, std::string(banner) + "Source file t: File too large\n");
	EXPECT_EQ(s.read("t"), "Target");
}

} // namespace

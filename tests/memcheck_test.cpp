// The built orvane under valgrind's memcheck, on each way a run can end;
// orvane-diff's planner, which leaves its large arrays unset until it writes
// them; and orvane-apply and orvane-show, which grow what they hold.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "deltadraw.h"
#include "harness.h"

using harness::Patch;
using harness::Scratch;

namespace {

const char *const valgrind = "/usr/bin/valgrind";

// Why valgrind cannot run the programs here, or null.
const char *cannotrun()
{
#ifdef ORVANE_SANITIZED
	return "a sanitized build cannot run under valgrind";
#endif
	if (!harness::native())
		return "valgrind runs native programs only";
	if (access(valgrind, X_OK) != 0)
		return "needs valgrind";
	return nullptr;
}

TEST(Memcheck, NoErrorOnAnyPath)
{
	if (const char *why = cannotrun())
		GTEST_SKIP() << why;
	const struct {
		const char *name;
		std::string patch;
		const char *target;
		int status;
	} cases[] = {
	        {"literals and runs",
	         Patch().literal(0, "ab").run(3, 60000, 'r').literal(70000, "z").end().bytes(),
	         "t.bin", 0},
	        {"refused record",
	         Patch().literal(0, "a").raw(std::string("\0\0\0\xFF\xFF", 5)).bytes(), "t.bin", 1},
	        {"truncated", Patch().literal(0, "a").raw("\1").bytes(), "t.bin", 255},
	        {"not a patch", "HELLO", "t.bin", 255},
	        {"missing target", Patch().end().bytes(), "none.bin", 255},
	        {"write fails", Patch().literal(0, "a").end().bytes(), "/dev/full", 255},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", "0123456789");
		s.write("p.ips", c.patch);
		auto r = s.run(valgrind, {"-q", "--error-exitcode=99", "--leak-check=full",
		                          harness::toolpath("orvane"), c.target, "p.ips"});
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
	}
}

TEST(Memcheck, DiffReadsOnlyWhatItWrote)
{
	if (const char *why = cannotrun())
		GTEST_SKIP() << why;
	const std::string base = harness::pattern(300000, 5);
	std::string scattered = base, dense(2000000, '\0'), far(0x1000000 + 70000, '\0');
	for (size_t i = 0; i < scattered.size(); i += 97)
		scattered[i] = static_cast<char>(scattered[i] ^ 1);
	for (size_t i = 0; i < dense.size(); i += 1000)
		dense.replace(i, 500, harness::pattern(500, static_cast<uint32_t>(i)));
	std::string farther = far;
	farther.replace(0x1000000 + 100, 59900, std::string(59900, '\7'));
	farther[5] = 1;
	const struct {
		const char *name;
		std::string original, modified;
	} cases[] = {
	        {"scattered changes", base, scattered},
	        {"dense changes", std::string(2000000, '\0'), dense},
	        {"changes past 0xFFFFFF", far, farther},
	        {"from nothing", "", harness::repeat('a', 3000)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("o.bin", c.original);
		s.write("m.bin", c.modified);
		auto r = s.run(valgrind,
		               {"-q", "--error-exitcode=99", "--leak-check=full",
		                harness::toolpath("orvane-diff"), "o.bin", "m.bin", "p.ips"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
	}
}

TEST(Memcheck, ApplyAndShowOnEachFormat)
{
	if (const char *why = cannotrun())
		GTEST_SKIP() << why;
	const struct {
		const char *name;
		std::string program;
		std::vector<std::string> args;
		int status;
	} cases[] = {
	        {"a stack of all three", "orvane-apply", {"f.bin", "p.ips", "p.bps", "p.ups"}, 0},
	        {"from a pipe, which grows the buffer",
	         "orvane-apply",
	         {"-o", "out.bin", "/dev/stdin", "p.ips"},
	         0},
	        {"the wrong file", "orvane-apply", {"f.bin", "p.ups"}, 1},
	        {"a BPS patch shown", "orvane-show", {"p.bps", "abc.bin"}, 0},
	        {"a UPS patch shown", "orvane-show", {"p.ups", "f.bin"}, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		const std::string big = harness::pattern(200000, 3);
		s.write("f.bin", "xyz");
		s.write("big.bin", big);
		s.write("abc.bin", "abc");
		s.write("invalid.bps", deltadraw::bps(3, 4, {{deltamodel::sourceread, 3, 0, {}}},
		                                      deltadraw::crc("abc"), 0));
		s.write("p.ips", Patch().literal(0, "abc").end().bytes());
		s.write("p.bps", deltadraw::abXc);
		s.write("p.ups", deltadraw::ups("abXc", "abXc" + big));
		std::vector<std::string> args = {"-q", "--error-exitcode=99", "--leak-check=full",
		                                 harness::toolpath(c.program)};
		args.insert(args.end(), c.args.begin(), c.args.end());
		auto r = s.run(valgrind, args, "cat big.bin |");
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
	}
}

} // namespace

// What a run costs in system calls on the target and the patch, counted
// exactly with strace.
#include <unistd.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

using harness::Patch;
using harness::Scratch;

namespace {

// System calls made on one file, by name.
std::map<std::string, int> callson(const Scratch &s, const std::string &file,
                                   const std::string &patch)
{
	// -P keeps only the calls that touch the given path, and -o sends the log to a file, apart
	// from what the program prints.
	auto r = s.traced({"-o", s.path("calls"), "-P", s.path(file), harness::toolpath("orvane"),
	                   "t.bin", patch});
	EXPECT_EQ(r.status, 0) << r.err;
	std::map<std::string, int> calls;
	std::istringstream log(s.read("calls"));
	for (std::string line; std::getline(log, line);) {
		auto paren = line.find('(');
		// A call's line starts with its name and a parenthesis, as in lseek(3, 100, SEEK_SET).
		// Lines that start with +++ tell of the process's exit and are left out.
		if (paren != std::string::npos && line.compare(0, 3, "+++") != 0)
			calls[line.substr(0, paren)]++;
	}
	return calls;
}

// In the contiguous case the records end at 12 and 14, where the next ones start, so only the
// first one seeks.
TEST(Cost, OneSeekAndOneWritePerRecordAndNoReads)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to count system calls";
	const struct {
		const char *name;
		Patch patch;
		int seeks, writes;
	} cases[] = {
	        {"scattered literals",
	         Patch().literal(100, "a").literal(7, "bb").literal(5000, "c"), 3, 3},
	        {"first record at 0 needs no seek", Patch().literal(0, "a").literal(9, "b"), 1, 2},
	        {"contiguous records need no seek",
	         Patch().literal(10, "ab").literal(12, "cd").run(14, 3, 'x'), 1, 3},
	        {"run of 50001 is two writes", Patch().run(1, 50001, 'r'), 1, 2},
	        {"run of 50000 is one write", Patch().run(1, 50000, 'r'), 1, 1},
	        {"run of 0 writes nothing", Patch().run(1, 0, 'r').literal(1, "a"), 1, 1},
	        {"growth past the end", Patch().literal(30000, "tail"), 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("t.bin", std::string(20000, '.'));
		s.write("p.ips", Patch(c.patch).end().bytes());
		auto calls = callson(s, "t.bin", "p.ips");
		// A call that was not made has no entry, and operator[] then gives 0.
		EXPECT_EQ(calls["lseek"], c.seeks);
		EXPECT_EQ(calls["write"], c.writes);
		// Names such as pread64 and readv count as well.
		int reads = 0;
		for (const auto &call : calls)
			if (call.first.find("read") != std::string::npos)
				reads += call.second;
		EXPECT_EQ(reads, 0);
	}
}

// The 1049 records take 1005 bytes each, about 1.05 million in all. Blocks of patchblock, 262144
// bytes, need five reads for that; 20 leaves some room, while a read per record would far exceed
// it.
TEST(Cost, PatchIsReadInLargeBlocks)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to count system calls";
	Patch p;
	const std::string data(1000, 'd');
	for (uint32_t at = 0; at < 1048576; at += 1000)
		p.literal(at, data);
	Scratch s;
	s.write("t.bin", "");
	s.write("p.ips", p.end().bytes());
	auto calls = callson(s, "p.ips", "p.ips");
	EXPECT_LE(calls["read"], 20) << "reads for a patch of about 1 MiB";
}

} // namespace

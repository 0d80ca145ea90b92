// No user's file is damaged or misplaced: a patch that is its own target, a
// patch path that is not a plain file, interrupted and failed writes, and the
// names, permissions and sizes that the file system reports.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

using harness::banner;
using harness::Patch;
using harness::Scratch;

namespace {

TEST(SameFile, OrvaneNeverPatchesItsOwnPatch)
{
	const std::string patch = Patch().literal(0, "Howdy").end().bytes();
	const struct {
		const char *name;
		const char *target;
		const char *link; // made before the run: "hard" or "soft" link to p.ips
	} cases[] = {
	        {"the same path", "p.ips", ""},
	        {"through a folder and back", "sub/../p.ips", ""},
	        {"a hard link", "hard.ips", "hard"},
	        {"a symbolic link", "soft.ips", "soft"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (!harness::native() && *c.link)
			continue; // links are made with POSIX calls
		Scratch s;
		s.write("p.ips", patch);
		mkdir(s.path("sub").c_str(), 0700);
		if (std::string(c.link) == "hard") {
			ASSERT_EQ(link(s.path("p.ips").c_str(), s.path(c.target).c_str()), 0);
		}
		if (std::string(c.link) == "soft") {
			ASSERT_EQ(symlink("p.ips", s.path(c.target).c_str()), 0);
		}
		auto r = s.orvane({c.target, "p.ips"});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string(banner) + "Source file " + c.target +
		                         " and patch file p.ips are the same file\n");
		EXPECT_EQ(s.read("p.ips"), patch);
	}
}

TEST(Messages, AnEmptyPathIsStillNamed)
{
	Scratch s;
	s.write("p.ips", Patch().end().bytes());
	s.write("t.bin", "t");
	auto r = s.orvane({"", "p.ips"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, std::string(banner) + "Source file : No such file or directory\n");
	r = s.orvane({"t.bin", ""});
	EXPECT_EQ(r.err, std::string(banner) + "Patch file : No such file or directory\n");
	r = s.diff({"", "t.bin", "p.ips"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "orvane-diff: : No such file or directory\n");
}

TEST(DiffOutput, WhatIsNotARegularFileIsRefused)
{
	if (!harness::native())
		GTEST_SKIP() << "devices and FIFOs are POSIX only";
	const struct {
		const char *name;
		const char *patch;
	} cases[] = {
	        {"a device", "/dev/null"},
	        {"a FIFO", "fifo"},
	        {"a folder", "dir"},
	        {"a link to a FIFO", "tofifo"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		s.write("o.bin", "old");
		s.write("m.bin", "new");
		ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
		ASSERT_EQ(symlink("fifo", s.path("tofifo").c_str()), 0);
		mkdir(s.path("dir").c_str(), 0700);
		auto r = s.diff({"o.bin", "m.bin", c.patch});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err,
		          std::string("orvane-diff: ") + c.patch + " is not a regular file\n");
		EXPECT_EQ(s.names(), "dir fifo m.bin o.bin tofifo");
		struct stat st;
		ASSERT_EQ(stat(s.path("fifo").c_str(), &st), 0);
		EXPECT_TRUE(S_ISFIFO(st.st_mode));
		ASSERT_EQ(stat("/dev/null", &st), 0);
		EXPECT_TRUE(S_ISCHR(st.st_mode));
	}
}

TEST(DiffOutput, ALinkIsWrittenThrough)
{
	if (!harness::native())
		GTEST_SKIP() << "links are made with POSIX calls";
	Scratch s;
	s.write("o.bin", "abc");
	s.write("m.bin", "aXc");
	mkdir(s.path("real").c_str(), 0700);
	s.write("real/p.ips", "old patch");
	ASSERT_EQ(symlink("real/p.ips", s.path("link.ips").c_str()), 0);
	ASSERT_EQ(symlink("real/none.ips", s.path("dangling.ips").c_str()), 0);
	auto r = s.diff({"o.bin", "m.bin", "link.ips"});
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string want = Patch().literal(1, "X").end().bytes();
	EXPECT_EQ(s.read("real/p.ips"), want);
	char to[64] = {};
	ASSERT_GT(readlink(s.path("link.ips").c_str(), to, sizeof to - 1), 0);
	EXPECT_STREQ(to, "real/p.ips");

	r = s.diff({"o.bin", "m.bin", "dangling.ips"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(s.read("real/none.ips"), want);
	EXPECT_EQ(s.names(), "dangling.ips link.ips m.bin o.bin real");
	EXPECT_EQ(Scratch::names(s.path("real")), "none.ips p.ips");

	r = s.diff({"o.bin", "m.bin", "real/../link.ips"});
	EXPECT_EQ(r.status, 0) << r.err;
	r = s.diff({"o.bin", "link.ips", "p.ips"});
	EXPECT_EQ(r.status, 0) << r.err; // a link as an input is only read
	EXPECT_EQ(s.diff({"link.ips", "m.bin", "real/p.ips"}).err,
	          "orvane-diff: real/p.ips is one of the files to compare\n");
}

// The temporary name does not grow with the patch's name: the longest name a
// folder takes still works. That the temporary file never takes an existing
// one is TheTemporaryFileIsCreatedExclusively's to show: its name is random,
// so a file put in its way here would never meet it.
TEST(DiffOutput, TemporaryNamesDoNotOverflow)
{
	Scratch s;
	s.write("o.bin", "abc");
	s.write("m.bin", "aXc");
	const std::string longest = std::string(251, 'p') + ".ips"; // 255 bytes
	for (const std::string &patch : {std::string("notes.ips"), longest}) {
		SCOPED_TRACE(patch.substr(0, 12));
		auto r = s.diff({"o.bin", "m.bin", patch});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.read(patch), Patch().literal(1, "X").end().bytes());
	}
	EXPECT_EQ(s.names(), "m.bin notes.ips o.bin " + longest);
}

// No other test notices a temporary file that is merely opened for writing,
// which would truncate a file that someone else made at its name.
TEST(DiffOutput, TheTemporaryFileIsCreatedExclusively)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to see how the file is opened";
	Scratch s;
	s.write("o.bin", "abc");
	s.write("m.bin", "aXc");
	auto r = s.traced({"-o", s.path("calls"), "-e", "trace=openat,open,creat",
	                   harness::toolpath("orvane-diff"), "o.bin", "m.bin", "p.ips"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string temp;
	std::istringstream log(s.read("calls"));
	for (std::string line; std::getline(log, line);)
		if (line.find(".orvane-") != std::string::npos)
			temp += line + "\n";
	EXPECT_NE(temp.find("O_CREAT|O_EXCL"), std::string::npos) << temp;
	EXPECT_EQ(std::count(temp.begin(), temp.end(), '\n'), 1) << temp;
	EXPECT_EQ(s.read("p.ips"), Patch().literal(1, "X").end().bytes());
}

TEST(DiffOutput, ReplacingAPatchKeepsItsPermissions)
{
	if (!harness::native())
		GTEST_SKIP() << "permission bits are POSIX";
	for (mode_t mode : {0600, 0640, 0604}) {
		SCOPED_TRACE(mode);
		Scratch s;
		s.write("o.bin", "abc");
		s.write("m.bin", "aXc");
		s.write("p.ips", "old");
		ASSERT_EQ(chmod(s.path("p.ips").c_str(), mode), 0);
		EXPECT_EQ(s.diff({"o.bin", "m.bin", "p.ips"}).status, 0);
		struct stat st;
		ASSERT_EQ(stat(s.path("p.ips").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode);
	}
}

TEST(DiffOutput, ASignalLeavesTheOldPatchAndNothingElse)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to send the signal while the patch is written";
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		Scratch s;
		s.write("o.bin", "");
		s.write("m.bin", harness::pattern(200000, 3));
		s.write("p.ips", "old");
		// The first write of the run is the patch's first block. (strace
		// sends a signal at a system call's exit, which --seccomp-bpf skips.)
		auto r = s.traced({"-f", "-o", "/dev/null", "-e", "trace=write", "-e",
		                   "inject=write:signal=" + std::to_string(sig) + ":when=1",
		                   harness::toolpath("orvane-diff"), "o.bin", "m.bin", "p.ips"});
		EXPECT_EQ(r.status, 128 + sig) << r.err;
		EXPECT_EQ(s.read("p.ips"), "old");
		EXPECT_EQ(s.names(), "m.bin o.bin p.ips");
	}
}

TEST(DiffInput, ShorterIsDecidedFromTheBytesRead)
{
	if (!harness::native())
		GTEST_SKIP() << "procfs is Linux only";
	// procfs reports a size of 0 for files that hold bytes.
	Scratch s;
	s.write("short5", "Linux");
	auto r = s.diff({"short5", "/proc/version", "p.ips"});
	EXPECT_EQ(r.status, 0) << r.err;
	s.write("t.bin", "Linux");
	EXPECT_EQ(s.orvane({"t.bin", "p.ips"}).status, 0);
	EXPECT_EQ(s.read("t.bin"), s.read("/proc/version"));

	r = s.diff({"/proc/version", "short5", "p.ips"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "orvane-diff: short5 is shorter than /proc/version: a patch cannot shrink "
	                 "a file\n");
}

} // namespace

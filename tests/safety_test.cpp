// No user's file is damaged or misplaced: a patch that is its own target, a
// patch path that is not a plain file, interrupted and failed writes, and the
// names, permissions and sizes that the file system reports.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"
#include "vcdiffdraw.h"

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
		if (!harness::posix() && *c.link)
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

// What the companions print on standard output can fail to be written, as a
// file can: the run ends with the same message and status either way.
TEST(Messages, AFailedWriteOfStandardOutputIsReported)
{
	if (!harness::posix())
		GTEST_SKIP() << "/dev/full is POSIX only";
	const struct {
		std::string program;
		std::vector<std::string> args;
	} cases[] = {
	        {"orvane-show", {"--help"}},
	        {"orvane-show", {"--version"}},
	        {"orvane-show", {"p.ips"}},
	        {"orvane-show", {"p.ips", "t.bin"}},
	        {"orvane-diff", {"--help"}},
	        {"orvane-diff", {"--version"}},
	        {"orvane-shift", {"--help"}},
	        {"orvane-shift", {"--version"}},
	        {"orvane-shift", {"-h", "1", "p.ips"}},
	        {"orvane-apply", {"--help"}},
	        {"orvane-apply", {"--version"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program + " " + c.args[0]);
		Scratch s;
		s.write("p.ips", Patch().literal(0, "a").end().bytes());
		s.write("t.bin", "t");
		auto r = s.tool(c.program, c.args, "exec >/dev/full;");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.program + ": standard output: No space left on device\n");
		EXPECT_EQ(s.names(), "p.ips t.bin");
	}
}

// Windows hands a program its names in a code page; one that cannot hold a
// character maps it to a "best fit" (α to a), which is another file.
TEST(Names, EachReachesItsOwnFileAndIsNamedAsGiven)
{
	if (!harness::anyname())
		GTEST_SKIP() << "the programs run in a code page that cannot hold these names";
	const struct {
		const char *name;
		std::string base;  // the name, without ".txt" or ".ips"
		std::string decoy; // the name a best fit would make of it
	} cases[] = {
	        {"Greek", "α", "a"},
	        {"Japanese", "日本", "??"},
	        {"in a folder of such a name", "φάκελος/αβγ", "φάκελος/abg"},
	};
	const std::string patch = Patch().literal(1, "Z").end().bytes();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Scratch s;
		mkdir(s.path("φάκελος").c_str(), 0700);
		const std::string txt = c.base + ".txt", ips = c.base + ".ips";
		s.write(txt, "aaaa");
		s.write(c.decoy + ".txt", "aaaa");
		s.write(c.decoy + ".ips", "keep");
		s.write("j.ips", patch);
		s.write("o.bin", "abcd");
		s.write("m.bin", "aZcd");

		auto r = s.orvane({txt, "j.ips"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, banner);
		EXPECT_EQ(s.read(txt), "aZaa");
		EXPECT_EQ(s.read(c.decoy + ".txt"), "aaaa");

		r = s.diff({"o.bin", "m.bin", ips});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(s.read(ips), patch);
		EXPECT_EQ(s.read(c.decoy + ".ips"), "keep");
		r = s.diff({"o.bin", "m.bin", ips}); // now replacing it
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(s.read(ips), patch);

		r = s.shift({"1", ips, c.base + "+1.ips"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(s.read(c.base + "+1.ips"), Patch().literal(2, "Z").end().bytes());
		r = s.show({ips, txt});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find("note: the patch changes nothing in " + txt + ":"),
		          std::string::npos)
		        << r.out;
		EXPECT_EQ(s.read(c.decoy + ".ips"), "keep");

		// Its own patch, and a file that is not there, named as given.
		r = s.orvane({ips, ips});
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.err, std::string(banner) + "Source file " + ips + " and patch file " +
		                         ips + " are the same file\n");
		EXPECT_EQ(s.read(ips), patch);
		r = s.diff({"o.bin", txt, "./" + txt});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "orvane-diff: ./" + txt + " is one of the files to compare\n");
		r = s.show({c.base + ".none"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "orvane-show: " + c.base + ".none: No such file or directory\n");
		EXPECT_EQ(s.read(c.decoy + ".txt"), "aaaa");
	}
}

// Without UTF-8 as their code page (Windows before 10 1903), such a name is
// refused, named with "?" for what the code page lost; one the code page
// holds still works.
TEST(Names, OutsideTheCodePageAreRefused)
{
	if (harness::anyname())
		GTEST_SKIP() << "only for the Windows programs built without their manifest";
	const std::string patch = Patch().literal(1, "Z").end().bytes();
	Scratch s;
	for (const char *name : {"a.txt", "α.txt", "a.ips", "α.ips", "e.txt", "é.txt"})
		s.write(name, "aaaa");
	s.write("j.ips", patch);
	s.write("o.bin", "abcd");
	s.write("m.bin", "aZcd");
	const std::string all = s.names();
	const struct {
		const char *name;
		std::string program;
		std::vector<std::string> args;
		int status;
		std::string err; // up to the system's reason
	} cases[] = {
	        {"orvane's file",
	         "orvane",
	         {"α.txt", "j.ips"},
	         255,
	         std::string(banner) + "Source file ?.txt: "},
	        {"orvane's patch",
	         "orvane",
	         {"a.txt", "日本.ips"},
	         255,
	         std::string(banner) + "Patch file ??.ips: "},
	        {"orvane-diff's patch",
	         "orvane-diff",
	         {"o.bin", "m.bin", "α.ips"},
	         2,
	         "orvane-diff: ?.ips: "},
	        {"orvane-diff's input",
	         "orvane-diff",
	         {"o.bin", "x日本x", "p.ips"},
	         2,
	         "orvane-diff: x??x: "},
	        {"orvane-shift's output",
	         "orvane-shift",
	         {"1", "j.ips", "α.ips"},
	         2,
	         "orvane-shift: ?.ips: "},
	        {"orvane-show's file",
	         "orvane-show",
	         {"j.ips", "α.txt"},
	         2,
	         "orvane-show: ?.txt: "},
	        {"orvane-apply's patch",
	         "orvane-apply",
	         {"a.txt", "α.ips"},
	         2,
	         "orvane-apply: ?.ips: "},
	        {"orvane-apply's output",
	         "orvane-apply",
	         {"-o", "日本.txt", "a.txt", "j.ips"},
	         2,
	         "orvane-apply: ??.txt: "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto r = s.tool(c.program, c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
		EXPECT_GT(r.err.size(), c.err.size() + 1) << "no reason: " << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 255 ? 2 : 1);
		EXPECT_EQ(s.names(), all);
		for (const char *name : {"a.txt", "α.txt", "a.ips", "α.ips"})
			EXPECT_EQ(s.read(name), "aaaa") << name;
	}
	auto r = s.orvane({"é.txt", "j.ips"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(s.read("é.txt"), "aZaa");
	EXPECT_EQ(s.read("e.txt"), "aaaa");
}

TEST(DiffOutput, WhatIsNotARegularFileIsRefused)
{
	if (!harness::posix())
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

// std::filesystem reports Windows' device names as missing files; renaming
// over one then failed with an I/O error.
TEST(DiffOutput, AWindowsDeviceIsNotARegularFile)
{
	if (harness::posix())
		GTEST_SKIP() << "device names are Windows' own";
	for (const char *name : {"NUL", "nul", "CON", "nul.ips", "COM1", "LPT1", "sub\\NUL"}) {
		SCOPED_TRACE(name);
		Scratch s;
		s.write("o.bin", "old");
		s.write("m.bin", "new");
		s.write("p.ips", Patch().end().bytes());
		mkdir(s.path("sub").c_str(), 0700);
		auto r = s.diff({"o.bin", "m.bin", name});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, std::string("orvane-diff: ") + name + " is not a regular file\n");
		r = s.shift({"1", "p.ips", name});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, std::string("orvane-shift: ") + name + " is not a regular file\n");
		r = s.apply({"-o", name, "o.bin", "p.ips"});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, std::string("orvane-apply: ") + name + " is not a regular file\n");
		EXPECT_EQ(s.names(), "m.bin o.bin p.ips sub");
		EXPECT_EQ(Scratch::names(s.path("sub")), "");
	}
}

TEST(DiffOutput, ALinkIsWrittenThrough)
{
	if (!harness::posix())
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

// Each run of a command with the same files makes the same opens in the same
// order: the one that makes its new file with no name (O_TMPFILE) is found in
// a first run, counted among them, so that strace can refuse it in the next as
// a file system without such files does. 0 where there is none.
int unnamedopen(const std::function<void(const Scratch &)> &setup,
                const std::vector<std::string> &command)
{
	Scratch s;
	setup(s);
	std::vector<std::string> args = {"-o", s.path("calls"), "-e", "trace=openat"};
	args.insert(args.end(), command.begin(), command.end());
	if (s.traced(args).status != 0)
		return 0;
	std::istringstream log(s.read("calls"));
	int n = 0;
	for (std::string line; std::getline(log, line);)
		if (line.compare(0, 7, "openat(") == 0) {
			n++;
			if (line.find("O_TMPFILE") != std::string::npos)
				return n;
		}
	return 0;
}

// No other test notices a new file that is merely opened for writing, which
// would truncate a file that someone else made at its name. The file is made
// with no name and linked, which takes no name that exists, to a temporary
// name (for the rename over the old patch), or, where the file system makes
// no file without a name, created exclusively at that name.
TEST(DiffOutput, TheTemporaryFileIsCreatedExclusively)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to see how the file is opened";
	auto setup = [](const Scratch &s) {
		s.write("o.bin", "abc");
		s.write("m.bin", "aXc");
		s.write("p.ips", "old");
	};
	const std::vector<std::string> command = {harness::toolpath("orvane-diff"), "o.bin",
	                                          "m.bin", "p.ips"};
	const int unnamed = unnamedopen(setup, command);
	ASSERT_GT(unnamed, 0) << "no file without a name was made";
	for (bool refused : {false, true}) {
		SCOPED_TRACE(refused ? "refused" : "unnamed");
		Scratch s;
		setup(s);
		std::vector<std::string> args = {"-o", s.path("calls"), "-e",
		                                 "trace=openat,open,creat,linkat"};
		if (refused)
			args.insert(args.end(), {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
			                                       std::to_string(unnamed)});
		args.insert(args.end(), command.begin(), command.end());
		auto r = s.traced(args);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string opened, linked;
		std::istringstream log(s.read("calls"));
		for (std::string line; std::getline(log, line);)
			if (line.find(".orvane-") != std::string::npos ||
			    line.find("O_TMPFILE") != std::string::npos)
				(line.compare(0, 7, "linkat(") == 0 ? linked : opened) +=
				        line + "\n";
		EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), refused ? 2 : 1)
		        << opened;
		EXPECT_NE(opened.find("O_TMPFILE"), std::string::npos) << opened;
		if (refused) {
			EXPECT_NE(opened.find("(INJECTED)"), std::string::npos) << opened;
			EXPECT_NE(opened.find("O_CREAT|O_EXCL"), std::string::npos) << opened;
			EXPECT_EQ(linked, "");
		} else {
			EXPECT_EQ(std::count(linked.begin(), linked.end(), '\n'), 1) << linked;
			EXPECT_NE(linked.find(", AT_SYMLINK_FOLLOW) = 0"), std::string::npos)
			        << linked;
		}
		EXPECT_EQ(s.read("p.ips"), Patch().literal(1, "X").end().bytes());
		EXPECT_EQ(s.names(), "calls m.bin o.bin p.ips");
	}
}

// Where the file system makes no file without a name, the named temporary
// file does all the rest as before: a new output, a replaced one that keeps
// its permissions, and a VCDIFF patch that reads back what it wrote.
TEST(Output, WithoutAnUnnamedFileANamedOneIsUsed)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to refuse the file without a name";
	const std::string src = harness::pattern(5000, 21);
	const vcdiffdraw::patch fromtarget = vcdiffdraw::build(
	        src, {{vcdiffdraw::source, 3000, 1000, {vcdiffdraw::copy(3000, 0)}},
	              {vcdiffdraw::target, 1000, 1200, {vcdiffdraw::copy(1000, 0)}}});
	const struct {
		const char *name;
		bool old;
		std::vector<std::string> args;
		const char *output;
		std::string want;
		mode_t mode; // as umask 027 leaves it, or the old output's
	} cases[] = {
	        {"a new patch",
	         false,
	         {"orvane-diff", "o.bin", "m.bin", "p.ips"},
	         "p.ips",
	         Patch().literal(1, "X").end().bytes(),
	         0640},
	        {"a replaced patch",
	         true,
	         {"orvane-diff", "o.bin", "m.bin", "p.ips"},
	         "p.ips",
	         Patch().literal(1, "X").end().bytes(),
	         0604},
	        {"a VCDIFF patch read back",
	         true,
	         {"orvane-apply", "f.bin", "p.xdelta"},
	         "p.bin",
	         fromtarget.made,
	         0604},
	};
	struct umasked {
		mode_t was = umask(027);
		~umasked() { umask(was); }
	} mask; // until the test ends, however it does
	for (const auto &c : cases)
		for (const char *error : {"EOPNOTSUPP", "EISDIR", "EINVAL"}) {
			SCOPED_TRACE(std::string(c.name) + ", " + error);
			auto setup = [&](const Scratch &s) {
				s.write("o.bin", "abc");
				s.write("m.bin", "aXc");
				s.write("f.bin", src);
				s.write("p.xdelta", fromtarget.bytes);
				if (c.old) {
					s.write(c.output, "old");
					chmod(s.path(c.output).c_str(), 0604);
				}
			};
			std::vector<std::string> command = c.args;
			command[0] = harness::toolpath(command[0]);
			const int unnamed = unnamedopen(setup, command);
			ASSERT_GT(unnamed, 0) << "no file without a name was made";
			Scratch s;
			setup(s);
			s.write(c.output, "");
			const std::string names = s.names();
			if (!c.old)
				std::remove(s.path(c.output).c_str());
			else
				setup(s);
			std::vector<std::string> args = {
			        "-o",
			        "/dev/null",
			        "-e",
			        "trace=openat",
			        "-e",
			        std::string("inject=openat:error=") + error + ":when=" + std::to_string(unnamed)};
			args.insert(args.end(), command.begin(), command.end());
			auto r = s.traced(args);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(s.read(c.output) == c.want) << "the output differs";
			EXPECT_EQ(s.names(), names);
			struct stat st;
			EXPECT_EQ(stat(s.path(c.output).c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, c.mode);
		}
}

// The new file is made as before: a new output with the permissions that
// the umask leaves of 0666.
TEST(Output, ANewOutputTakesTheUmask)
{
	if (!harness::posix())
		GTEST_SKIP() << "permission bits are POSIX";
	for (mode_t mask : {022, 027, 077}) {
		SCOPED_TRACE(mask);
		Scratch s;
		s.write("o.bin", "abc");
		s.write("m.bin", "aXc");
		char prefix[32];
		snprintf(prefix, sizeof prefix, "umask %03o;", static_cast<unsigned>(mask));
		EXPECT_EQ(s.tool("orvane-diff", {"o.bin", "m.bin", "p.ips"}, prefix).status, 0);
		EXPECT_EQ(s.tool("orvane-apply", {"o.bin", "p.ips"}, prefix).status, 0);
		for (const char *name : {"p.ips", "p.bin"}) {
			struct stat st;
			ASSERT_EQ(stat(s.path(name).c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
		}
	}
}

TEST(DiffOutput, ReplacingAPatchKeepsItsPermissions)
{
	if (!harness::posix())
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

// A patch that may be written, in a folder that may not: the new patch cannot
// be made beside the old one, and the message names the folder.
TEST(DiffOutput, AFolderThatCannotBeWrittenIsNamed)
{
	if (!harness::native())
		GTEST_SKIP() << "permission bits are POSIX";
	Scratch s;
	s.write("o.bin", "abc");
	s.write("m.bin", "aXc");
	ASSERT_EQ(mkdir(s.path("ro").c_str(), 0700), 0);
	s.write("ro/p.ips", "old");
	ASSERT_EQ(chmod(s.path("ro").c_str(), 0500), 0);
	// Root writes anywhere, but in a user namespace of its own it is only the
	// folder's owner.
	std::vector<std::string> args = {"o.bin", "m.bin", "ro/p.ips"};
	harness::Result r;
	if (geteuid() != 0) {
		r = s.diff(args);
	} else if (s.run("/usr/bin/unshare", {"-U", "/bin/sh", "-c", "! true 2>/dev/null >ro/x"})
	                   .status == 0) {
		args.insert(args.begin(), {"-U", harness::toolpath("orvane-diff")});
		r = s.run("/usr/bin/unshare", args);
	} else {
		chmod(s.path("ro").c_str(), 0700);
		GTEST_SKIP() << "root, and unshare -U cannot make it another user";
	}
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	          "orvane-diff: cannot write in the folder of ro/p.ips (ro): Permission denied\n");
	EXPECT_EQ(s.read("ro/p.ips"), "old");
	EXPECT_EQ(Scratch::names(s.path("ro")), "p.ips");
	chmod(s.path("ro").c_str(), 0700); // so that the scratch folder can go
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

// SIGKILL, which no handler sees, once the new file exists: on Linux it has
// no name until it is whole and linked into place, so a kill then leaves the
// folder as it was. (strace sends it as the call is entered.)
TEST(Output, AKillLeavesNothingBehind)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to send the signal while the output is written";
	const std::string file = harness::pattern(3 << 20, 6);
	const std::string modified = file.substr(0, 1000) + "changed" + file.substr(1007);
	const struct {
		const char *moment;
		const char *calls;
		bool old;
	} moments[] = {
	        {"at the first write", "write", true},
	        {"at the first write, with no old output", "write", false},
	        {"whole, as it is linked", "linkat", true},
	        {"whole, as it is linked, with no old output", "linkat", false},
	};
	const struct {
		std::vector<std::string> args; // the command, then its operands
		const char *output;
	} commands[] = {
	        {{"orvane-apply", "f.bin", "p.ips"}, "p.bin"},
	        {{"orvane-diff", "f.bin", "m.bin", "d.ips"}, "d.ips"},
	        {{"orvane-shift", "0", "p.ips", "d.ips"}, "d.ips"},
	};
	for (const auto &c : commands)
		for (const auto &m : moments) {
			SCOPED_TRACE(c.args[0] + " " + m.moment);
			Scratch s;
			s.write("f.bin", file);
			s.write("m.bin", modified);
			s.write("p.ips", Patch().literal(1000, "changed").end().bytes());
			if (m.old)
				s.write(c.output, "old");
			const std::string before = s.names();
			std::vector<std::string> args = {"-f",
			                                 "-o",
			                                 "/dev/null",
			                                 "-e",
			                                 std::string("trace=") + m.calls,
			                                 "-e",
			                                 std::string("inject=") + m.calls +
			                                         ":signal=KILL:when=1",
			                                 harness::toolpath(c.args[0])};
			args.insert(args.end(), c.args.begin() + 1, c.args.end());
			auto r = s.traced(args);
			EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
			EXPECT_EQ(s.names(), before);
			if (m.old) {
				EXPECT_TRUE(s.read(c.output) == "old");
			}
		}
}

// A descriptor closed by the caller must never become a file the run writes:
// the messages meant for it would go into that file.
TEST(ClosedStreams, NoMessageGoesIntoTheTarget)
{
	if (!harness::native())
		GTEST_SKIP() << "descriptors are closed with a POSIX shell";
	const std::string before = "Hello, world! This is the target file.\n";
	const struct {
		const char *name;
		std::string patch;
		int status;
		std::string after;
	} patches[] = {
	        {"not a patch", "NOT A PATCH", 255, before},
	        {"truncated", Patch().literal(0, "Howdy").offset(7).bytes(), 255,
	         "Howdy" + before.substr(5)},
	        {"refused", Patch().literal(0, "Howdy").literal(9, std::string(50001, 'x')).bytes(),
	         1, "Howdy" + before.substr(5)},
	        {"applied", Patch().literal(0, "Howdy").end().bytes(), 0,
	         "Howdy" + before.substr(5)},
	};
	for (const char *closing :
	     {"exec 0<&-;", "exec 1>&-;", "exec 2>&-;", "exec 0<&- 1>&- 2>&-;"})
		for (const auto &p : patches) {
			SCOPED_TRACE(std::string(closing) + " " + p.name);
			Scratch s;
			s.write("t", before);
			s.write("p.ips", p.patch);
			auto r = s.run(harness::toolpath("orvane"), {"t", "p.ips"}, closing);
			EXPECT_EQ(r.status, p.status);
			EXPECT_EQ(s.read("t"), p.after);
		}
}

TEST(ClosedStreams, TheCompanionsWriteOnlyTheirOutput)
{
	if (!harness::native())
		GTEST_SKIP() << "descriptors are closed with a POSIX shell";
	const std::string patch = Patch().literal(600, "Howdy").end().bytes();
	for (const char *closing :
	     {"exec 0<&-;", "exec 1>&-;", "exec 2>&-;", "exec 0<&- 1>&- 2>&-;"}) {
		SCOPED_TRACE(closing);
		Scratch s;
		s.write("o.bin", harness::pattern(1000, 1));
		s.write("m.bin", std::string(s.read("o.bin")).replace(600, 5, "Howdy"));
		s.write("p.ips", patch);
		auto r = s.run(harness::toolpath("orvane-diff"), {"o.bin", "m.bin", "d.ips"},
		               closing);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(s.read("d.ips"), patch);
		r = s.run(harness::toolpath("orvane-shift"), {"-512", "p.ips", "s.ips"}, closing);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(s.read("s.ips"), Patch().literal(88, "Howdy").end().bytes());
		r = s.run(harness::toolpath("orvane-shift"), {"--", "-700", "s.ips", "s.ips"},
		          closing);
		EXPECT_EQ(r.status, 2);
		r = s.run(harness::toolpath("orvane-show"), {"p.ips", "o.bin"}, closing);
		EXPECT_EQ(r.status, 0); // a closed standard output is the null device
		r = s.run(harness::toolpath("orvane-apply"), {"o.bin", "p.ips"}, closing);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(s.read("p.bin"), s.read("m.bin"));
		EXPECT_EQ(s.names(), "d.ips m.bin o.bin p.bin p.ips s.ips");
		EXPECT_EQ(s.read("o.bin"), harness::pattern(1000, 1));
		EXPECT_EQ(s.read("p.ips"), patch);
	}
}

// strace sends the signal as the rename returns: the new patch is in place,
// so the run must say so.
TEST(DiffOutput, ASignalAtTheRenameStillEndsInSuccess)
{
	if (!harness::cantrace())
		GTEST_SKIP() << "needs strace to send the signal at the rename";
	const std::string modified = harness::pattern(2000, 5);
	const std::string want = Patch().literal(0, modified).end().bytes();
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		for (const char *command : {"orvane-diff", "orvane-shift"}) {
			SCOPED_TRACE(std::string(command) + " " + std::to_string(sig));
			Scratch s;
			s.write("o.bin", "");
			s.write("m.bin", modified);
			s.write("in.ips", want);
			s.write("p.ips", "old");
			std::vector<std::string> args = {
			        "-f",
			        "-o",
			        "/dev/null",
			        "-e",
			        "trace=rename,renameat,renameat2",
			        "-e",
			        "inject=rename,renameat,renameat2:signal=" + std::to_string(sig),
			        harness::toolpath(command)};
			if (std::string(command) == "orvane-diff")
				args.insert(args.end(), {"o.bin", "m.bin", "p.ips"});
			else
				args.insert(args.end(), {"0", "in.ips", "p.ips"});
			auto r = s.traced(args);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(s.read("p.ips"), want);
			EXPECT_EQ(s.names(), "in.ips m.bin o.bin p.ips");
		}
}

TEST(DiffInput, ShorterIsDecidedFromTheBytesRead)
{
	if (!harness::posix())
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

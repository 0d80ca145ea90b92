// Helpers for tests that run the built orvane in a scratch folder.
#ifndef ORVANE_TESTS_HARNESS_H
#define ORVANE_TESTS_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ips.h"
#include "orvane.h"

namespace harness {

using Patch = ips::Patch;

struct Result {
	int status = -1; // exit status as the shell sees it, 128+N for signal N
	std::string out;
	std::string err;
};

// A temporary folder, removed with everything in it when the object goes.
class Scratch {
      public:
	Scratch();
	~Scratch();
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	std::string path(const std::string &name) const;
	void write(const std::string &name, const std::string &bytes) const;
	std::string read(const std::string &name) const;
	bool exists(const std::string &name) const;
	// Everything in the folder, sorted, separated by blanks.
	std::string names() const { return names(dir_); }
	static std::string names(const std::string &dir);

	// Runs a program with the scratch folder as its working folder.
	Result run(const std::string &program, const std::vector<std::string> &args,
	           const std::string &shellprefix = "") const;
	// Runs one of the built programs ("orvane", "orvane-diff", ...), through
	// the runner where one is set.
	Result tool(const std::string &name, const std::vector<std::string> &args,
	            const std::string &shellprefix = "") const;
	Result orvane(const std::vector<std::string> &args) const { return tool("orvane", args); }
	Result diff(const std::vector<std::string> &args) const
	{
		return tool("orvane-diff", args);
	}
	Result show(const std::vector<std::string> &args) const
	{
		return tool("orvane-show", args);
	}
	Result shift(const std::vector<std::string> &args) const
	{
		return tool("orvane-shift", args);
	}
	Result apply(const std::vector<std::string> &args) const
	{
		return tool("orvane-apply", args);
	}
	// Runs strace with these arguments.
	Result traced(const std::vector<std::string> &args) const;

      private:
	std::string dir_;
};

// The built programs are the ones this test binary was built with, unless
// ORVANE_BINDIR names a folder of others (ORVANE_SUFFIX, such as ".exe", ends
// their names) and ORVANE_RUNNER a program that runs them (such as wine),
// with its arguments, separated by blanks. A cross build's own programs run
// under its emulator (CMAKE_CROSSCOMPILING_EMULATOR, such as qemu-s390x).
std::string toolpath(const std::string &name);
// The programs run natively, so strace and valgrind apply to them.
bool native();
// The programs are POSIX ones: native, or run by a runner other than Windows'
// (ORVANE_SUFFIX is not ".exe"), such as qemu-user. POSIX-only checks of what
// they do (/dev/full, FIFOs, links, file-size limits) apply to them.
bool posix();
bool cantrace(); // strace is installed and the programs run natively
// The programs take any name: natively, and on Windows with their manifest.
// ORVANE_NO_MANIFEST=1 says the Windows programs were built without it
// (-DORVANE_MANIFEST=OFF) and so run in the system's code page, which under
// wine is 1252 unless the locale says otherwise.
bool anyname();
// The programs read LZMA sections, as this test binary was built to expect
// (with liblzma, ORVANE_LZMA), unless ORVANE_NO_LZMA=1 says the programs
// under test were built without it.
bool lzma();
std::string repeat(char byte, size_t count);
// The last line of a companion's --help: where its manual is, on the system
// the programs were built for.
std::string manualline(const std::string &command);
std::string pattern(size_t count, uint32_t seed); // distinct, reproducible bytes
// Both files to a creator, block by block as orvane-diff reads them; what
// the last orvane_ips_create_took returned.
int feedblocks(orvane_creator *c, const std::string &original, const std::string &modified);

extern const char *const banner;

} // namespace harness

#endif

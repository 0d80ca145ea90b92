#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "common.h"
#include "system.h"

namespace fs = std::filesystem;

static const char *outputname; /* as the user gave it, for messages */
static fs::path target;        /* the file replaced: outputname, links followed */
static std::string tempdir, tempfile;
static FILE *output;
static FILE *readback; /* the new file, opened again to read what was written */
static volatile std::sig_atomic_t armed;

/*
 * The new file has a short name beside the file it replaces, so its name
 * never nears the limit on a name's length, and it is created exclusively,
 * so it can never take a file that exists: by fopen's "x". The C library
 * of Windows programs built with MinGW (msvcrt) ignores "x" and truncates,
 * so there the new file is made in a folder of its own instead, whose
 * creation is exclusive everywhere.
 */
#ifdef _WIN32
static const bool infolder = true;
#else
static const bool infolder = false;
#endif

/* The old patch may be writable where its folder is not: the message then
 * names the folder, where the new one could not be made. */
[[noreturn]] static void tempfailed(const fs::path &dir, std::error_code ec)
{
	if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
	    ec == std::errc::read_only_file_system)
		fail(statuserror, "cannot write in the folder of %s (%s): %s", outputname,
		     nameof(dir).c_str(), ec.message().c_str());
	outputfailed(ec.message());
}

/* False when the name is taken. Armed only once the file or folder is ours,
 * so that an interrupt never removes someone else's. */
static bool maketemp(const fs::path &dir, unsigned long tag)
{
	char name[32];
	snprintf(name, sizeof name, ".orvane-%08lx", tag);
	if (!infolder) {
		tempfile = nameof(dir / name);
		output = fopen(tempfile.c_str(), "wbx");
		if (output == nullptr && errno != EEXIST)
			tempfailed(dir, std::error_code(errno, std::generic_category()));
		armed = output != nullptr;
		return armed;
	}
	tempdir = nameof(dir / name);
	tempfile = nameof(dir / name / "new");
	std::error_code ec;
	if (!fs::create_directory(dir / name, ec)) {
		if (ec && ec != std::errc::file_exists)
			tempfailed(dir, ec);
		return false;
	}
	armed = 1;
	output = fopen(tempfile.c_str(), "wb");
	if (output == nullptr)
		outputfailed(strerror(errno));
	return true;
}

/* Only removes files and re-raises, which POSIX lets a handler do (remove is
 * unlink, then rmdir); on Windows a handler runs on a thread of its own. */
extern "C" void onsignal(int sig)
{
	if (armed) {
		remove(tempfile.c_str());
		if (infolder)
			remove(tempdir.c_str());
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

/* From the rename on, the run ends either with the new file in place and 0,
 * or with the old one and a failure: an interrupt then could make it both. */
static void holdsignals()
{
	signal(SIGINT, SIG_IGN);
	signal(SIGTERM, SIG_IGN);
#ifdef SIGHUP
	signal(SIGHUP, SIG_IGN);
#endif
}

/* Whatever ends the run before the rename (a failure, most often) leaves the
 * old file as it was, and nothing beside it. */
static void dropoutput()
{
	if (readback != nullptr)
		fclose(readback);
	readback = nullptr;
	if (output != nullptr)
		fclose(output);
	output = nullptr;
	if (armed) {
		std::error_code ec;
		fs::remove(pathof(tempfile.c_str()), ec);
		if (infolder)
			fs::remove(pathof(tempdir.c_str()), ec);
	}
	armed = 0;
}

void checkoutput(const char *name)
{
	outputname = name;
	atexit(dropoutput);
	target = pathof(name);
	for (int links = 0;; links++) {
		std::error_code ec;
		fs::file_status st = isdevice(target) ? fs::file_status(fs::file_type::character)
		                                      : fs::symlink_status(target, ec);
		if (st.type() == fs::file_type::not_found)
			break;
		if (ec)
			filefailed(name, ec.message());
		if (st.type() == fs::file_type::regular)
			break;
		if (st.type() != fs::file_type::symlink) {
			fail(statuserror, "%s is not a regular file", name);
		}
		if (links == 40)
			filefailed(name,
			           std::make_error_code(std::errc::too_many_symbolic_link_levels)
			                   .message());
		fs::path to = fs::read_symlink(target, ec);
		if (ec)
			filefailed(name, ec.message());
		target = to.is_absolute() ? to : target.parent_path() / to;
	}
	signal(SIGINT, onsignal);
	signal(SIGTERM, onsignal);
#ifdef SIGHUP
	signal(SIGHUP, onsignal);
#endif
#ifdef SIGXFSZ
	/* A write past a file-size limit then fails and is reported. */
	signal(SIGXFSZ, SIG_IGN);
#endif
}

bool isoutput(const char *path)
{
	std::error_code ec;
	return strcmp(path, outputname) == 0 || fs::equivalent(pathof(path), target, ec);
}

FILE *openoutput()
{
	fs::path dir = target.parent_path();
	if (dir.empty())
		dir = ".";
	std::random_device seed;
	unsigned long tag = seed() & 0xFFFFFFFFul;
	for (int tries = 0; !maketemp(dir, tag); tries++) {
		if (tries == 100)
			outputfailed(std::make_error_code(std::errc::file_exists).message());
		tag = (tag * 2654435761ul + 1) & 0xFFFFFFFFul;
	}
	return output;
}

/* An empty VCDIFF window comes with no bytes at all. */
void putoutput(const void *bytes, size_t n)
{
	if (n > 0 && fwrite(bytes, 1, n, output) != n)
		outputfailed(strerror(errno));
}

/* Through a stream of its own, so the output's stays where it writes. */
void readoutput(uint64_t at, void *bytes, size_t n)
{
	if (fflush(output) != 0)
		outputfailed(strerror(errno));
	if (readback == nullptr && (readback = fopen(tempfile.c_str(), "rb")) == nullptr)
		outputfailed(strerror(errno));
	if (!seekto(readback, at))
		outputfailed(strerror(errno));
	if (fread(bytes, 1, n, readback) != n)
		outputfailed(ferror(readback) ? strerror(errno)
		                              : "it changed while it was written");
}

/* The new file takes the permissions of the one it replaces; Windows renames
 * no file that is open. */
void closeoutput()
{
	if (readback != nullptr)
		fclose(readback);
	readback = nullptr;
	FILE *f = output;
	output = nullptr;
	if (fclose(f) != 0)
		outputfailed(strerror(errno));
	std::error_code ec;
	fs::file_status old = fs::status(target, ec);
	if (!ec && fs::is_regular_file(old)) {
		fs::permissions(pathof(tempfile.c_str()), old.permissions(), ec);
		if (ec)
			outputfailed(ec.message());
	}
	holdsignals();
	fs::rename(pathof(tempfile.c_str()), target, ec);
	if (ec)
		outputfailed(ec.message());
	if (infolder)
		fs::remove(pathof(tempdir.c_str()), ec);
	armed = 0;
}

void outputfailed(const std::string &reason)
{
	filefailed(outputname, reason);
}

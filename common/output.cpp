#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "common.h"
#include "system.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef O_TMPFILE
#define ORVANE_UNNAMED
#endif
#endif

namespace fs = std::filesystem;

static const char *outputname; /* as the user gave it, for messages */
static fs::path target;        /* the file replaced: outputname, links followed */
static std::string tempdir, tempfile;
static FILE *output;
static FILE *readback; /* the new file, opened again to read what was written */
static volatile std::sig_atomic_t armed;
#ifdef ORVANE_UNNAMED
static int unnamed = -1;     /* the new file while it has no name */
static char unnamedlink[32]; /* its name in /proc, through which it is linked */
#endif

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

static std::string tempname(unsigned long tag)
{
	char name[32];
	snprintf(name, sizeof name, ".orvane-%08lx", tag);
	return name;
}

static unsigned long nexttag(unsigned long tag)
{
	return (tag * 2654435761ul + 1) & 0xFFFFFFFFul;
}

/* False when the name is taken. Armed only once the file or folder is ours,
 * so that an interrupt never removes someone else's. */
static bool maketemp(const fs::path &dir, unsigned long tag)
{
	const std::string name = tempname(tag);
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

#ifdef ORVANE_UNNAMED
/*
 * On Linux the new file is made with no name (O_TMPFILE) in the folder of
 * the file it replaces, and linked in only when whole, so that a run killed
 * before then, by SIGKILL too, which no handler sees, leaves nothing. It is
 * linked through its name in /proc, which any user may do (linkat's
 * AT_EMPTY_PATH needs a privilege before Linux 6.10), so that name is checked
 * before anything is written. Where the file system makes no such file
 * (EOPNOTSUPP; EISDIR from kernels older than the flag, which open the folder
 * instead), where /proc is not mounted, or on any other failure, the named
 * file is made instead, which reports a failure of its own. The stream writes
 * through a copy of the descriptor, so that its close is checked, as the
 * named file's is, before the file is named.
 */
static bool makeunnamed(const fs::path &dir)
{
	int fd = open(nameof(dir).c_str(), O_TMPFILE | O_RDWR, 0666);
	if (fd < 0)
		return false;
	snprintf(unnamedlink, sizeof unnamedlink, "/proc/self/fd/%d", fd);
	struct stat made, linked;
	int copy = -1;
	if (fstat(fd, &made) == 0 && stat(unnamedlink, &linked) == 0 &&
	    made.st_dev == linked.st_dev && made.st_ino == linked.st_ino && (copy = dup(fd)) >= 0 &&
	    (output = fdopen(copy, "wb")) != nullptr) {
		unnamed = fd;
		return true;
	}
	if (copy >= 0)
		close(copy);
	close(fd);
	return false;
}

/* Through pread, which leaves the offset that the stream's descriptor shares
 * with this one where the stream writes. */
static void readunnamed(uint64_t at, void *bytes, size_t n)
{
	char *to = static_cast<char *>(bytes);
	while (n > 0) {
		ssize_t got = pread(unnamed, to, n, static_cast<off_t>(at));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			outputfailed(strerror(errno));
		if (got == 0)
			outputfailed("it changed while it was written");
		to += got;
		at += static_cast<uint64_t>(got);
		n -= static_cast<size_t>(got);
	}
}

/*
 * A new output is linked in at its own name, which no kill can leave half
 * done. linkat takes no name that exists, and renameat2 moves only names,
 * which this file has none of: an existing output is replaced by linking the
 * file to a temporary name and renaming that over it, as elsewhere. Only a
 * SIGKILL between those two calls, which follow each other at once, leaves
 * the whole new file under the temporary name.
 */
static void nameunnamed(const fs::file_status &old, bool replaces)
{
	if (replaces &&
	    fchmod(unnamed, static_cast<mode_t>(old.permissions() & fs::perms::mask)) != 0)
		outputfailed(strerror(errno));
	holdsignals();
	const std::string to = nameof(target);
	if (!replaces &&
	    linkat(AT_FDCWD, unnamedlink, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
		close(unnamed);
		unnamed = -1;
		return;
	}
	if (!replaces && errno != EEXIST)
		outputfailed(strerror(errno));
	fs::path dir = target.parent_path();
	if (dir.empty())
		dir = ".";
	std::random_device seed;
	unsigned long tag = seed() & 0xFFFFFFFFul;
	for (int tries = 0;; tries++) {
		tempfile = nameof(dir / tempname(tag));
		if (linkat(AT_FDCWD, unnamedlink, AT_FDCWD, tempfile.c_str(), AT_SYMLINK_FOLLOW) ==
		    0)
			break;
		if (errno != EEXIST)
			outputfailed(strerror(errno));
		if (tries == 100)
			outputfailed(std::make_error_code(std::errc::file_exists).message());
		tag = nexttag(tag);
	}
	armed = 1;
	if (rename(tempfile.c_str(), to.c_str()) != 0)
		outputfailed(strerror(errno));
	armed = 0;
	close(unnamed);
	unnamed = -1;
}
#endif

/* Only removes files, which POSIX lets a handler do (remove is unlink, then
 * rmdir); on Windows a handler runs on a thread of its own. */
void removeoutput()
{
	if (armed) {
		remove(tempfile.c_str());
		if (infolder)
			remove(tempdir.c_str());
	}
}

extern "C" void onsignal(int sig)
{
	removeoutput();
	signal(sig, SIG_DFL);
	raise(sig);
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
#ifdef ORVANE_UNNAMED
	if (unnamed >= 0)
		close(unnamed);
	unnamed = -1;
#endif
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
#ifdef ORVANE_UNNAMED
	if (makeunnamed(dir))
		return output;
#endif
	std::random_device seed;
	unsigned long tag = seed() & 0xFFFFFFFFul;
	for (int tries = 0; !maketemp(dir, tag); tries++) {
		if (tries == 100)
			outputfailed(std::make_error_code(std::errc::file_exists).message());
		tag = nexttag(tag);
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
#ifdef ORVANE_UNNAMED
	if (unnamed >= 0) {
		readunnamed(at, bytes, n);
		return;
	}
#endif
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
#ifdef ORVANE_UNNAMED
	if (unnamed >= 0) {
		nameunnamed(old, !ec && fs::is_regular_file(old));
		return;
	}
#endif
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

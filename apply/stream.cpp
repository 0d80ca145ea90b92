/* Each patch is applied through the library's streaming calls, so that no
 * file is held whole for it. The first patch reads the file at the offsets
 * it needs (a file that cannot be read so, such as a pipe, is read whole
 * into memory first); the last writes the output, in order, and reads back
 * what it wrote from there. A patch in between makes its result in memory
 * while it is within the budget, and past it in a file beside the output
 * that has no name (or loses it at once), so that nothing is left behind
 * however the run ends; the next patch reads it as the first reads the
 * file. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "../common/progress.h"
#include "../common/system.h"
#include "orvane-apply.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

orvane_io stepio;
uint64_t firstsize, wholesize;

namespace fs = std::filesystem;

namespace {

/* A result before the last: in memory, or past the budget in spill. */
struct kept {
	unsigned char *bytes = nullptr;
	size_t capacity = 0;
	FILE *spill = nullptr;
	uint64_t size = 0;
	bool reading = false; /* spill was last moved to read back */
};

bool streamed;          /* the file is read at offsets, through source */
uint32_t wholecrcknown; /* with --drop-header, the file's CRC32 whole, when */
bool haswholecrc;       /* it was taken as it was read */
kept made, given;       /* the step's result, and the one before, its source */
sourcefile spillsource; /* given's spill, read at offsets */
bool laststep;          /* the step writes the output */
bool writing;           /* the step has handed out its first bytes */
std::function<void()> firstwrite;
const unsigned char none = 0;

uint64_t budget()
{
	/* For the tests, which spill small results. */
	if (const char *set = getenv("ORVANE_APPLY_BUDGET"))
		return strtoull(set, nullptr, 10);
	return uint64_t(256) << 20;
}

const std::string &spillname()
{
	static std::string name;
	name = "the temporary file beside " + outputname;
	return name;
}

[[noreturn]] void spillfailed()
{
	fail(statuserror, "%s: %s (writing the result of %s beside it)", outputname.c_str(),
	     strerror(errno), patchnames[current]);
}

/* A file beside the output for a result past the budget: on Linux one with
 * no name; elsewhere one whose name is removed as soon as it is made (on
 * Windows, once it is closed, however the run ends), signals held between
 * the two. */
FILE *makespill()
{
	fs::path dir = pathof(outputname.c_str()).parent_path();
	if (dir.empty())
		dir = ".";
	int fd = -1;
#ifdef O_TMPFILE
	fd = open(nameof(dir).c_str(), O_TMPFILE | O_RDWR, 0600);
#endif
	std::random_device seed;
	unsigned long tag = seed() & 0xFFFFFFFFul;
	for (int tries = 0; fd < 0; tries++) {
		char name[32];
		snprintf(name, sizeof name, ".orvane-%08lx", tag);
		std::string path = nameof(dir / name);
#ifdef _WIN32
		fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
		           _S_IREAD | _S_IWRITE);
#else
		sigset_t held, was;
		sigemptyset(&held);
		sigaddset(&held, SIGINT);
		sigaddset(&held, SIGTERM);
		sigaddset(&held, SIGHUP);
		sigprocmask(SIG_BLOCK, &held, &was);
		fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
		int saved = errno;
		if (fd >= 0 && unlink(path.c_str()) != 0) {
			saved = errno;
			close(fd);
			fd = -1;
		}
		sigprocmask(SIG_SETMASK, &was, nullptr);
		errno = saved;
#endif
		if (fd < 0 && (errno != EEXIST || tries == 100))
			spillfailed();
		tag = tag * 2654435761ul + 1;
	}
#ifdef _WIN32
	FILE *f = _fdopen(fd, "w+b");
#else
	FILE *f = fdopen(fd, "w+b");
#endif
	if (f == nullptr)
		spillfailed();
	return f;
}

void keep(const unsigned char *bytes, size_t n)
{
	if (n == 0)
		return;
	if (made.spill == nullptr && made.size + n <= budget()) {
		if (made.size + n > made.capacity) {
			uint64_t room =
			        std::max<uint64_t>(made.size + n, uint64_t(made.capacity) * 2);
			room = std::min<uint64_t>(std::max<uint64_t>(room, 1 << 16), budget());
			memfile m = {made.bytes, size_t(made.size), made.capacity};
			if (!holdmore(m, room))
				fail(statuserror, "%s: %s", patchnames[current], strerror(ENOMEM));
			made.bytes = m.bytes;
			made.capacity = m.capacity;
		}
		std::memcpy(made.bytes + made.size, bytes, n);
		made.size += n;
		return;
	}
	if (made.spill == nullptr) {
		made.spill = makespill();
		if (made.size > 0 &&
		    fwrite(made.bytes, 1, size_t(made.size), made.spill) != made.size)
			spillfailed();
		std::free(made.bytes);
		made.bytes = nullptr;
		made.capacity = 0;
	}
	if (made.reading && !seekto(made.spill, made.size))
		spillfailed();
	made.reading = false;
	if (fwrite(bytes, 1, n, made.spill) != n)
		spillfailed();
	made.size += n;
}

void readkept(uint64_t at, unsigned char *buf, size_t n)
{
	if (n == 0)
		return;
	if (made.spill == nullptr) {
		std::memcpy(buf, made.bytes + at, n);
		return;
	}
	if (fflush(made.spill) != 0 || !seekto(made.spill, at))
		spillfailed();
	made.reading = true;
	if (fread(buf, 1, n, made.spill) != n) {
		if (!ferror(made.spill))
			errno = EIO;
		spillfailed();
	}
}

int writeresult(void *, const unsigned char *bytes, size_t n)
{
	if (!writing) {
		writing = true;
		if (firstwrite)
			firstwrite();
	}
	if (laststep)
		putoutput(bytes, n);
	else
		keep(bytes, n);
	progressadd(n);
	return 0;
}

int readresult(void *, uint64_t at, unsigned char *buf, size_t n)
{
	if (laststep)
		readoutput(at, buf, n);
	else
		readkept(at, buf, n);
	return 0;
}

/* The file's pass before anything is written counts toward the bar. */
int readinput(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	if (!writing)
		progressadd(n);
	return readsource(user, at, buf, n);
}

void release(kept &k)
{
	std::free(k.bytes);
	if (k.spill != nullptr)
		fclose(k.spill);
	k = kept();
}

/* The CRC32 of f from skip on, read again. */
uint32_t crcfrom(uint64_t skip)
{
	std::vector<unsigned char> buf(1 << 20);
	if (!seekto(source.f, skip))
		errnofailed(filename);
	source.at = UINT64_MAX;
	uint32_t crc = 0;
	for (;;) {
		size_t got = fread(buf.data(), 1, buf.size(), source.f);
		crc = orvane_crc32(crc, buf.data(), got);
		if (got < buf.size())
			break;
	}
	if (ferror(source.f))
		errnofailed(filename);
	return crc;
}

} // namespace

void startsteps(FILE *f)
{
	uint64_t skip = dropheader ? 512 : 0;
	streamed = opensource(source, f, filename, skip);
	if (streamed) {
		if (dropheader && source.size < 512)
			nodropheader(source.size);
		firstsize = source.size - skip;
		wholesize = source.size;
		return;
	}
	file = loadfile(f, filename);
	if (dropheader) {
		if (file.size < 512)
			nodropheader(file.size);
		wholesize = file.size;
		wholecrcknown = orvane_crc32(0, file.bytes, file.size);
		haswholecrc = true;
		file.size -= 512;
		std::memmove(file.bytes, file.bytes + 512, file.size);
	}
	firstsize = file.size;
}

uint32_t firstcrc()
{
	static bool known;
	static uint32_t crc;
	if (!known)
		crc = streamed ? crcfrom(dropheader ? 512 : 0)
		               : orvane_crc32(0, file.bytes, file.size);
	known = true;
	return crc;
}

uint32_t wholecrc()
{
	if (!haswholecrc)
		wholecrcknown = crcfrom(0);
	haswholecrc = true;
	return wholecrcknown;
}

void beginstep()
{
	stepio = orvane_io();
	if (current == 0 && streamed) {
		sourceio(stepio, source);
		stepio.readsource = readinput;
	} else if (current == 0) {
		stepio.source = file.bytes != nullptr ? file.bytes : &none;
		stepio.sourcesize = file.size;
	} else if (given.spill != nullptr) {
		sourceio(stepio, spillsource);
		stepio.readsource = readinput;
	} else {
		stepio.source = given.bytes != nullptr ? given.bytes : &none;
		stepio.sourcesize = given.size;
	}
	stepio.write = writeresult;
	stepio.readtarget = readresult;
	laststep = current + 1 == patchnames.size();
	writing = false;
	firstwrite = nullptr;
	made = kept();
	if (laststep)
		setvbuf(openoutput(), nullptr, _IONBF, 0);
}

void expect(uint64_t resultsize, uint64_t passsize, std::function<void()> onfirstwrite)
{
	firstwrite = std::move(onfirstwrite);
	progressbegin(patchnames[current], resultsize + passsize);
}

void endstep()
{
	progressend();
	if (laststep) {
		closeoutput();
		return;
	}
	if (current == 0 && !streamed) {
		/* Its CRC32 is kept for a later patch's refusal; it is read no more. */
		firstcrc();
		std::free(file.bytes);
		file = memfile();
	}
	release(given); /* its spill is spillsource's stream */
	spillsource = sourcefile();
	given = made;
	made = kept();
	if (given.spill == nullptr)
		return;
	/* Read through a stream of its own, at offsets, as the file is. */
	if (fflush(given.spill) != 0)
		spillfailed();
#ifdef _WIN32
	int fd = _dup(_fileno(given.spill));
	FILE *f = fd < 0 ? nullptr : _fdopen(fd, "rb");
#else
	int fd = dup(fileno(given.spill));
	FILE *f = fd < 0 ? nullptr : fdopen(fd, "rb");
#endif
	if (f == nullptr)
		spillfailed();
	fclose(given.spill);
	given.spill = f;
	if (!seekto(f, 0))
		spillfailed();
	if (!opensource(spillsource, f, spillname().c_str(), 0)) {
		/* Empty, as the system says: read as memory of no bytes. */
		fclose(f);
		given = kept();
	}
}

bool fits(uint64_t size)
{
	if (!laststep && size <= budget())
		return true;
	fs::path dir = pathof(outputname.c_str()).parent_path();
	std::error_code ec;
	fs::space_info space = fs::space(dir.empty() ? fs::path(".") : dir, ec);
	return ec || size <= space.available;
}

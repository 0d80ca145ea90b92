#include "system.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#ifdef _WIN32
#include <cerrno>
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
static UINT consolecp;

static void restoreconsole()
{
	SetConsoleOutputCP(consolecp);
}

/* The program's manifest asks for UTF-8 as the code page, which Windows
 * honours from Windows 10 1903 on. Before that, or in a code page other than
 * UTF-8, a character outside it reaches main as a "best fit" (α as a), which
 * can name another file; in UTF-8, only a lone surrogate is lost. The console
 * shows what is written in its own code page, which is set to the process's
 * while the program runs. */
int unrepresented(int argc, char *argv[])
{
	UINT cp = GetACP();
	consolecp = GetConsoleOutputCP();
	if (consolecp != 0 && consolecp != cp && SetConsoleOutputCP(cp))
		atexit(restoreconsole);
	int n = 0;
	wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
	if (wide == nullptr)
		return 0;
	int bad = 0;
	for (int i = 1; i < n && i < argc && bad == 0; i++) {
		BOOL lost = FALSE;
		int size = cp == CP_UTF8 ? WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, wide[i],
		                                               -1, nullptr, 0, nullptr, nullptr)
		                         : WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide[i],
		                                               -1, nullptr, 0, nullptr, &lost);
		if (size == 0 || lost)
			bad = i;
	}
	/* Messages name it with "?" for each character lost, not by the name it
	 * was mapped to. Each character is converted back to see whether it was
	 * kept: wine maps some (α) even when asked not to, and says nothing. */
	static std::string named;
	for (const wchar_t *w = bad != 0 ? wide[bad] : L""; *w != L'\0';) {
		int units = IS_HIGH_SURROGATE(*w) && IS_LOW_SURROGATE(w[1]) ? 2 : 1;
		char bytes[8];
		wchar_t back[2];
		int size = WideCharToMultiByte(cp, cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, w,
		                               units, bytes, sizeof bytes, nullptr, nullptr);
		bool kept = size > 0 && MultiByteToWideChar(cp, 0, bytes, size, back, 2) == units &&
		            back[0] == w[0] && (units == 1 || back[1] == w[1]);
		named.append(kept ? std::string(bytes, static_cast<size_t>(size)) : "?");
		w += units;
	}
	if (bad != 0)
		argv[bad] = &named[0];
	LocalFree(wide);
	return bad;
}

/* libstdc++ takes a narrow name byte by byte, not in the code page. */
fs::path pathof(const char *name)
{
	int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
	if (n <= 0)
		return fs::path(name);
	std::wstring w(static_cast<size_t>(n), L'\0');
	MultiByteToWideChar(CP_ACP, 0, name, -1, &w[0], n);
	w.resize(static_cast<size_t>(n - 1));
	return fs::path(w);
}

std::string nameof(const fs::path &path)
{
	const wchar_t *w = path.c_str();
	int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
	if (n <= 0)
		return path.string();
	std::string s(static_cast<size_t>(n), '\0');
	WideCharToMultiByte(CP_ACP, 0, w, -1, &s[0], n, nullptr, nullptr);
	s.resize(static_cast<size_t>(n - 1));
	return s;
}

/* The system's own rule decides what a name means: a device's full name is
 * \\.\ and the device (NUL, CON, COM1; on some versions also nul.ips), and a
 * file that opens is a device unless it is on a disk. */
bool isdevice(const fs::path &path)
{
	std::wstring full(MAX_PATH, L'\0');
	DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, &full[0], nullptr);
	if (n >= MAX_PATH) {
		full.resize(n);
		n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
	}
	bool devicename = n >= 4 && full.compare(0, 4, L"\\\\.\\") == 0;
	HANDLE h =
	        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return devicename;
	bool device = GetFileType(h) != FILE_TYPE_DISK;
	CloseHandle(h);
	return device;
}

/* The C library reports a write to a pipe with no reader as EPIPE or EINVAL. */
bool outputpipeclosed()
{
	return (errno == EPIPE || errno == EINVAL) &&
	       GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}

/* The C library does not hand out descriptors 0 to 2 to files. */
void openstdstreams(int) {}
#else
int unrepresented(int, char *[])
{
	return 0;
}

void openstdstreams(int status)
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) == -1 &&
		    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
			exit(status);
}

fs::path pathof(const char *name)
{
	return fs::path(name);
}

std::string nameof(const fs::path &path)
{
	return path.string();
}

bool isdevice(const fs::path &)
{
	return false;
}

/* SIGPIPE ends the program first, unless it is ignored: then the failure is
 * reported like any other. */
bool outputpipeclosed()
{
	return false;
}
#endif

#ifdef _WIN32
bool seekto(FILE *f, uint64_t at)
{
	return at <= uint64_t(INT64_MAX) && _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
}

bool seeksize(FILE *f, uint64_t *size)
{
	__int64 was = _ftelli64(f);
	if (was < 0 || _fseeki64(f, 0, SEEK_END) != 0)
		return false;
	__int64 end = _ftelli64(f);
	if (_fseeki64(f, was, SEEK_SET) != 0 || end < 0)
		return false;
	*size = static_cast<uint64_t>(end);
	return true;
}
#else
bool seekto(FILE *f, uint64_t at)
{
	return at <= uint64_t(std::numeric_limits<off_t>::max()) &&
	       fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

bool seeksize(FILE *f, uint64_t *size)
{
	off_t was = ftello(f);
	if (was < 0 || fseeko(f, 0, SEEK_END) != 0)
		return false;
	off_t end = ftello(f);
	if (fseeko(f, was, SEEK_SET) != 0 || end < 0)
		return false;
	*size = static_cast<uint64_t>(end);
	return true;
}
#endif

/* A first touch of each 4 KiB page of a buffer costs the system a fault;
 * on a virtual machine, the faults of a 16 MiB file held whole were measured
 * at four times the cost of reading it, and 2 MiB pages at a fifth of that.
 * Linux gives them where asked for, in the whole 2 MiB stretches of n. */
void largepages(void *p, size_t n)
{
#ifdef MADV_HUGEPAGE
	const uintptr_t page = uintptr_t(1) << 21;
	uintptr_t from = (uintptr_t(p) + page - 1) & ~(page - 1);
	uintptr_t to = (uintptr_t(p) + n) & ~(page - 1);
	if (n >= 4 * page && to > from)
		madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
	(void)p;
	(void)n;
#endif
}

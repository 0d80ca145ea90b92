#include "mapfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
/* A mapped file cut short by another program while it is read faults
 * (SIGBUS) where its pages are gone: the run then ends as a failed read
 * does, naming the file, with nothing written. (Windows refuses to cut short
 * a file while a view of it is open.) */
static struct {
	const char *name;
	const unsigned char *bytes;
	size_t size;
} mapped[2];

static void say(const char *s)
{
	if (write(2, s, strlen(s)) < 0)
		return;
}

extern "C" void onbus(int, siginfo_t *info, void *)
{
	removeoutput();
	const unsigned char *at = static_cast<const unsigned char *>(info->si_addr);
	const char *name = nullptr;
	for (const auto &m : mapped)
		if (m.bytes != nullptr && at >= m.bytes && at < m.bytes + m.size)
			name = m.name;
	say(program);
	say(": ");
	say(name != nullptr ? name : "a file");
	say(": it was cut short while it was read\n");
	_exit(statuserror);
}

static void watch(const char *name, const unsigned char *bytes, size_t size)
{
	for (auto &m : mapped)
		if (m.bytes == nullptr) {
			m = {name, bytes, size};
			break;
		}
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_sigaction = onbus;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGBUS, &sa, nullptr);
}

static void unwatch(const unsigned char *bytes)
{
	for (auto &m : mapped)
		if (m.bytes == bytes)
			m = {nullptr, nullptr, 0};
}
#endif

/* A regular file's view; null where there is none to have (an empty file,
 * a pipe, a device, or one larger than the address space). */
static void *view(FILE *f, size_t &size)
{
#ifdef _WIN32
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
	LARGE_INTEGER n;
	if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
	    !GetFileSizeEx(h, &n) || n.QuadPart <= 0 || uint64_t(n.QuadPart) > uint64_t(SIZE_MAX))
		return nullptr;
	HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
	if (m == nullptr)
		return nullptr;
	void *v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
	CloseHandle(m);
	size = size_t(n.QuadPart);
	return v;
#else
	struct stat st;
	if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
	    uint64_t(st.st_size) > uint64_t(SIZE_MAX))
		return nullptr;
	void *v = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fileno(f), 0);
	if (v == MAP_FAILED)
		return nullptr;
	size = size_t(st.st_size);
	return v;
#endif
}

mappedfile mapinput(FILE *f, const char *name)
{
	mappedfile m = {nullptr, 0, nullptr, {nullptr, 0, 0}};
	m.view = view(f, m.size);
	if (m.view != nullptr) {
		m.bytes = static_cast<const unsigned char *>(m.view);
#ifndef _WIN32
		watch(name, m.bytes, m.size);
#endif
		return m;
	}
	m.held = loadfile(f, name);
	m.bytes = m.held.bytes;
	m.size = m.held.size;
	return m;
}

void dropresident(const mappedfile &m)
{
#ifndef _WIN32
	if (m.view != nullptr)
		madvise(m.view, m.size, MADV_DONTNEED);
#else
	(void)m;
#endif
}

void unmapinput(mappedfile &m)
{
	if (m.view != nullptr) {
#ifdef _WIN32
		UnmapViewOfFile(m.view);
#else
		unwatch(m.bytes);
		munmap(m.view, m.size);
#endif
	}
	free(m.held.bytes);
	m = {nullptr, 0, nullptr, {nullptr, 0, 0}};
}

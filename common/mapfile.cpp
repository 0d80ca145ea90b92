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
#include <sys/mman.h>
#include <sys/stat.h>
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
		munmap(m.view, m.size);
#endif
	}
	free(m.held.bytes);
	m = {nullptr, 0, nullptr, {nullptr, 0, 0}};
}

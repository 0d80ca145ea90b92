#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common.h"
#include "memfile.h"
#include "system.h"

/* 128 TiB is the address space that x86-64 systems give a process: a size a
 * patch gives past it is refused without asking the system, which may
 * promise memory it does not have. */
static const uint64_t mostheld = sizeof(void *) >= 8 ? uint64_t(1) << 47 : uint64_t(PTRDIFF_MAX);

unsigned char *hold(uint64_t size)
{
	if (size > mostheld)
		return nullptr;
	void *p = std::malloc(size > 0 ? size_t(size) : 1);
	if (p != nullptr)
		largepages(p, size_t(size));
	return static_cast<unsigned char *>(p);
}

bool holdmore(memfile &w, uint64_t size)
{
	if (size <= w.capacity)
		return true;
	if (size > mostheld)
		return false;
	void *more = std::realloc(w.bytes, size_t(size));
	if (more == nullptr)
		return false;
	largepages(more, size_t(size));
	w.bytes = static_cast<unsigned char *>(more);
	w.capacity = size_t(size);
	return true;
}

memfile loadfile(FILE *f, const char *name, const unsigned char *first, size_t n)
{
	std::error_code failed;
	uintmax_t reported = std::filesystem::file_size(pathof(name), failed);
	/* One byte more than reported, so that the end is seen without growing. */
	memfile w = {nullptr, 0, 0};
	uint64_t room = failed || reported >= mostheld ? 1 << 16 : reported + 1;
	if (!holdmore(w, room < n ? n : room))
		filefailed(name, strerror(ENOMEM));
	if (n > 0)
		std::memcpy(w.bytes, first, n);
	w.size = n;
	/* A buffer may be changed only before the first read: a stream the
	 * first bytes were read from is unbuffered already (Windows' C library
	 * drops what a buffer held). */
	if (n == 0)
		setvbuf(f, nullptr, _IONBF, 0);
	for (;;) {
		if (w.size == w.capacity && !holdmore(w, uint64_t(w.capacity) * 2))
			filefailed(name, strerror(ENOMEM));
		size_t want = w.capacity - w.size;
		size_t got = fread(w.bytes + w.size, 1, want < (1 << 24) ? want : 1 << 24, f);
		w.size += got;
		if (got == 0)
			break;
	}
	if (ferror(f))
		errnofailed(name);
	return w;
}

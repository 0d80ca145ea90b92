/* operator new for the WebAssembly build. Built without exceptions, wasm32's
 * libc++ returns null from a new that cannot be had, and the library's
 * containers would write through it: the creator made wrong patches and
 * left the module's memory corrupt. Here a new that fails calls orvane.js,
 * which abandons the call (its exception unwinds the module's frames) and
 * starts a new instance, since this one's state cannot be trusted; a nothrow
 * new returns null, as the library expects. */
#include <cstdlib>
#include <new>

extern "C" [[noreturn]] void orvane_wasm_nomemory(size_t n)
        __attribute__((import_module("orvane"), import_name("nomemory")));

static void *had(void *p, size_t n)
{
	if (p == nullptr)
		orvane_wasm_nomemory(n);
	return p;
}

static size_t atleast1(size_t n)
{
	return n == 0 ? 1 : n;
}

static size_t rounded(size_t n, std::align_val_t a)
{
	size_t align = static_cast<size_t>(a);
	return (atleast1(n) + align - 1) / align * align;
}

void *operator new(size_t n)
{
	return had(malloc(atleast1(n)), n);
}

void *operator new[](size_t n)
{
	return had(malloc(atleast1(n)), n);
}

void *operator new(size_t n, const std::nothrow_t &) noexcept
{
	return malloc(atleast1(n));
}

void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
	return malloc(atleast1(n));
}

/* libc++'s aligned delete gives these back with free. */
void *operator new(size_t n, std::align_val_t a)
{
	return had(aligned_alloc(static_cast<size_t>(a), rounded(n, a)), n);
}

void *operator new[](size_t n, std::align_val_t a)
{
	return had(aligned_alloc(static_cast<size_t>(a), rounded(n, a)), n);
}

void *operator new(size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
	return aligned_alloc(static_cast<size_t>(a), rounded(n, a));
}

void *operator new[](size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
	return aligned_alloc(static_cast<size_t>(a), rounded(n, a));
}

/* The library's streaming calls for orvane.js's applyStream(): the source is
 * read, the result written and read back through orvane.js, which answers
 * each callback synchronously (in a page's worker, by FileReaderSync and a
 * file system's synchronous access handle). So a file need not fit in the
 * module's memory, which holds the patch and the library's blocks only. */
#include "../lib/orvane.h"

int orvane_wasm_readsource(uint64_t at, unsigned char *buf, size_t n)
        __attribute__((import_module("orvane"), import_name("readsource")));
int orvane_wasm_readtarget(uint64_t at, unsigned char *buf, size_t n)
        __attribute__((import_module("orvane"), import_name("readtarget")));
int orvane_wasm_write(const unsigned char *bytes, size_t n)
        __attribute__((import_module("orvane"), import_name("write")));

int orvane_wasm_vcdiff_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                              int handout, unsigned flags, orvane_vcdiff_check *c);
int orvane_wasm_delta_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                             unsigned flags, orvane_check *c);
int orvane_wasm_ips_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                           orvane_result *result);

static int readsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	(void)user;
	return orvane_wasm_readsource(at, buf, n);
}

static int readtarget(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	(void)user;
	return orvane_wasm_readtarget(at, buf, n);
}

static int write(void *user, const unsigned char *bytes, size_t n)
{
	(void)user;
	return orvane_wasm_write(bytes, n);
}

static orvane_io ioof(uint64_t sourcesize, int handout)
{
	orvane_io io = {0};
	io.sourcesize = sourcesize;
	io.readsource = readsource;
	io.readtarget = readtarget;
	io.write = handout ? write : 0;
	return io;
}

/* A VCDIFF patch applied to a source of sourcesize bytes that orvane.js
 * reads; handout 0 checks it without writing anything. */
int orvane_wasm_vcdiff_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                              int handout, unsigned flags, orvane_vcdiff_check *c)
{
	orvane_io io = ioof(sourcesize, handout);
	return orvane_vcdiff_apply(patch, patchsize, &io, flags, c);
}

/* A BPS or UPS patch, the same way. */
int orvane_wasm_delta_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                             unsigned flags, orvane_check *c)
{
	orvane_io io = ioof(sourcesize, 1);
	return orvane_delta_apply_io(patch, patchsize, &io, flags, c);
}

/* An IPS patch, as orvane applies it to a copy. */
int orvane_wasm_ips_stream(const unsigned char *patch, size_t patchsize, uint64_t sourcesize,
                           orvane_result *result)
{
	orvane_io io = ioof(sourcesize, 1);
	return orvane_ips_apply_io(patch, patchsize, &io, result);
}

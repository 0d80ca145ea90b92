#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "create.h"

/*
 * Memory that cannot be had is thrown inside as bad_alloc, by the standard
 * library, and caught here, so that nothing is thrown to the caller. A build
 * without exceptions cannot catch it, and its operator new must then never
 * return null: wasm32's libc++ does return null, which the planner's
 * containers would write through. The WebAssembly build brings its own
 * (web/memory.cpp), which ends the call in orvane.js instead.
 */
orvane_creator *orvane_ips_creator_new(uint64_t sizehint)
{
	orvane_creator *c = new (std::nothrow) orvane_creator;
	if (c != nullptr)
		c->plan.sizehint = sizehint;
	return c;
}

void orvane_ips_creator_free(orvane_creator *c)
{
	delete c;
}

void orvane_ips_create_blocks(orvane_creator *c, unsigned char **original, unsigned char **modified)
{
	*original = c->win.originalblock;
	*modified = c->win.modifiedblock();
}

/* The window takes the blocks; the planner steps forward as they come, and
 * plans once the modified file has ended. */
void orvane_creator::took(size_t o, size_t n)
{
	win.take(o, n, why);
	if (why.refused)
		return;
	if (n < blocksize) {
		if (!plan.finish(patch.records))
			why.refuse(win.end - 1); /* no step reaches the last byte */
		planned = !why.refused;
		return;
	}
	if (win.blockat < reach)
		plan.stepupto(win.modifiedsize - 3);
	win.blockat += blocksize;
}

int orvane_ips_create_took(orvane_creator *c, size_t o, size_t m)
{
	if (o > ORVANE_BLOCK || m > ORVANE_BLOCK)
		return ORVANE_ERANGE;
	if (c->why.refused)
		return ORVANE_ECREATE;
	if (c->planned)
		return 0;
#if __cpp_exceptions
	try {
		c->took(o, m);
	} catch (const std::bad_alloc &) {
		return ORVANE_ENOMEM;
	}
#else
	c->took(o, m);
#endif
	if (c->why.refused)
		return ORVANE_ECREATE;
	return c->planned ? 0 : 1;
}

uint64_t orvane_ips_create_size(const orvane_creator *c)
{
	return c->planned ? c->patch.size() : 0;
}

size_t orvane_ips_create_read(orvane_creator *c, unsigned char *out, size_t n)
{
	return c->planned ? c->patch.read(out, n) : 0;
}

void orvane_ips_create_why(const orvane_creator *c, uint64_t *at, char *text, size_t n)
{
	uint64_t where = c->why.refused ? c->why.at : 0;
	if (at != nullptr)
		*at = where;
	if (n == 0)
		return;
	if (!c->why.refused)
		snprintf(text, n, "%s", "");
	else if (where == UINT64_MAX)
		snprintf(text, n,
		         "the modified file is shorter than the original: a patch cannot "
		         "shrink a file");
	else
		snprintf(
		        text, n,
		        "the modified file differs from the original at offset %llu (0x%llX), past "
		        "the last offset a patch can write",
		        static_cast<unsigned long long>(where),
		        static_cast<unsigned long long>(where));
}

int orvane_ips_create(const unsigned char *original, size_t o, const unsigned char *modified,
                      size_t m, unsigned char **patch, size_t *size, char *message, size_t n)
{
	if (patch == nullptr || size == nullptr || (original == nullptr && o > 0) ||
	    (modified == nullptr && m > 0))
		return ORVANE_ERANGE;
	*patch = nullptr;
	*size = 0;
	orvane_creator *c = orvane_ips_creator_new(m);
	if (c == nullptr)
		return ORVANE_ENOMEM;
	int more = 1;
	for (size_t at = 0; more == 1; at += ORVANE_BLOCK) {
		unsigned char *ob, *mb;
		orvane_ips_create_blocks(c, &ob, &mb);
		size_t ok = at < o ? std::min<size_t>(o - at, ORVANE_BLOCK) : 0;
		size_t mk = at < m ? std::min<size_t>(m - at, ORVANE_BLOCK) : 0;
		if (ok > 0)
			memcpy(ob, original + at, ok);
		if (mk > 0)
			memcpy(mb, modified + at, mk);
		more = orvane_ips_create_took(c, ok, mk);
	}
	int status = more == 0 ? ORVANE_OK : more;
	if (status == ORVANE_ECREATE)
		orvane_ips_create_why(c, nullptr, message, n);
	if (status == ORVANE_OK) {
		uint64_t total = orvane_ips_create_size(c);
		*patch = static_cast<unsigned char *>(malloc(total));
		if (*patch == nullptr) {
			status = ORVANE_ENOMEM;
		} else {
			*size = orvane_ips_create_read(c, *patch, total);
		}
	}
	if (status != ORVANE_ECREATE && n > 0)
		message[0] = '\0';
	orvane_ips_creator_free(c);
	return status;
}

void orvane_free(void *p)
{
	free(p);
}

#include <cerrno>
#include <cstring>

#include "common.h"
#include "formats.h"
#include "system.h"

std::string formatlist(const char *last, orvane_format from)
{
	std::string list;
	int n = orvane_formats();
	for (int f = from; f <= n; f++) {
		if (f > from)
			list += f == n ? std::string(" ") + last + " " : ", ";
		list += orvane_format_name(static_cast<orvane_format>(f));
	}
	return list;
}

/* Pages of the source read lately, each in the slot its number gives, where
 * small copies close together are served from without a seek or a read
 * each. Keyed by where they lie in the file, so the copy of a sourcefile
 * that withoutheader makes shares them. */
enum { pagesize = 1 << 14, slots = 64, smallcopy = 1 << 16 };
static struct {
	uint64_t page[slots]; /* the page's number and one, 0 when none */
	size_t size[slots];
	unsigned char bytes[slots][pagesize];
} held;

bool opensource(sourcefile &s, FILE *f, const char *name, uint64_t skip)
{
	s = {f, name, skip, 0, 0, false};
	std::memset(held.page, 0, sizeof held.page);
	if (!seeksize(f, &s.size) || s.size == 0)
		return false;
	/* Reads go straight into the pages held or the window. */
	setvbuf(f, nullptr, _IONBF, 0);
	return true;
}

void sourceio(orvane_vcdiff_io &io, sourcefile &s)
{
	io.user = &s;
	io.source = nullptr;
	io.sourcesize = s.size - s.skip;
	io.readsource = readsource;
}

/* Reads n bytes at at into buf; got, what it could read before the file's
 * end. */
static size_t readat(sourcefile &s, uint64_t at, unsigned char *buf, size_t n)
{
	if (at != s.at && !seekto(s.f, at))
		errnofailed(s.name);
	s.at = UINT64_MAX;
	size_t got = fread(buf, 1, n, s.f);
	if (got != n && ferror(s.f))
		errnofailed(s.name);
	s.at = at + got;
	return got;
}

int readsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	sourcefile &s = *static_cast<sourcefile *>(user);
	at += s.skip;
	if (n >= smallcopy) {
		if (readat(s, at, buf, n) != n)
			filefailed(s.name, "it changed while it was read");
		return 0;
	}
	while (n > 0) {
		uint64_t page = at / pagesize, start = page * pagesize;
		size_t slot = size_t(page % slots), from = size_t(at - start);
		if (held.page[slot] != page + 1) {
			uint64_t size =
			        s.size - start < pagesize ? s.size - start : uint64_t(pagesize);
			held.page[slot] = 0;
			held.size[slot] = readat(s, start, held.bytes[slot], size_t(size));
			held.page[slot] = page + 1;
		}
		size_t k = pagesize - from < n ? pagesize - from : n;
		if (held.size[slot] < from + k)
			filefailed(s.name, "it changed while it was read");
		std::memcpy(buf, held.bytes[slot] + from, k);
		buf += k;
		at += k;
		n -= k;
	}
	return 0;
}

static int handed(void *user, const unsigned char *, size_t)
{
	static_cast<sourcefile *>(user)->handed = true;
	return 1;
}

bool withoutheader(const unsigned char *patch, size_t size, const orvane_vcdiff_io &io,
                   const orvane_vcdiff_check &c)
{
	bool adler = c.window == 1 && io.sourcesize % 1024 == 512;
	bool digest = c.sourcechecked && !c.sourceok;
	if ((!adler && !digest) || io.sourcesize < 512)
		return false;
	orvane_vcdiff_io trial = io;
	sourcefile s = {nullptr, nullptr, 0, 0, UINT64_MAX, false};
	if (io.source != nullptr) {
		trial.source = io.source + 512;
		trial.user = &s;
	} else {
		s = *static_cast<const sourcefile *>(io.user);
		s.skip += 512;
		s.at = UINT64_MAX;
		trial.user = &s;
	}
	trial.sourcesize = io.sourcesize - 512;
	trial.readtarget = nullptr;
	trial.write = handed;
	orvane_vcdiff_check again;
	bool right =
	        orvane_vcdiff_apply(patch, size, &trial, 0, &again) == ORVANE_ECALLBACK && s.handed;
	if (io.source == nullptr)
		static_cast<sourcefile *>(io.user)->at = UINT64_MAX;
	return right;
}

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

bool opensource(sourcefile &s, FILE *f, const char *name, uint64_t skip)
{
	s = {f, name, skip, 0, 0, false};
	if (!seeksize(f, &s.size) || s.size == 0)
		return false;
	/* Copies read in small pieces, often close together. */
	setvbuf(f, nullptr, _IOFBF, 1 << 16);
	return true;
}

void sourceio(orvane_vcdiff_io &io, sourcefile &s)
{
	io.user = &s;
	io.source = nullptr;
	io.sourcesize = s.size - s.skip;
	io.readsource = readsource;
}

int readsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	sourcefile &s = *static_cast<sourcefile *>(user);
	at += s.skip;
	if (at != s.at && !seekto(s.f, at))
		errnofailed(s.name);
	s.at = UINT64_MAX;
	size_t got = fread(buf, 1, n, s.f);
	if (got != n) {
		if (ferror(s.f))
			errnofailed(s.name);
		filefailed(s.name, "it changed while it was read");
	}
	s.at = at + n;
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

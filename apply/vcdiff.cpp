/* VCDIFF: checked window by window as it is applied. Before other patches,
 * the result is made in memory; last, each window is written out as it
 * comes, and a window whose source segment is in the target reads it back
 * from the output; alone, the file is read at the offsets the copies need.
 * Memory is then the library's windows, never the file. */
#include <cstdlib>
#include <cstring>

#include "orvane-apply.h"

static int readtarget(void *, uint64_t at, unsigned char *buf, size_t n)
{
	readoutput(at, buf, n);
	return 0;
}

static int writewindow(void *, const unsigned char *bytes, size_t n)
{
	putoutput(bytes, n);
	resultfeed(bytes, n);
	return 0;
}

/* The first patch's file would be right without a copier's header. */
static bool headerhint(const orvane_vcdiff_io &io, const orvane_vcdiff_check &c)
{
	return current == 0 && form == ORVANE_FORM_NONE &&
	       withoutheader(patch.bytes, patch.size, io, c);
}

static std::string named(bool hint)
{
	return hint ? "; without its first 512 bytes (a copier's header) it would be right" : "";
}

[[noreturn]] static void refused(const orvane_vcdiff_io &io, const orvane_vcdiff_check &c,
                                 int status)
{
	bool hint = status == ORVANE_EWRONGFILE && headerhint(io, c);
	fail(statusrefused, "%s: %s%s%s", patchnames[current], c.message, named(hint).c_str(),
	     offer(hint, status == ORVANE_EWRONGFILE).c_str());
}

/* The result in memory, for a window read back from it. */
static int readmade(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	std::memcpy(buf, static_cast<const unsigned char *>(user) + at, n);
	return 0;
}

/* The first check that fails, by applying the patch again, checked, with
 * nothing written: the check of the result follows from the file's. */
static std::string firstfailure(const orvane_vcdiff_io &io)
{
	orvane_vcdiff_io again = io;
	again.write = nullptr;
	orvane_vcdiff_check c;
	orvane_vcdiff_apply(patch.bytes, patch.size, &again, 0, &c);
	return c.message;
}

/* With --ignore-checksums, the first check that failed is said, and the
 * result kept. */
static void warnings(const orvane_vcdiff_io &io, const orvane_vcdiff_check &c)
{
	if (c.message[0] == '\0')
		return;
	bool wrongfile = c.window != 0 || (c.sourcechecked && !c.sourceok) || c.alreadypatched;
	bool wrongtarget = c.targetchecked && !c.targetok;
	std::string reason = wrongfile && wrongtarget ? firstfailure(io) : c.message;
	bool hint = wrongfile && headerhint(io, c);
	warn((reason + named(hint)).c_str(), wrongfile ? "applied anyway" : "kept anyway",
	     offer(hint, wrongfile));
}

static unsigned flags()
{
	return ignorechecksums ? ORVANE_IGNORECHECKSUMS : 0;
}

/* The result's size, from the windows' headers, is weighed before any memory
 * is asked for. */
void applyvcdiff()
{
	orvane_vcdiff_info info;
	char why[sizeof(orvane_vcdiff_check::message)];
	if (orvane_vcdiff_read(patch.bytes, patch.size, 0, &info, why, sizeof why) != ORVANE_OK)
		fail(statusrefused, "%s: %s", patchnames[current], why);
	unsigned char *made = hold(info.targetsize);
	if (made == nullptr)
		toolarge(info.targetsize);
	size_t size = size_t(info.targetsize);
	orvane_vcdiff_io io = {};
	io.user = made;
	io.source = file.bytes;
	io.sourcesize = file.size;
	io.readtarget = readmade;
	orvane_vcdiff_check c;
	int status = orvane_vcdiff_apply_buffer(patch.bytes, patch.size, file.bytes, file.size,
	                                        made, size, flags(), &c);
	if (status != ORVANE_OK) {
		std::free(made);
		refused(io, c, status);
	}
	warnings(io, c);
	std::free(file.bytes);
	file = {made, size, size};
}

void streamvcdiff(bool alone)
{
	orvane_vcdiff_io io = {};
	if (alone) {
		sourceio(io, source);
	} else {
		io.source = file.bytes;
		io.sourcesize = file.size;
	}
	io.readtarget = readtarget;
	io.write = writewindow;
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	orvane_vcdiff_check c;
	int status = orvane_vcdiff_apply(patch.bytes, patch.size, &io, flags(), &c);
	if (status != ORVANE_OK)
		refused(io, c, status);
	warnings(io, c);
	closeoutput();
}

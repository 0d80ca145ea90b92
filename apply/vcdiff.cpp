/* VCDIFF: checked window by window as it is applied, each window handed
 * out as it comes: to the output when the patch is last, else to the
 * result the next patch reads (stream.cpp); a window whose source segment is
 * in the target reads it back from there. The file is read at the offsets
 * the copies need. Memory is then the library's windows, never the file. */
#include <cstdlib>
#include <cstring>

#include "orvane-apply.h"

/* The first patch's file would be right without a copier's header. */
static bool headerhint(const orvane_vcdiff_io &io, const orvane_vcdiff_check &c)
{
	return current == 0 && !dropheader && withoutheader(patch.bytes, patch.size, io, c);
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
	     offer(hint).c_str());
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
	     offer(hint));
}

static unsigned flags()
{
	return ignorechecksums ? ORVANE_IGNORECHECKSUMS : 0;
}

/* The result's size, from the windows' headers, is weighed before the
 * first window is written. */
void applyvcdiff()
{
	orvane_vcdiff_info info;
	char why[sizeof(orvane_vcdiff_check::message)];
	if (orvane_vcdiff_read(patch.bytes, patch.size, 0, &info, why, sizeof why) != ORVANE_OK)
		fail(statusrefused, "%s: %s", patchnames[current], why);
	uint64_t size = info.targetsize;
	expect(size, info.hassourcedigest ? stepio.sourcesize : 0, [size] {
		if (!fits(size))
			toolarge(size);
	});
	orvane_vcdiff_check c;
	int status = orvane_vcdiff_apply(patch.bytes, patch.size, &stepio, flags(), &c);
	if (status != ORVANE_OK)
		refused(stepio, c, status);
	warnings(stepio, c);
}

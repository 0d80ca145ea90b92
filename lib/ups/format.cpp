/* UPS's row: "UPS1", then the input's and the output's sizes; the hunks;
 * the footer. The same patch turns the output back into the input, so a
 * file that is the output is taken too, reversed. */
#include <cstring>

#include "../common/delta.h"
#include "../common/number.h"
#include "format.h"

namespace {

int readheader(const unsigned char *patch, orvane_delta *d, char *why, size_t n)
{
	const unsigned char *p = patch + 4, *end = patch + d->footer;
	if (!readnumber(p, end, d->sourcesize) || !readnumber(p, end, d->targetsize))
		return invalid(why, n, "its header runs past its body or past 64 bits");
	d->metadata = p;
	d->body = uint64_t(p - patch);
	return ORVANE_OK;
}

void checkfile(const orvane_delta &d, const filesums &sums, orvane_check *c)
{
	c->expectedsize = d.sourcesize;
	c->expectedcrc = d.sourcecrc;
	c->targetsize = d.targetsize;
	c->targetcrc = d.targetcrc;
	c->sourceok = isfile(*c, d.sourcesize, d.sourcecrc);
	if (!c->sourceok && isfile(*c, d.targetsize, d.targetcrc)) {
		c->reversed = 1;
		c->sourceok = 1;
		c->expectedsize = d.targetsize;
		c->expectedcrc = d.targetcrc;
		c->targetsize = d.sourcesize;
		c->targetcrc = d.sourcecrc;
	}
	if (c->sourceok)
		return;
	c->headerhint = headerhint(sums, d.sourcesize, d.sourcecrc) ||
	                headerhint(sums, d.targetsize, d.targetcrc);
	char input[27], output[27], given[27];
	snprintf(c->message, sizeof c->message,
	         "this patch is for a different file: it needs the original, unmodified game "
	         "(%s byte%s, CRC32 %08X), or the patched one (%s byte%s, CRC32 %08X) to undo "
	         "it; yours is %s byte%s, CRC32 %08X",
	         grouped(d.sourcesize, input), plural(d.sourcesize), (unsigned)d.sourcecrc,
	         grouped(d.targetsize, output), plural(d.targetsize), (unsigned)d.targetcrc,
	         grouped(sums.size, given), plural(sums.size), (unsigned)c->actualcrc);
}

} // namespace

/* The smallest patch: the magic, two numbers of one byte, no hunk, the footer. */
const formatinfo upsformat = {ORVANE_UPS, "UPS",      "ups",      ".ups",    {'U', 'P', 'S', '1'},
                              4,          4 + 2 + 12, readheader, checkfile, upswalk};

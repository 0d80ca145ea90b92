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

void checkfile(const orvane_delta &d, const unsigned char *source, size_t sourcesize,
               orvane_check *c)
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
	c->headerhint = headerhint(source, sourcesize, d.sourcesize, d.sourcecrc) ||
	                headerhint(source, sourcesize, d.targetsize, d.targetcrc);
	snprintf(c->message, sizeof c->message,
	         "for another file: it takes %llu byte%s with CRC32 %08X, or %llu byte%s with "
	         "CRC32 %08X to undo it; the file has %llu byte%s with CRC32 %08X",
	         (unsigned long long)d.sourcesize, plural(d.sourcesize), (unsigned)d.sourcecrc,
	         (unsigned long long)d.targetsize, plural(d.targetsize), (unsigned)d.targetcrc,
	         (unsigned long long)sourcesize, plural(sourcesize), (unsigned)c->actualcrc);
}

} // namespace

/* The smallest patch: the magic, two numbers of one byte, no hunk, the footer. */
const formatinfo upsformat = {ORVANE_UPS, "UPS",      "ups",      ".ups",    {'U', 'P', 'S', '1'},
                              4,          4 + 2 + 12, readheader, checkfile, upswalk};

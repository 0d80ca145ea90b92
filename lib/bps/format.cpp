/* BPS's row: "BPS1", then the source's, the target's and the metadata's
 * sizes and the metadata; the actions; the footer. */
#include <cstring>

#include "../common/delta.h"
#include "../common/number.h"
#include "format.h"

namespace {

int readheader(const unsigned char *patch, orvane_delta *d, char *why, size_t n)
{
	const unsigned char *p = patch + 4, *end = patch + d->footer;
	if (!readnumber(p, end, d->sourcesize) || !readnumber(p, end, d->targetsize) ||
	    !readnumber(p, end, d->metadatasize))
		return invalid(why, n, "its header runs past its body or past 64 bits");
	if (d->metadatasize > uint64_t(end - p))
		return invalid(why, n, "its metadata of %llu byte%s runs past its body",
		               (unsigned long long)d->metadatasize, plural(d->metadatasize));
	d->metadata = p;
	d->body = uint64_t(p + d->metadatasize - patch);
	return ORVANE_OK;
}

void checkfile(const orvane_delta &d, const filesums &sums, orvane_check *c)
{
	c->expectedsize = d.sourcesize;
	c->expectedcrc = d.sourcecrc;
	c->targetsize = d.targetsize;
	c->targetcrc = d.targetcrc;
	c->sourceok = isfile(*c, d.sourcesize, d.sourcecrc);
	if (c->sourceok)
		return;
	c->headerhint = headerhint(sums, d.sourcesize, d.sourcecrc);
	char wanted[27], given[27];
	snprintf(c->message, sizeof c->message,
	         "this patch is for a different file: it needs the original, unmodified game "
	         "(%s byte%s, CRC32 %08X); yours is %s byte%s, CRC32 %08X",
	         grouped(d.sourcesize, wanted), plural(d.sourcesize), (unsigned)d.sourcecrc,
	         grouped(sums.size, given), plural(sums.size), (unsigned)c->actualcrc);
}

} // namespace

/* The smallest patch: the magic, three numbers of one byte, no action, the footer. */
const formatinfo bpsformat = {ORVANE_BPS, "BPS",      "bps",      ".bps",    {'B', 'P', 'S', '1'},
                              4,          4 + 3 + 12, readheader, checkfile, bpswalk};

/* The seam between the shared code and the formats. Each format's folder
 * defines its row (its format.cpp), lib/formats.cpp lists the rows in
 * order, and lib/common loops over them: it names no format. */
#ifndef ORVANE_LIB_COMMON_FORMAT_H
#define ORVANE_LIB_COMMON_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "../orvane.h"
#include "stream.h"

struct filesums;

/* What the delta calls (orvane_delta_*) need of a format they take, a BPS
 * or UPS patch read whole, with the footer's three CRC32s. A format without
 * such calls leaves them null, and the delta calls refuse its patches as
 * ORVANE_EFORMAT. */
struct formatinfo {
	orvane_format format;
	const char *name;       /* as the commands print it: "BPS" */
	const char *id;         /* as the module gives it: "bps" */
	const char *extensions; /* the usual one first, each with its dot, one space between */
	unsigned char magic[8]; /* what every patch of the format begins with */
	size_t magicsize;
	size_t smallest; /* the fewest bytes a patch of the format has */

	/* Reads the header, from past the magic to d->footer (the shared code
	 * has checked the patch's size against smallest): the sizes, the
	 * metadata, and d->body. Returns ORVANE_OK or ORVANE_EINVALID with why
	 * (n bytes). */
	int (*read)(const unsigned char *patch, orvane_delta *d, char *why, size_t n);
	/* The file against what the patch is for: fills c's expected, target
	 * and sourceok fields from d (c->actualsize and c->actualcrc are the
	 * file's, from sums), reversed where the format can be applied both
	 * ways, and, for the wrong file, headerhint and the message. */
	void (*check)(const orvane_delta &d, const filesums &sums, orvane_check *c);
	/* The body, checking every rule. With target it makes the result there
	 * (targetsize bytes, what check gave) from source, of which it reads no
	 * more than source.size bytes; with f, it counts. */
	int (*walk)(const unsigned char *patch, const orvane_delta &d, const sourcein &source,
	            resultout *target, uint64_t targetsize, orvane_deltafigures *f, char *why,
	            size_t n);
};

/* The rows, in orvane_format's order: formattable[k] is format k + 1. */
extern const formatinfo *const formattable[];
extern const size_t formatcount;

/* The row of f, or null when f is no format. */
const formatinfo *formatrow(orvane_format f);

#endif

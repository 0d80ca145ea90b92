/* The calls that go over every format: telling a patch's format by its
 * magic, and the formats' names. */
#include <cstring>

#include "format.h"

// Searches the table of rows in order, by format number or by magic; the name, id and extensions
// calls return null for a number without a row. Detection takes the first match, so order matters
// if one magic begins another.
const formatinfo *formatrow(orvane_format f)
{
	for (size_t k = 0; k < formatcount; k++)
		if (formattable[k]->format == f)
			return formattable[k];
	return nullptr;
}

orvane_format orvane_detect(const unsigned char *patch, size_t n)
{
	if (patch == nullptr)
		return ORVANE_NOTAPATCH;
	for (size_t k = 0; k < formatcount; k++) {
		const formatinfo &f = *formattable[k];
		// The length is tested first, so memcmp never reads past a short patch.
		if (n >= f.magicsize && std::memcmp(patch, f.magic, f.magicsize) == 0)
			return f.format;
	}
	return ORVANE_NOTAPATCH;
}

int orvane_formats(void)
{
	return int(formatcount);
}

const char *orvane_format_name(orvane_format f)
{
	const formatinfo *row = formatrow(f);
	return row != nullptr ? row->name : nullptr;
}

const char *orvane_format_id(orvane_format f)
{
	const formatinfo *row = formatrow(f);
	return row != nullptr ? row->id : nullptr;
}

const char *orvane_format_extensions(orvane_format f)
{
	const formatinfo *row = formatrow(f);
	return row != nullptr ? row->extensions : nullptr;
}

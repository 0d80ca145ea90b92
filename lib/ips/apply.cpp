#include <algorithm>
#include <cstring>

#include "reader.h"

/* A record that writes nothing leaves the size alone, wherever it starts. */
static uint64_t grown(uint64_t size, const orvane_record &rec)
{
	return rec.length == 0 ? size : std::max<uint64_t>(size, uint64_t(rec.offset) + rec.length);
}

uint64_t orvane_patchedsize(uint64_t filesize, const unsigned char *patch, size_t patchsize)
{
	orvane_reader r;
	readwhole(r, patch, patchsize);
	orvane_record rec;
	while (orvane_next(&r, &rec) == 1)
		filesize = grown(filesize, rec);
	return filesize;
}

int orvane_apply(unsigned char *buf, size_t size, size_t capacity, const unsigned char *patch,
                 size_t patchsize, orvane_result *result)
{
	if (result == nullptr || (buf == nullptr && capacity > 0) ||
	    (patch == nullptr && patchsize > 0) || size > capacity ||
	    orvane_patchedsize(size, patch, patchsize) > capacity)
		return ORVANE_ERANGE;
	orvane_reader r;
	readwhole(r, patch, patchsize);
	orvane_record rec;
	uint64_t now = size;
	while (orvane_next(&r, &rec) == 1) {
		if (rec.length == 0)
			continue;
		if (rec.offset > now)
			memset(buf + now, 0, rec.offset - now);
		if (rec.run)
			memset(buf + rec.offset, rec.value, rec.length);
		else
			memcpy(buf + rec.offset, rec.data, rec.length);
		now = grown(now, rec);
	}
	result->ending = r.ending;
	result->status = orvane_whole(r.ending) ? 0 : r.ending == ORVANE_REFUSED ? 1 : 255;
	result->records = r.accepted;
	result->size = now;
	result->refusedsize = r.refusedsize;
	result->message[0] = '\0';
	if (result->status != 0)
		orvane_endingtext(r.ending, r.accepted, 0, r.refusedsize, result->message,
		                  sizeof result->message);
	return ORVANE_OK;
}

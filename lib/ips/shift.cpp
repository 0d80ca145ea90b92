/*
 * Moves IPS records by a signed distance, one at a time or a whole patch in one pass from the
 * reader to out. Each record is dropped, cut at the front or moved whole; the first that cannot be
 * moved stops the pass, and its message comes from trying the same move again. The output's size
 * is set only on success, though out may be partly written before a failure.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "reader.h"

/* Past these bounds a delta changes nothing more: below, every record lies
 * wholly before offset 0; above, every record starts past 0xFFFFFF. */
static int64_t bounded(int64_t delta)
{
	// The bound also keeps the sum with a record's offset from overflowing int64_t.
	return std::min<int64_t>(std::max<int64_t>(delta, -(int64_t(ORVANE_LASTSTART) + 65536)),
	                         int64_t(ORVANE_LASTSTART) + 1);
}

int orvane_ips_shift_record(const orvane_record *rec, int64_t delta, orvane_record *moved,
                            int64_t *at)
{
	int64_t to = int64_t(rec->offset) + bounded(delta);
	uint32_t skip = 0;
	*at = to;
	if (to < 0) {
		if (to + rec->length <= 0)
			return 0;
		// A record of 5 bytes at offset 2 moved by -4 would start at -2: it loses 2 bytes and
		// keeps 3 at offset 0. At least one byte is left here, so a literal never gets size 0,
		// which would read as a run.
		skip = static_cast<uint32_t>(-to);
		to = 0;
		*at = 0;
	}
	if (to > ORVANE_LASTSTART || to == ORVANE_EOFSTART)
		return ORVANE_ESHIFT;
	*moved = *rec;
	moved->offset = static_cast<uint32_t>(to);
	moved->length = rec->length - skip;
	if (!rec->run)
		moved->data = rec->data + skip;
	return 1;
}

size_t orvane_ips_shift_why(const orvane_record *rec, uint64_t number, int64_t delta, char *text,
                            size_t n)
{
	orvane_record moved;
	int64_t at;
	char s[160] = "";
	int len = 0;
	if (orvane_ips_shift_record(rec, delta, &moved, &at) == ORVANE_ESHIFT) {
		/* A delta past the bound gives no offset worth naming. */
		char where[32] = "";
		if (delta <= int64_t(ORVANE_LASTSTART) + 1)
			snprintf(where, sizeof where, "at 0x%06llX, ",
			         static_cast<unsigned long long>(at));
		len = snprintf(s, sizeof s, "record %llu would start %s%s",
		               static_cast<unsigned long long>(number), where,
		               at == ORVANE_EOFSTART
		                       ? "whose bytes spell the end marker"
		                       : "past 0xFFFFFF, the last offset a record can start at");
	}
	if (n > 0)
		snprintf(text, n, "%s", s);
	return static_cast<size_t>(len);
}

/* Compared as addresses, since the two need not be parts of one object. */
static bool overlap(const unsigned char *a, size_t an, const unsigned char *b, size_t bn)
{
	uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
	return an > 0 && bn > 0 && x < y + bn && y < x + an;
}

int orvane_ips_shift(const unsigned char *patch, size_t patchsize, int64_t delta,
                     unsigned char *out, size_t outcap, size_t *outsize, char *message, size_t n)
{
	if (outsize == nullptr || (patch == nullptr && patchsize > 0) || out == nullptr ||
	    outcap < patchsize + 8 || overlap(patch, patchsize, out, outcap))
		return ORVANE_ERANGE;
	// This reader has no held buffer, which works only because feedall gives the patch as the last
	// block.
	orvane_reader r;
	feedall(r, patch, patchsize);
	orvane_record rec, moved;
	size_t size = 0;
	auto put = [&](const void *bytes, size_t k) {
		memcpy(out + size, bytes, k);
		size += k;
	};
	// Written before the patch is looked at, so out needs these 5 bytes even for an empty patch.
	put(ipsheader, ipsheadersize);
	for (int got; (got = orvane_ips_reader_next(&r, &rec)) == 1;) {
		int64_t at;
		int kept = orvane_ips_shift_record(&rec, delta, &moved, &at);
		if (kept == ORVANE_ESHIFT) {
			// The reader has already counted this record, so accepted is its number from 1.
			orvane_ips_shift_why(&rec, r.accepted, delta, message, n);
			return ORVANE_ESHIFT;
		}
		if (kept == 0)
			continue;
		unsigned char head[8];
		put(head, orvane_ips_record_head(head, &moved));
		if (!moved.run)
			put(moved.data, moved.length);
	}
	if (!orvane_ips_whole(r.ending)) {
		if (n > 0)
			orvane_ips_ending_text(r.ending, r.accepted, 0, r.refusedsize, message, n);
		return ORVANE_ESHIFT;
	}
	put(ipsmarker, ipsmarkersize);
	*outsize = size;
	if (n > 0)
		message[0] = '\0';
	return ORVANE_OK;
}

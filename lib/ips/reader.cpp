/*
 * Reads an IPS patch on demand: the caller feeds a block, then asks for records until the answer
 * is 0 for another block or -1 for the end. Between calls the reader keeps how many of the current
 * record's bytes it has gathered, so a record cut by a block's end is parsed again from its first
 * field when more arrives. The first ending reached is final. Wording an ending and writing a
 * record's head need no reader.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "reader.h"

/*
 * A record is read where it lies in the block it starts in; only one that
 * runs on into the next block is gathered in the reader's own buffer. A
 * reader over one whole patch (the last block) never needs it.
 */
orvane_reader *orvane_ips_reader_new(void)
{
	orvane_reader *r = new (std::nothrow) orvane_reader();
	if (r != nullptr) {
		r->held = new (std::nothrow) unsigned char[5 + ORVANE_MAXLITERAL];
		if (r->held == nullptr) {
			delete r;
			r = nullptr;
		}
	}
	return r;
}

void orvane_ips_reader_free(orvane_reader *r)
{
	if (r != nullptr)
		delete[] r->held;
	delete r;
}

int orvane_ips_reader_feed(orvane_reader *r, const unsigned char *block, size_t n, int last)
{
	if (r->ending != ORVANE_READING) {
		if (r->ending == ORVANE_ATMARKER)
			r->trailing += n;
		return ORVANE_OK;
	}
	// A record may be half gathered here, but its bytes are then in held, so left alone tells
	// whether the old block is still in use.
	if (r->left > 0 || r->last)
		return ORVANE_ERANGE;
	r->block = block;
	r->left = n;
	r->last = last != 0;
	return ORVANE_OK;
}

/* True once the record's first n bytes are at r->rec. */
static bool gather(orvane_reader *r, size_t n)
{
	if (r->have >= n)
		return true;
	size_t k = std::min(n - r->have, r->left);
	if (k > 0) {
		if (r->inheld)
			memcpy(r->held + r->have, r->block, k);
		r->have += k;
		r->block += k;
		r->left -= k;
	}
	if (r->have >= n)
		return true;
	// The block is used up and goes back to the caller, so the part gathered moves to held, where
	// later blocks are appended. After the last block nothing can follow, and no copy is made.
	if (!r->inheld && !r->last) {
		if (r->have > 0)
			memcpy(r->held, r->rec, r->have);
		r->rec = r->held;
		r->inheld = true;
	}
	return false;
}

static int stop(orvane_reader *r, orvane_ending how)
{
	r->ending = how;
	// What is left of this block after the marker is trailing; feed adds the blocks that come
	// later.
	if (how == ORVANE_ATMARKER)
		r->trailing += r->left;
	r->left = 0;
	return -1;
}

int orvane_ips_reader_next(orvane_reader *r, orvane_record *rec)
{
	if (r->ending != ORVANE_READING)
		return -1;
	if (r->have == 0) {
		r->rec = r->block;
		r->inheld = false;
	}
	auto need = [&](size_t n) { return gather(r, n); };
	auto wait = [&](orvane_ending how) { return r->last ? stop(r, how) : 0; };
	const unsigned char *p;
	if (!r->header) {
		if (!need(ipsheadersize))
			return wait(ORVANE_NOTIPS);
		if (memcmp(r->rec, ipsheader, ipsheadersize) != 0)
			return stop(r, ORVANE_NOTIPS);
		r->header = true;
		r->have = 0;
		r->rec = r->block;
		r->inheld = false;
	}
	if (r->have == 0 && r->left == 0)
		return r->last ? stop(r, ORVANE_ATEND) : 0;
	// Three bytes first, as the marker is no longer than that: asking for five would call a patch
	// that ends in the marker truncated.
	if (!need(3))
		return wait(ORVANE_TRUNCATED);
	if (memcmp(r->rec, ipsmarker, ipsmarkersize) == 0)
		return stop(r, ORVANE_ATMARKER);
	if (!need(5))
		return wait(ORVANE_TRUNCATED);
	p = r->rec;
	uint32_t size = uint32_t(p[3]) << 8 | p[4];
	// C3 50 is 50000 and passes, C3 51 is refused. Stopping here also keeps the largest request at
	// 5 + 50000 bytes, just what held has room for.
	if (size > ORVANE_MAXLITERAL) {
		r->refusedsize = size;
		return stop(r, ORVANE_REFUSED);
	}
	if (!need(size == 0 ? 8 : 5 + size))
		return wait(ORVANE_TRUNCATED);
	p = r->rec;
	rec->offset = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
	rec->run = size == 0;
	rec->length = rec->run ? uint32_t(p[5]) << 8 | p[6] : size;
	rec->value = rec->run ? p[7] : 0;
	rec->data = rec->run ? nullptr : p + 5;
	// Clearing the count leaves the bytes where they are, so rec->data still points at them when
	// the caller gets it.
	r->have = 0;
	r->accepted++;
	return 1;
}

orvane_ending orvane_ips_reader_ending(const orvane_reader *r)
{
	return r->ending;
}

uint64_t orvane_ips_reader_accepted(const orvane_reader *r)
{
	return r->accepted;
}

uint64_t orvane_ips_reader_trailing(const orvane_reader *r)
{
	return r->trailing;
}

uint32_t orvane_ips_reader_refused_size(const orvane_reader *r)
{
	return r->refusedsize;
}

int orvane_ips_whole(orvane_ending ending)
{
	return ending == ORVANE_ATMARKER || ending == ORVANE_ATEND;
}

size_t orvane_ips_ending_text(orvane_ending ending, uint64_t accepted, uint64_t trailing,
                              uint32_t refusedsize, char *text, size_t n)
{
	char s[128] = "";
	// Only whole records are accepted, so the one that failed is the next: after 2 accepted,
	// record 3.
	unsigned long long k = static_cast<unsigned long long>(accepted) + 1;
	int len = 0;
	switch (ending) {
	case ORVANE_READING:
		len = snprintf(s, sizeof s, "not ended yet");
		break;
	case ORVANE_ATMARKER:
		if (trailing == 0)
			len = snprintf(s, sizeof s, "at the end marker");
		else
			len = snprintf(s, sizeof s,
			               "at the end marker, %llu byte%s after it ignored",
			               static_cast<unsigned long long>(trailing),
			               trailing == 1 ? "" : "s");
		break;
	case ORVANE_ATEND:
		len = snprintf(s, sizeof s, "without an end marker");
		break;
	case ORVANE_TRUNCATED:
		len = snprintf(s, sizeof s, "truncated inside record %llu", k);
		break;
	case ORVANE_REFUSED:
		len = snprintf(s, sizeof s,
		               "record %llu refused (a literal of %lu bytes, more than 50000)", k,
		               static_cast<unsigned long>(refusedsize));
		break;
	case ORVANE_NOTIPS:
		len = snprintf(s, sizeof s, "not an IPS patch");
		break;
	}
	if (n > 0)
		snprintf(text, n, "%s", s);
	return static_cast<size_t>(len);
}

size_t orvane_ips_record_head(unsigned char head[8], const orvane_record *rec)
{
	uint32_t at = rec->offset, length = rec->length;
	unsigned char fields[8] = {static_cast<unsigned char>(at >> 16),
	                           static_cast<unsigned char>(at >> 8),
	                           static_cast<unsigned char>(at),
	                           static_cast<unsigned char>(rec->run ? 0 : length >> 8),
	                           static_cast<unsigned char>(rec->run ? 0 : length),
	                           static_cast<unsigned char>(length >> 8),
	                           static_cast<unsigned char>(length),
	                           rec->value};
	// All 8 bytes are written even for a literal, whose last three are left out of the count. A
	// run of 300 bytes of FF at 0x012345 gives 01 23 45 00 00 01 2C FF.
	memcpy(head, fields, 8);
	return rec->run ? 8 : 5;
}

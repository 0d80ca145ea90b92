/* BPS: the actions, from the end of the metadata to the footer. out is the
 * next byte of the target; sourcepos and targetpos are the two copies' read
 * cursors, which only moves change. */
#include <cstring>

#include "../common/delta.h"
#include "../common/number.h"
#include "format.h"

namespace {

const char kinds[4][12] = {"source read", "target read", "source copy", "target copy"};

/* Moves a cursor by the move m, to no more than limit. */
bool move(uint64_t &pos, uint64_t m, uint64_t limit)
{
	// The low bit of m is the direction and the rest the distance: 6 moves forward 3, 7 moves back
	// 3.
	uint64_t by = m >> 1;
	if (m & 1) {
		if (by > pos)
			return false;
		pos -= by;
	} else {
		// by is compared with limit first so that limit - by cannot wrap. Landing exactly on limit
		// is allowed.
		if (by > limit || pos > limit - by)
			return false;
		pos += by;
	}
	return true;
}

} // namespace

// Checks each action before carrying it out, so a null target gives a pure check of the same
// rules. With a target, the actions before a bad one have already been written when the error
// returns.
int bpswalk(const unsigned char *patch, const orvane_delta &d, const sourcein &source,
            resultout *target, uint64_t, orvane_deltafigures *f, char *why, size_t n)
{
	const unsigned char *p = patch + d.body, *end = patch + d.footer;
	// The smaller of the two sizes, so no read passes either the declared or the actual end.
	uint64_t sourcelimit = d.sourcesize < source.size ? d.sourcesize : source.size;
	int status = ORVANE_OK;
	uint64_t out = 0, sourcepos = 0, targetpos = 0;
	for (uint64_t k = 1; p < end; k++) {
		uint64_t number, m;
		if (!readnumber(p, end, number))
			return invalid(why, n,
			               "action %llu: its number runs past the body or past 64 bits",
			               (unsigned long long)k);
		// The low two bits choose the kind, the rest is the length less one: 7 is a target copy of
		// 2 bytes. No action is empty.
		unsigned kind = number & 3;
		uint64_t length = (number >> 2) + 1;
		// out never exceeds targetsize, so the subtraction cannot wrap, nor can out + length
		// below.
		if (length > d.targetsize - out)
			return invalid(why, n,
			               "action %llu (%s) writes past the target's %llu byte%s",
			               (unsigned long long)k, kinds[kind],
			               (unsigned long long)d.targetsize, plural(d.targetsize));
		switch (kind) {
		case 0:
			if (out + length > sourcelimit)
				return invalid(
				        why, n,
				        "action %llu (source read) reads past the source's end",
				        (unsigned long long)k);
			if (target)
				status = target->fromsource(source, out, length, why, n);
			break;
		case 1:
			if (length > uint64_t(end - p))
				return invalid(why, n,
				               "action %llu (target read) runs past the body",
				               (unsigned long long)k);
			if (target)
				status = target->put(p, length, why, n);
			p += length;
			break;
		case 2:
			if (!readnumber(p, end, m))
				return invalid(
				        why, n,
				        "action %llu: its move runs past the body or past 64 bits",
				        (unsigned long long)k);
			// The move leaves sourcepos at most sourcelimit, which keeps the subtraction from
			// wrapping.
			if (!move(sourcepos, m, sourcelimit) || length > sourcelimit - sourcepos)
				return invalid(why, n,
				               "action %llu (source copy) reads outside the source",
				               (unsigned long long)k);
			if (target)
				status = target->fromsource(source, sourcepos, length, why, n);
			sourcepos += length;
			break;
		case 3:
			if (!readnumber(p, end, m))
				return invalid(
				        why, n,
				        "action %llu: its move runs past the body or past 64 bits",
				        (unsigned long long)k);
			// Only the start must be below out. The copy may run into bytes it is itself writing:
			// with out 10, targetpos 9 and length 5, byte 9 is repeated five times.
			if (!move(targetpos, m, UINT64_MAX) || targetpos >= out)
				return invalid(why, n,
				               "action %llu (target copy) reads target bytes not "
				               "yet written",
				               (unsigned long long)k);
			if (target)
				status = target->fromtarget(targetpos, length, why, n);
			targetpos += length;
			break;
		}
		if (status != ORVANE_OK)
			return status;
		if (f) {
			f->actions[kind]++;
			f->bytes[kind] += length;
		}
		out += length;
	}
	// Too many bytes were refused above, so this catches too few.
	if (out != d.targetsize)
		return invalid(why, n, "the actions write %llu byte%s of the target's %llu",
		               (unsigned long long)out, plural(out),
		               (unsigned long long)d.targetsize);
	return ORVANE_OK;
}

/* UPS: the hunks, from the header to the footer. Each moves the position on
 * by its number, then exclusive-ors its bytes into the file up to its
 * ending 0, which keeps one byte more. The rules bound the position by the
 * larger of the two sizes, whichever way the patch is applied. The result
 * is made in order: the file's bytes (zeros past its end) up to each hunk,
 * then the hunk's over them. */
#include <cstring>

#include "../common/delta.h"
#include "../common/number.h"
#include "format.h"

namespace {

/* The result up to upto (no further than its size), unchanged: the file's
 * bytes while it lasts, then zeros. */
int keep(const sourcein &source, resultout &target, uint64_t kept, uint64_t upto, char *why,
         size_t n)
{
	uint64_t at = target.at();
	if (upto <= at)
		return ORVANE_OK;
	if (at < kept) {
		uint64_t k = (upto < kept ? upto : kept) - at;
		if (int status = target.fromsource(source, at, k, why, n))
			return status;
		at += k;
	}
	return target.zeros(upto - at, why, n);
}

/* The hunk's bytes over the result's, from the result's position on. */
int change(const sourcein &source, resultout &target, uint64_t kept, const unsigned char *p,
           uint64_t length, char *why, size_t n)
{
	while (length > 0) {
		if (int status = target.room(why, n))
			return status;
		uint64_t k = length < target.cap - target.fill ? length : target.cap - target.fill;
		if (int status = keep(source, target, kept, target.at() + k, why, n))
			return status;
		unsigned char *t = target.buf + target.fill - k;
		for (uint64_t i = 0; i < k; i++)
			t[i] ^= p[i];
		p += k;
		length -= k;
	}
	return ORVANE_OK;
}

} // namespace

int upswalk(const unsigned char *patch, const orvane_delta &d, const sourcein &source,
            resultout *target, uint64_t targetsize, orvane_deltafigures *f, char *why, size_t n)
{
	const unsigned char *p = patch + d.body, *end = patch + d.footer;
	uint64_t limit = d.sourcesize > d.targetsize ? d.sourcesize : d.targetsize;
	uint64_t kept = source.size < targetsize ? source.size : targetsize;
	uint64_t pos = 0;
	for (uint64_t k = 1; p < end; k++) {
		uint64_t skip;
		if (!readnumber(p, end, skip))
			return invalid(why, n,
			               "hunk %llu: its number runs past the body or past 64 bits",
			               (unsigned long long)k);
		if (pos > limit || skip > limit - pos)
			return invalid(why, n, "hunk %llu moves past the larger file's %llu byte%s",
			               (unsigned long long)k, (unsigned long long)limit,
			               plural(limit));
		pos += skip;
		const unsigned char *zero =
		        static_cast<const unsigned char *>(std::memchr(p, 0, size_t(end - p)));
		if (zero == nullptr)
			return invalid(why, n, "hunk %llu has no ending 0 before the footer",
			               (unsigned long long)k);
		uint64_t changed = uint64_t(zero - p);
		if (changed > limit - pos)
			return invalid(why, n,
			               "hunk %llu changes bytes past the larger file's %llu byte%s",
			               (unsigned long long)k, (unsigned long long)limit,
			               plural(limit));
		if (target && pos < targetsize) {
			uint64_t upto = changed < targetsize - pos ? changed : targetsize - pos;
			int status = keep(source, *target, kept, pos, why, n);
			if (status == ORVANE_OK)
				status = change(source, *target, kept, p, upto, why, n);
			if (status != ORVANE_OK)
				return status;
		}
		if (f) {
			f->hunks++;
			f->changed += changed;
		}
		pos += changed;
		p = zero + 1;
		/* An ending 0 may fall at the limit, but no hunk after it: nor may pos
		 * go past 2^64 - 1. */
		if (pos == limit && p < end)
			return invalid(why, n, "hunk %llu moves past the larger file's %llu byte%s",
			               (unsigned long long)k + 1, (unsigned long long)limit,
			               plural(limit));
		pos++;
	}
	return target ? keep(source, *target, kept, targetsize, why, n) : ORVANE_OK;
}

/* UPS: the hunks, from the header to the footer. Each moves the position on
 * by its number, then exclusive-ors its bytes into the file up to its
 * ending 0, which keeps one byte more. The rules bound the position by the
 * larger of the two sizes, whichever way the patch is applied. */
#include <cstring>

#include "../common/delta.h"
#include "../common/number.h"
#include "format.h"

int upswalk(const unsigned char *patch, const orvane_delta &d, const unsigned char *source,
            uint64_t sourcesize, unsigned char *target, uint64_t targetsize, orvane_deltafigures *f,
            char *why, size_t n)
{
	const unsigned char *p = patch + d.body, *end = patch + d.footer;
	uint64_t limit = d.sourcesize > d.targetsize ? d.sourcesize : d.targetsize;
	if (target) {
		uint64_t kept = sourcesize < targetsize ? sourcesize : targetsize;
		if (kept > 0)
			std::memcpy(target, source, size_t(kept));
		std::memset(target + kept, 0, size_t(targetsize - kept));
	}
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
			unsigned char *t = target + pos;
			for (uint64_t i = 0; i < upto; i++)
				t[i] ^= p[i];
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
	return ORVANE_OK;
}

#include <algorithm>
#include <cstring>

#include "emit.h"

/* The patch as orvane reads it: "PATCH", the records, "EOF". */
uint64_t readout::size() const
{
	uint64_t n = ipsheadersize + ipsmarkersize;
	for (const record &r : records)
		n += r.run ? uint64_t(runcost) : literalcost + r.length;
	return n;
}

/* One piece at a time into out (the header, a record, the end marker), and
 * from there to the caller, who may take it in any amounts. */
size_t readout::read(unsigned char *to, size_t n)
{
	size_t given = 0;
	while (given < n) {
		if (outat == outheld) {
			outat = outheld = 0;
			if (!started) {
				memcpy(out, ipsheader, ipsheadersize);
				outheld = ipsheadersize;
				started = true;
			} else if (next < records.size()) {
				const record &r = records[next++];
				orvane_record rec = {r.offset, r.length, r.run, r.value, nullptr};
				outheld = orvane_ips_record_head(out, &rec);
				if (!r.run) {
					literals.literalbytes(r.offset, r.length, out + outheld);
					outheld += r.length;
				}
			} else if (!ended) {
				memcpy(out, ipsmarker, ipsmarkersize);
				outheld = ipsmarkersize;
				ended = true;
			} else {
				break;
			}
		}
		size_t k = std::min(n - given, outheld - outat);
		memcpy(to + given, out + outat, k);
		outat += k;
		given += k;
	}
	return given;
}

/* IPS's row, and its framing for the callers that write records
 * themselves. The delta calls do not take it: it has no header to read,
 * nor a file to check. */
#include <cstring>

#include "format.h"

/* The smallest: the header alone, which ends between two records. */
const formatinfo ipsformat = {ORVANE_IPS,    "IPS",   "ips",   ".ips", {'P', 'A', 'T', 'C', 'H'}, 5,
                              ipsheadersize, nullptr, nullptr, nullptr};

size_t orvane_ips_header(unsigned char header[5])
{
	std::memcpy(header, ipsheader, ipsheadersize);
	return ipsheadersize;
}

size_t orvane_ips_footer(unsigned char footer[3])
{
	std::memcpy(footer, ipsmarker, ipsmarkersize);
	return ipsmarkersize;
}

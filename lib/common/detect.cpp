#include <cstring>

#include "../orvane.h"

orvane_format orvane_detect(const unsigned char *patch, size_t n)
{
	if (patch == nullptr)
		return ORVANE_NOTAPATCH;
	if (n >= 5 && std::memcmp(patch, "PATCH", 5) == 0)
		return ORVANE_IPS;
	if (n >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
		return ORVANE_BPS;
	if (n >= 4 && std::memcmp(patch, "UPS1", 4) == 0)
		return ORVANE_UPS;
	return ORVANE_NOTAPATCH;
}

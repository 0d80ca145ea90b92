#include "../orvane.h"

const char *orvane_version(void)
{
	return ORVANE_VERSION;
}

#include <cerrno>
#include <cstring>

#include "../common/archive.h"
#include "orvane-show.h"

/* The file goes to the survey as it is read; the size is counted from the
 * bytes read, not taken from what the system reports. */
void readfile()
{
	FILE *f = openoperand(filename);
	static unsigned char block[1 << 16];
	for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
		if (orvane_ips_survey_file(survey, block, n) != ORVANE_OK)
			filefailed(filename, strerror(ENOMEM));
	if (ferror(f))
		errnofailed(filename);
	fclose(f);
}

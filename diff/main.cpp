#include <cstdlib>

#include "orvane-diff.h"

static FILE *openinput(const char *name)
{
	FILE *f = fopen(name, "rb");
	if (f == nullptr)
		errnofailed(name);
	return f;
}

int main(int argc, char *argv[])
{
	program = "orvane-diff";
	if (takeoptions(argc, argv, "usage: orvane-diff original modified patch.ips",
	                "Writes the smallest IPS patch that turns original into modified.") != 3)
		usage();
	originalname = argv[1];
	modifiedname = argv[2];
	patchname = argv[3];
	checkoutput(patchname);
	if (isoutput(originalname) || isoutput(modifiedname)) {
		fprintf(stderr, "orvane-diff: %s is one of the files to compare\n", patchname);
		return statusfailed;
	}

	originalfile = openinput(originalname);
	modifiedfile = openinput(modifiedname);
	comparefiles();
	planrecords();

	writepatch();
	closeoutput();
	fclose(originalfile);
	fclose(modifiedfile);
	return statusok;
}

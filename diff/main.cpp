#include <cstdlib>

#include "orvane-diff.h"

const char *originalname;
const char *modifiedname;
const char *patchname;
FILE *originalfile;
FILE *modifiedfile;
unsigned char window[windowsize];
uint64_t windowbits[windowsize / 64];
uint64_t windowwords[windowsize / 64 / 64];
uint32_t modifiedsize;
uint32_t end;
uint32_t lowend;
std::vector<record> records;

void refused(const std::string &why)
{
	fail(statusrefused, "%s", why.c_str());
}

void shorter()
{
	refused(std::string(modifiedname) + " is shorter than " + originalname +
	        ": a patch cannot shrink a file");
}

void unreachable(uint64_t at)
{
	char where[64];
	snprintf(where, sizeof where, "%llu (0x%llX)", static_cast<unsigned long long>(at),
	         static_cast<unsigned long long>(at));
	refused(std::string(modifiedname) + " differs from " + originalname + " at offset " +
	        where + ", past the last offset a patch can write");
}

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
		fail(statuserror, "%s is one of the files to compare", patchname);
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

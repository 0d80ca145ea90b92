/* The run state of orvane-diff, and its ways out when no patch can be made,
 * apart from main so that the tests can run the planner on its own. */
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
	dropoutput();
	fprintf(stderr, "orvane-diff: %s\n", why.c_str());
	exit(statusrefused);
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

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "../common/system.h"
#include "orvane-diff.h"

const char *originalname;
const char *modifiedname;
const char *patchname;
FILE *originalfile;
FILE *modifiedfile;
orvane_creator *creator;

int main(int argc, char *argv[])
{
	program = "orvane-diff";
	if (takeoptions(argc, argv, "usage: orvane-diff original modified patch.ips",
	                "Writes an IPS patch that turns original into modified, as small "
	                "as its model allows (see the man page).") != 3)
		usage();
	originalname = argv[1];
	modifiedname = argv[2];
	patchname = argv[3];
	checkoutput(patchname);
	if (isoutput(originalname) || isoutput(modifiedname))
		fail(statuserror, "%s is one of the files to compare", patchname);

	originalfile = openinput(originalname);
	modifiedfile = openinput(modifiedname);
	/* The size only sizes memory: the bytes read decide. */
	std::error_code failed;
	uintmax_t size = std::filesystem::file_size(pathof(modifiedname), failed);
	creator = orvane_creator_new(failed ? 0 : size);
	if (creator == nullptr)
		filefailed(modifiedname, strerror(ENOMEM));
	comparefiles();

	writepatch();
	closeoutput();
	fclose(originalfile);
	fclose(modifiedfile);
	return statusok;
}

static size_t readblock(FILE *f, const char *name, unsigned char *to)
{
	size_t got = fread(to, 1, ORVANE_BLOCK, f);
	if (got < ORVANE_BLOCK && ferror(f))
		errnofailed(name);
	return got;
}

/* Both files are read side by side, in blocks straight into the creator's
 * memory, until the modified file ends. */
void comparefiles()
{
	setvbuf(originalfile, nullptr, _IONBF, 0);
	setvbuf(modifiedfile, nullptr, _IONBF, 0);
	int more;
	do {
		unsigned char *o, *m;
		orvane_create_blocks(creator, &o, &m);
		size_t on = readblock(originalfile, originalname, o);
		size_t mn = readblock(modifiedfile, modifiedname, m);
		more = orvane_create_took(creator, on, mn);
	} while (more == 1);
	if (more == ORVANE_ENOMEM)
		filefailed(modifiedname, strerror(ENOMEM));
	if (more == ORVANE_ECREATE) {
		uint64_t at;
		orvane_create_why(creator, &at, nullptr, 0);
		if (at == UINT64_MAX)
			fail(statusrefused, "%s is shorter than %s: a patch cannot shrink a file",
			     modifiedname, originalname);
		fail(statusrefused,
		     "%s differs from %s at offset %llu (0x%llX), past the last offset a patch can "
		     "write",
		     modifiedname, originalname, static_cast<unsigned long long>(at),
		     static_cast<unsigned long long>(at));
	}
}

/* The patch in large writes: it may hold millions of records. */
void writepatch()
{
	static unsigned char block[1 << 16];
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	for (size_t n; (n = orvane_create_read(creator, block, sizeof block)) > 0;)
		putoutput(block, n);
}

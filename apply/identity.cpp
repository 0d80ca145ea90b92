/* --verbose, --expect and --dat: the file's identity, taken as it is loaded,
 * or where it is read at offsets from a BPS or UPS patch's pass over it (for
 * other patches, in a pass of its own before them), and the result's, as it
 * is written. */
#include "../common/dat.h"
#include "../common/hashes.h"
#include "orvane-apply.h"

bool verbose;
const char *expected, *datname;
static std::vector<datrom> dat;
static bool identified;
static identifier result;

static bool asked()
{
	return verbose || expected != nullptr || datname != nullptr;
}

void identifyoptions()
{
	if (expected != nullptr)
		checkexpected(expected);
	if (datname != nullptr)
		dat = readdat(datname);
	identifystart(result, false, 0);
}

/* The lines go to standard output, which orvane-apply otherwise leaves
 * empty; they are written as they come, each whole. */
static void put(const std::string &lines)
{
	if (fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() || fflush(stdout) != 0)
		errnofailed("standard output");
}

static void identified1(const identity &id)
{
	identified = true;
	bool bare = false;
	if (expected != nullptr)
		expect(id, filename, expected, &bare);
	std::string out;
	if (verbose)
		out += identitylines(id, "file ");
	if (bare)
		fprintf(stderr, "%s: note: %s: its %s is the one expected without its %s\n",
		        program, filename, expectedkind(expected), headername(id));
	if (datname != nullptr)
		out += dumplines(dat, datname, id, "file ");
	put(out);
}

void identifyinput()
{
	if (!asked() || identified)
		return;
	identified1(identifyfile(filename));
}

static identifier along;
static bool alongon, alongdropped;
static uint64_t alongat, alongsize;

bool identifyalongstart(uint64_t size)
{
	if (!asked() || identified)
		return false;
	identifystart(along, true, size);
	alongon = true;
	alongdropped = false;
	alongat = 0;
	alongsize = size;
	return true;
}

void identifyalong(uint64_t at, const unsigned char *bytes, size_t n)
{
	if (!alongon || alongdropped || alongat == alongsize)
		return;
	if (at != alongat || n > alongsize - alongat) {
		alongdropped = true;
		return;
	}
	identifyfeed(along, bytes, n);
	alongat += n;
}

void identifyalongend()
{
	if (!alongon)
		return;
	alongon = false;
	if (!alongdropped && alongat == alongsize)
		identified1(identifyend(along));
	else
		identifyinput();
}

void identifyloaded()
{
	if (!asked() || identified)
		return;
	identified1(identifymemory(file.bytes, file.size));
}

/* The result's size, where it is known before it is written: a header is
 * then looked for only where the size says so. */
void resultsize(uint64_t size)
{
	identifystart(result, true, size);
}

void resultfeed(const unsigned char *bytes, size_t n)
{
	if (asked())
		identifyfeed(result, bytes, n);
}

void showresult()
{
	if (!verbose && datname == nullptr)
		return;
	identity id = identifyend(result);
	std::string out;
	if (verbose)
		out += identitylines(id, "result ");
	if (datname != nullptr)
		out += dumplines(dat, datname, id, "result ");
	put(out);
}

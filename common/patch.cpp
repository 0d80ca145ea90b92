#include <cerrno>
#include <cstring>

#include "common.h"
#include "patch.h"

orvane_record record;
orvane_ending ending;
uint64_t accepted;
uint64_t trailing;
uint32_t refusedsize;

static FILE *patch;
static const char *patchname;
static orvane_reader *reader;
static unsigned char buffer[1 << 18];
static size_t fed;

/* The reader takes the patch as it is read, a block at a time. */
static void feed()
{
	size_t n = fread(buffer, 1, sizeof buffer, patch);
	if (n == 0 && ferror(patch))
		errnofailed(patchname);
	orvane_ips_reader_feed(reader, buffer, n, n == 0);
	fed = n;
}

orvane_format patchformat()
{
	feed();
	return orvane_detect(buffer, fed);
}

memfile loadpatch()
{
	return loadfile(patch, patchname, buffer, fed);
}

void openpatch(const char *name, FILE *f)
{
	patchname = name;
	patch = f != nullptr ? f : fopen(name, "rb");
	if (patch == nullptr)
		errnofailed(name);
	setvbuf(patch, nullptr, _IONBF, 0);
	reader = orvane_ips_reader_new();
	if (reader == nullptr)
		filefailed(name, strerror(ENOMEM));
}

static bool stop()
{
	ending = orvane_ips_reader_ending(reader);
	refusedsize = orvane_ips_reader_refused_size(reader);
	if (ending == ORVANE_ATMARKER)
		while (!feof(patch))
			feed();
	trailing = orvane_ips_reader_trailing(reader);
	return false;
}

bool nextrecord()
{
	for (;;) {
		int got = orvane_ips_reader_next(reader, &record);
		if (got == 1) {
			accepted = orvane_ips_reader_accepted(reader);
			return true;
		}
		if (got < 0)
			return stop();
		feed();
	}
}

void closepatch()
{
	fclose(patch);
	orvane_ips_reader_free(reader);
	reader = nullptr;
}

const char *endingtext()
{
	static char text[128];
	orvane_ips_ending_text(ending, accepted, trailing, refusedsize, text, sizeof text);
	return text;
}

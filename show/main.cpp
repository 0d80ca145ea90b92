#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "../common/archive.h"
#include "../common/formats.h"
#include "../common/forms.h"
#include "../common/system.h"
#include "orvane-show.h"

const char *patchname;
const char *filename;
orvane_survey *survey;
orvane_figures figures;

static char outbuffer[1 << 16];

/* The report is written whole, or the run fails. */
/* A list of millions of records stops at the first failed write. */
void stdoutfailed()
{
	if (outputpipeclosed())
		exit(statuspipeclosed);
	errnofailed("standard output");
}

static int shown(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout))
		stdoutfailed();
	return status;
}

int main(int argc, char *argv[])
{
	program = "orvane-show";
	const char *expected = nullptr, *datname = nullptr;
	const commandoption options[] = {
	        {"--expect", nullptr, &expected, "--expect=HASH",
	         "with a file alone: refuse it unless its CRC32, MD5, SHA-1 or SHA-256 is HASH"},
	        {"--dat", nullptr, &datname, "--dat=DAT",
	         "with a file alone: name its dump from DAT, a Logiqx XML file"},
	        {nullptr, nullptr, nullptr, nullptr, nullptr}};
	int operands = takeoptions(
	        argc, argv, "usage: orvane-show patch [file] | [--expect=HASH] [--dat=DAT] file",
	        ("Lists the records of an IPS patch and how orvane would end on it; with a file, "
	         "tries the patch on it without changing it. Shows a " +
	         formatlist("or", ORVANE_BPS) +
	         " patch's sizes, checksums and actions; with a file, says whether orvane-apply "
	         "would apply the patch to it. A file alone that is no patch, or one given with "
	         "--expect or --dat, is shown by its size, CRC32, MD5, SHA-1 and SHA-256.")
	                .c_str(),
	        false, options);
	if (operands < 1 || operands > 2 || (operands == 2 && (expected || datname)))
		usage();
	patchname = takemember(argv[1], patchmember);
	filename = operands == 2 ? takemember(argv[2], filemember) : nullptr;
	setvbuf(stdout, outbuffer, _IOFBF, sizeof outbuffer);
#ifdef SIGXFSZ
	/* Output past a file-size limit then fails and is reported, as orvane's. */
	signal(SIGXFSZ, SIG_IGN);
#endif

	if (expected != nullptr || datname != nullptr)
		return shown(showidentity(patchname, expected, datname));
	openpatch(patchname, openoperand(patchname));
	orvane_format format = patchformat();
	if (format == ORVANE_NOTAPATCH && filename == nullptr) {
		closepatch();
		return shown(showidentity(patchname, nullptr, nullptr));
	}
	if (format == ORVANE_BPS || format == ORVANE_UPS)
		return shown(showdelta(format));
	if (format == ORVANE_VCDIFF)
		return shown(showvcdiff());
	if (format == ORVANE_NOTAPATCH)
		fail(statusrefused, "%s: not an %s patch", patchname, formatlist("or").c_str());
	survey = orvane_ips_survey_new(filename != nullptr);
	if (survey == nullptr)
		filefailed(patchname, strerror(ENOMEM));
	if (filename != nullptr)
		readfile();
	while (nextrecord()) {
		int64_t changes = orvane_ips_survey_record(survey, &record);
		if (changes < 0)
			filefailed(filename, strerror(ENOMEM));
		listrecord(static_cast<uint64_t>(changes));
		if (ferror(stdout))
			stdoutfailed();
	}
	closepatch();
	orvane_ips_survey_figures(survey, &figures);
	summary();
	return shown(orvane_ips_whole(ending) ? statusok : statusrefused);
}

static char *puthex(char *at, uint32_t value, int digits)
{
	static const char hex[] = "0123456789ABCDEF";
	for (int i = digits - 1; i >= 0; i--)
		at[i] = hex[value & 15], value >>= 4;
	return at + digits;
}

static char *putnumber(char *at, uint64_t n)
{
	char digits[24];
	int k = 0;
	do
		digits[k++] = static_cast<char>('0' + n % 10);
	while ((n /= 10) != 0);
	while (k > 0)
		*at++ = digits[--k];
	return at;
}

static char *putword(char *at, const char *word)
{
	while (*word != '\0')
		*at++ = *word++;
	return at;
}

/* 0x000000 literal 5 48 6F 77 64 79 (4 changes), formatted by hand: a patch
 * may have millions of records. */
void listrecord(uint64_t changes)
{
	char line[128], *at = putword(line, "0x");
	at = puthex(at, record.offset, 6);
	at = putword(at, record.run ? " run " : " literal ");
	at = putnumber(at, record.length);
	if (record.run) {
		at = puthex(putword(at, " 0x"), record.value, 2);
	} else {
		for (uint32_t i = 0; i < record.length && i < 16; i++)
			at = puthex(putword(at, " "), record.data[i], 2);
		if (record.length > 16)
			at = putword(at, " ...");
	}
	if (filename != nullptr)
		at = putword(putnumber(putword(at, " ("), changes),
		             changes == 1 ? " change)" : " changes)");
	*at++ = '\n';
	fwrite(line, 1, static_cast<size_t>(at - line), stdout);
}

void summary()
{
	const orvane_figures &f = figures;
	printf("records: %llu (%llu literal%s, %llu run%s)\n",
	       static_cast<unsigned long long>(f.literals + f.runs),
	       static_cast<unsigned long long>(f.literals), plural(f.literals),
	       static_cast<unsigned long long>(f.runs), plural(f.runs));
	if (f.written == 0)
		printf("writes: nothing\n");
	else
		printf("writes: %llu byte%s, from 0x%06X to 0x%06X\n",
		       static_cast<unsigned long long>(f.written), plural(f.written), f.lowest,
		       f.highest);
	printf("ends: %s\n", endingtext());
	if (f.overlaps > 0)
		printf("overlaps: %llu\n", static_cast<unsigned long long>(f.overlaps));
	if (filename == nullptr)
		return;
	printf("file: %llu -> %llu byte%s, %llu %s\n", static_cast<unsigned long long>(f.oldsize),
	       static_cast<unsigned long long>(f.newsize), plural(f.newsize),
	       static_cast<unsigned long long>(f.changed),
	       f.changed == 1 ? "byte changes" : "bytes change");
	if (f.gaps > 0) {
		printf("gap: record %llu starts at 0x%06X, past the file's end at 0x%06X",
		       static_cast<unsigned long long>(f.firstgap), f.gapat, f.gapend);
		if (f.gaps > 1)
			printf(", and %llu more %s past its end",
			       static_cast<unsigned long long>(f.gaps - 1),
			       f.gaps - 1 == 1 ? "record starts" : "records start");
		printf("; the system fills the gap (zeros on most systems): the patch may be for "
		       "another file\n");
	}
	if (f.changed == 0 && orvane_ips_whole(ending))
		printf("note: the patch changes nothing in %s: it may have been applied already\n",
		       filename);
	if (f.headerhint)
		printf("note: %s; orvane-shift converts a patch between the two forms\n",
		       copiersize(filename).c_str());
}

#include <cstdlib>
#include <cstring>

#include "runstate.h"

/*
 * The patch, front to back; numbers are unsigned, most significant byte first.
 *
 *	header		5	"PATCH"
 *	records, each:
 *	  offset	3	where it goes in the target; "EOF" ends the patch instead
 *	  size		2	bytes of data; 0 makes it a run record
 *	  data		size	(literal record) the bytes to write
 *	  run length	2	(run record) how many bytes the run writes
 *	  run value	1	(run record) the byte it repeats
 *	end marker	3	"EOF"; nothing after it is read
 *
 * A record cut short is never applied: a short read ends the run, as a read
 * error when the stream says so, as a truncated patch otherwise.
 */
[[noreturn]] static void patchfailed()
{
	if (ferror(patchfile))
		patcherror();
	else
		fprintf(stderr, "Patch file %s: truncated inside a record\n", patchname);
	exit(statusfailed);
}

void isitanips()
{
	size_t got = fread(header, 1, sizeof header, patchfile);
	if (got < sizeof header && ferror(patchfile))
		patchfailed();
	if (got < sizeof header || memcmp(header, "PATCH", sizeof header) != 0) {
		fprintf(stderr, "Invalid IPS format\n");
		exit(statusfailed);
	}
}

/* Returns with the end-of-file indicator set when the patch ends between
 * records. */
void getaddress()
{
	size_t got = fread(addarray, 1, sizeof addarray, patchfile);
	if (got == 0 && !ferror(patchfile))
		return;
	if (got < sizeof addarray)
		patchfailed();
	if (memcmp(addarray, "EOF", sizeof addarray) == 0)
		closefiles();
	address = addarray[0] << 16 | addarray[1] << 8 | addarray[2];
}

void getnumbytes()
{
	if (fread(bytesarray, 1, sizeof bytesarray, patchfile) < sizeof bytesarray)
		patchfailed();
	numbytes = static_cast<uint32_t>(bytesarray[0] << 8 | bytesarray[1]);
	if (numbytes == 0)
		getrle();
	if (numbytes > maxchunk) {
		printf("Debug: numbytes=%lu\n", static_cast<unsigned long>(numbytes));
		overload = statusrefused;
		closefiles();
	}
}

void getrle()
{
	if (fread(rlearray, 1, sizeof rlearray, patchfile) < sizeof rlearray)
		patchfailed();
	rlebytes = static_cast<uint32_t>(rlearray[0] << 8 | rlearray[1]);
	rlebyte = rlearray[2];
}

void getchunk()
{
	if (fread(chunkarray, 1, numbytes, patchfile) < numbytes)
		patchfailed();
}

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "../common/system.h"
#include "runstate.h"

FILE *sourcefile;
FILE *patchfile;
const char *sourcename;
const char *patchname;
unsigned char header[5];
unsigned char addarray[3];
unsigned char bytesarray[2];
unsigned char rlearray[3];
int32_t address;
uint32_t numbytes;
uint32_t rlebytes;
uint8_t rlebyte;
unsigned char chunkarray[maxchunk];
uint32_t count;
int overload;
long position;
unsigned char patchbuffer[patchblock];

int main(int argc, char *argv[])
{
	openstdstreams(statusfailed);
#ifdef SIGXFSZ
	/* A write past a file-size limit then fails and is reported. */
	signal(SIGXFSZ, SIG_IGN);
#endif
	fprintf(stderr, "Orvane\n");
	if (argc != 3) {
		fprintf(stderr, "usage: orvane source.ext patch.ips\n");
		return statusfailed;
	}
	int unheld = unrepresented(argc, argv);
	sourcename = argv[1];
	patchname = argv[2];
	if (unheld != 0) {
		errno = EILSEQ;
		if (unheld == 1)
			sourceerror();
		else
			patcherror();
		return statusfailed;
	}
	if (samefile()) {
		fprintf(stderr, "Source file %s and patch file %s are the same file\n", sourcename,
		        patchname);
		return statusfailed;
	}

	sourcefile = fopen(sourcename, "r+b");
	if (sourcefile == nullptr) {
		sourceerror();
		return statusfailed;
	}
	patchfile = fopen(patchname, "rb");
	if (patchfile == nullptr) {
		patcherror();
		return statusfailed;
	}
	/* A buffered update stream reads a block of the target back in on every
	 * seek; unbuffered, a record is one seek and one write. */
	setvbuf(sourcefile, nullptr, _IONBF, 0);
	setvbuf(patchfile, reinterpret_cast<char *>(patchbuffer), _IOFBF, sizeof patchbuffer);

	isitanips();
	while (!feof(patchfile)) {
		getaddress();
		if (feof(patchfile))
			break;
		getnumbytes();
		if (numbytes != 0) {
			getchunk();
			applypatch();
		} else {
			applyrle();
		}
	}
	closefiles();
}

/* Closing the target writes out what its stream still holds, so a failed
 * close is a failed write. */
void closefiles()
{
	int status = overload;

	if (fclose(sourcefile) != 0) {
		sourceerror();
		status = statusfailed;
	}
	fclose(patchfile);
	if (overload != 0)
		printf("The patch file has requested a patch size greater than the\n"
		       "maximum patch size this version can handle.  The maximum\n"
		       "patch size is currently set to: %u\n",
		       static_cast<unsigned>(maxchunk));
	exit(status);
}

/* Patching a patch with itself would rewrite the records still to be read.
 * Where the system cannot tell, the opens report what is wrong. */
bool samefile()
{
	std::error_code ec;
	return std::filesystem::equivalent(pathof(sourcename), pathof(patchname), ec) && !ec;
}

/* The system's reason for the last failure on each file, in one write so
 * that nothing comes between its parts. */
void sourceerror()
{
	fprintf(stderr, "Source file %s: %s\n", sourcename, strerror(errno));
}

void patcherror()
{
	fprintf(stderr, "Patch file %s: %s\n", patchname, strerror(errno));
}

void sourcefailed()
{
	sourceerror();
	exit(statusfailed);
}

/* What orvane-diff, orvane-show and orvane-shift share: the command line and
 * the safe writing of an output file. */
#ifndef ORVANE_COMMON_H
#define ORVANE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum { statusok = 0, statusrefused = 1, statusfailed = 2 };

/* A record's head as orvane reads it: the 3-byte offset and the 2-byte size,
 * big-endian; a run has size 0, then its 2-byte length and its byte. Returns
 * how many of the 8 bytes it fills; a literal's data follows them. */
inline size_t recordhead(unsigned char head[8], uint32_t offset, uint32_t length, bool run,
                         unsigned char value)
{
	unsigned char fields[8] = {static_cast<unsigned char>(offset >> 16),
	                           static_cast<unsigned char>(offset >> 8),
	                           static_cast<unsigned char>(offset),
	                           static_cast<unsigned char>(run ? 0 : length >> 8),
	                           static_cast<unsigned char>(run ? 0 : length),
	                           static_cast<unsigned char>(length >> 8),
	                           static_cast<unsigned char>(length),
	                           value};
	for (int i = 0; i < 8; i++)
		head[i] = fields[i];
	return run ? 8 : 5;
}

/* options.cpp */
/* Takes --help, --version and --; any other option is a usage error. */
int takeoptions(int argc, char *argv[], const char *usage, const char *about, bool numbers = false);
[[noreturn]] void usage();
extern const char *program;

/* output.cpp */
/* The output is written to a temporary file beside the file it replaces and
 * renamed over it only when whole. */
void checkoutput(const char *name); /* refuses what is not a regular file */
bool isoutput(const char *path);    /* names the same file as the output */
FILE *openoutput();
void putoutput(const void *bytes, size_t n);
void closeoutput();
void dropoutput(); /* on every failure: the old file stays as it was */
[[noreturn]] void outputfailed(const std::string &reason);

/* Reports "program: name: reason" and ends with statusfailed, after
 * dropping the output. */
[[noreturn]] void filefailed(const char *name, const std::string &reason);
[[noreturn]] void errnofailed(const char *name);

#endif

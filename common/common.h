/* What the companions share: the command line and the safe writing of an
 * output file. */
#ifndef ORVANE_COMMON_H
#define ORVANE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/* Not orvane's: its failures end with -1, these with 2. */
enum { statusok = 0, statusrefused = 1, statuserror = 2 };

/* Every noun after a number agrees with it: "1 byte", "0 bytes". */
inline const char *plural(uint64_t n)
{
	return n == 1 ? "" : "s";
}

/* fail.cpp */
extern const char *program; /* what messages begin with */
/* Every failure ends here: writes "program: " and the message in one write,
 * and ends with the status (an output still unfinished is then dropped). */
[[noreturn]] void fail(int status, const char *format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
/* "program: name: reason", status 2. */
[[noreturn]] void filefailed(const char *name, const std::string &reason);
[[noreturn]] void errnofailed(const char *name);
/* Opens a file to read, or fails with its name and the system's reason. */
FILE *openinput(const char *name);
/* A count as messages write it, in groups of three: "4,294,971,392". */
std::string grouped(uint64_t n);

/* options.cpp */
/* An option of a command's own, ended by one with a null name: a flag, set
 * when given, or one that takes a value (given once): the next argument, or
 * what follows "=" in the same one. --help shows it as shown, then what it
 * does. */
struct commandoption {
	const char *name;
	bool *flag;
	const char **value;
	const char *shown;
	const char *help;
};
/* Takes --help, --version, -- and the command's own options; any other
 * option is a usage error. --help prints usage, about, each option and
 * where the manual is. */
int takeoptions(int argc, char *argv[], const char *usage, const char *about, bool numbers = false,
                const commandoption *own = nullptr);
[[noreturn]] void usage();

/* output.cpp */
/* The output is written to a temporary file beside the file it replaces (on
 * Linux, one with no name) and put in its place only when whole; a run that
 * ends before that drops it. */
void checkoutput(const char *name); /* refuses what is not a regular file */
bool isoutput(const char *path);    /* names the same file as the output */
FILE *openoutput();
void putoutput(const void *bytes, size_t n);
/* n bytes of what was put so far, from the offset at. */
void readoutput(uint64_t at, void *bytes, size_t n);
void closeoutput();
/* Removes the temporary output, if any: safe in a signal handler. */
void removeoutput();
[[noreturn]] void outputfailed(const std::string &reason);

#endif

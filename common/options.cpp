#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "system.h"

static const char *usageline;

void usage()
{
	fprintf(stderr, "%s\n", usageline);
	exit(statuserror);
}

/* --help and --version end here: their output may fail like any other. */
[[noreturn]] static void printed()
{
	if (fflush(stdout) != 0 || ferror(stdout))
		errnofailed("standard output");
	exit(statusok);
}

/* argv[i] as one of the command's own options, if it is one; a value is the
 * next argument. */
static bool takeown(const commandoption *own, int argc, char *argv[], int &i)
{
	for (; own != nullptr && own->name != nullptr; own++) {
		if (strcmp(argv[i], own->name) != 0)
			continue;
		if (own->flag != nullptr) {
			*own->flag = true;
			return true;
		}
		if (i + 1 == argc || *own->value != nullptr)
			::usage();
		*own->value = argv[++i];
		return true;
	}
	return false;
}

/* Options may stand anywhere before "--", which ends them so that files
 * named like options can be given; "-" alone is an operand, and so is a
 * negative number where the command takes one. The operands are moved to
 * argv[1] on; their count is returned. */
int takeoptions(int argc, char *argv[], const char *usage, const char *about, bool numbers,
                const commandoption *own)
{
	openstdstreams(statuserror);
	usageline = usage;
	if (int i = unrepresented(argc, argv))
		filefailed(argv[i], strerror(EILSEQ));
	int n = 1;
	bool options = true;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		bool number = numbers && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
		if (!options || a[0] != '-' || a[1] == '\0' || number) {
			argv[n++] = argv[i];
		} else if (strcmp(a, "--") == 0) {
			options = false;
		} else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
			printf("%s\n%s\n%s\n", usage, about,
			       "-h or --help: this text; --version: the version; --: the end of "
			       "the options.");
			printed();
		} else if (strcmp(a, "--version") == 0) {
			printf("%s %s\n", program, ORVANE_VERSION);
			printed();
		} else if (!takeown(own, argc, argv, i)) {
			::usage();
		}
	}
	return n - 1;
}

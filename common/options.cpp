#include <algorithm>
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

/* One line an option, its description in a column of its own; then where
 * the manual is for a system without man, as Windows and minimal ones are. */
[[noreturn]] static void help(const char *usage, const char *about, const commandoption *own)
{
	static const commandoption common[] = {
	        {"", nullptr, nullptr, "-h, --help", "print this text"},
	        {"", nullptr, nullptr, "--version", "print the version"},
	        {"", nullptr, nullptr, "--",
	         "end the options (for a file whose name begins with -)"},
	        {nullptr, nullptr, nullptr, nullptr, nullptr}};
	printf("%s\n%s\nOptions:\n", usage, about);
	int width = 0;
	for (const commandoption *list : {own, common})
		for (const commandoption *o = list; o != nullptr && o->name != nullptr; o++)
			width = std::max(width, static_cast<int>(strlen(o->shown)));
	for (const commandoption *list : {own, common})
		for (const commandoption *o = list; o != nullptr && o->name != nullptr; o++)
			printf("  %-*s  %s\n", width, o->shown, o->help);
#ifdef _WIN32
	printf("The manual: %s.1.txt, beside this program, and README.md.\n", program);
#else
	printf("The manual: man %s; without man (package man-db), README.md.\n", program);
#endif
	printed();
}

/* argv[i] as one of the command's own options, if it is one; a value is the
 * next argument, or follows the name and "=". */
static bool takeown(const commandoption *own, int argc, char *argv[], int &i)
{
	for (; own != nullptr && own->name != nullptr; own++) {
		size_t n = strlen(own->name);
		if (strncmp(argv[i], own->name, n) != 0)
			continue;
		bool joined = argv[i][n] == '=';
		if (argv[i][n] != '\0' && !(joined && own->value != nullptr))
			continue;
		if (own->flag != nullptr) {
			*own->flag = true;
			return true;
		}
		if ((!joined && i + 1 == argc) || *own->value != nullptr)
			::usage();
		*own->value = joined ? argv[i] + n + 1 : argv[++i];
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
			help(usage, about, own);
		} else if (strcmp(a, "--version") == 0) {
			printf("%s %s\n", program, ORVANE_VERSION);
			printed();
		} else if (!takeown(own, argc, argv, i)) {
			::usage();
		}
	}
	return n - 1;
}

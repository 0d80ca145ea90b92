#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "system.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

const char *program;
static const char *usageline;

void usage()
{
	fprintf(stderr, "%s\n", usageline);
	exit(statuserror);
}

/* A standard descriptor that is closed would be given to the first file
 * opened, and messages meant for the terminal would be written into it. Each
 * is opened on the null device instead; without one, nothing is opened. */
static void openstdstreams()
{
#ifndef _WIN32
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) == -1 &&
		    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
			exit(statuserror);
#endif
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
	openstdstreams();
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
			printf("%s\n%s\n", usage, about);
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

void fail(int status, const char *format, ...)
{
	va_list args, again;
	va_start(args, format);
	va_copy(again, args);
	int n = vsnprintf(nullptr, 0, format, args);
	std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
	vsnprintf(&text[0], text.size() + 1, format, again);
	va_end(again);
	va_end(args);
	dropoutput();
	fprintf(stderr, "%s: %s\n", program, text.c_str());
	exit(status);
}

void filefailed(const char *name, const std::string &reason)
{
	fail(statuserror, "%s: %s", name, reason.c_str());
}

void errnofailed(const char *name)
{
	filefailed(name, strerror(errno));
}

FILE *openinput(const char *name)
{
	FILE *f = fopen(name, "rb");
	if (f == nullptr)
		errnofailed(name);
	return f;
}

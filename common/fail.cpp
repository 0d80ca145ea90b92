#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "progress.h"

const char *program;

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
	progressend();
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

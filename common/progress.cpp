/* The bar is drawn on one line of standard error, rewritten in place with a
 * carriage return, and cleared with spaces (no terminal escapes, which the
 * Windows console may not take). */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "progress.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using steady = std::chrono::steady_clock;

// running holds from progressbegin to progressend; quiet, once set, lasts for the rest of the run.
struct {
	bool quiet, running, shown;
	const char *what;
	uint64_t total, done;
	steady::time_point start, drawn;
	std::chrono::milliseconds after; /* the bar is shown once the step has run this long */
	size_t width;                    /* of the line last drawn */
} bar;

// Divides by 1024 until the value is below it or the units run out: 1536 gives "1.5 KiB", 1023
// gives "1023 B".
std::string amount(uint64_t n)
{
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double v = double(n);
	int u = 0;
	while (v >= 1024 && u < 4) {
		v /= 1024;
		u++;
	}
	char s[32];
	snprintf(s, sizeof s, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
	return s;
}

// Rounds to the nearest second: 65 gives "1:05", 3725 gives "1:02:05".
std::string duration(double seconds)
{
	unsigned long s = (unsigned long)(seconds + 0.5);
	char out[32];
	if (s >= 3600)
		snprintf(out, sizeof out, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
	else
		snprintf(out, sizeof out, "%lu:%02lu", s / 60, s % 60);
	return out;
}

void draw(steady::time_point now)
{
	double elapsed = std::chrono::duration<double>(now - bar.start).count();
	// Held to total, or full could pass cells and cells - full would wrap to a huge size_t.
	uint64_t done = bar.done < bar.total ? bar.done : bar.total;
	double part = bar.total > 0 ? double(done) / double(bar.total) : 1;
	const int cells = 30;
	int full = int(part * cells);
	std::string line = std::string(bar.what) + " [" + std::string(size_t(full), '#') +
	                   std::string(size_t(cells - full), '.') + "] ";
	char percent[8];
	snprintf(percent, sizeof percent, "%3d%%", int(part * 100));
	line += percent;
	line += "  " + amount(done) + " of " + amount(bar.total);
	// Assumes the pace so far holds: 25 of 100 done in 10 seconds leaves 10 * 75 / 25, shown as
	// "0:30".
	if (done > 0 && done < bar.total)
		line += ", " + duration(elapsed * double(bar.total - done) / double(done)) +
		        " left";
	size_t width = line.size();
	// Spaces cover what a longer previous line left behind; width keeps the length without them,
	// as those cells are blank already.
	if (width < bar.width)
		line += std::string(bar.width - width, ' ');
	bar.width = width;
	fprintf(stderr, "\r%s", line.c_str());
	fflush(stderr);
	bar.shown = true;
	bar.drawn = now;
}

} // namespace

void progressquiet()
{
	progressend();
	bar.quiet = true;
}

void progressbegin(const char *what, uint64_t total)
{
	progressend();
	// With running left false, progressadd and progressend return at once, so nothing is drawn
	// into a redirected standard error.
	if (bar.quiet || !isatty(fileno(stderr)))
		return;
	bar.running = true;
	bar.shown = false;
	bar.what = what;
	bar.total = total;
	bar.done = 0;
	bar.width = 0;
	bar.start = steady::now();
	/* For the tests, which show it at once. */
	const char *set = getenv("ORVANE_PROGRESS_AFTER");
	bar.after = std::chrono::milliseconds(set != nullptr ? atol(set) : 1000);
}

void progressadd(uint64_t n)
{
	if (!bar.running)
		return;
	bar.done += n;
	steady::time_point now = steady::now();
	if (now - bar.start < bar.after)
		return;
	// The first draw comes as soon as the delay has passed, later ones at least 100 ms apart, so
	// that frequent small steps cost little.
	if (!bar.shown || now - bar.drawn >= std::chrono::milliseconds(100))
		draw(now);
}

void progressend()
{
	if (!bar.running)
		return;
	bar.running = false;
	if (bar.shown)
		fprintf(stderr, "\r%s\r", std::string(bar.width, ' ').c_str());
	bar.shown = false;
}

// Helpers the benchmarks share: files, and running a program to measure its
// wall time and peak resident memory.
#ifndef ORVANE_BENCH_MEASURE_H
#define ORVANE_BENCH_MEASURE_H

#include <string>
#include <vector>

namespace bench {

struct Measure {
	double seconds = 0;
	long maxrsskib = 0;
	int status = 0;
};

[[noreturn]] void die(const std::string &what);
void writefile(const std::string &path, const std::string &bytes);
bool have(const std::string &tool);
std::string selfpath(); // this program, to run again as a child

// A benchmark's main first hands its arguments here: "--measure PROGRAM..."
// is the fresh process that runs and measures one program. Returns -1 when
// the arguments are not that.
int measuremode(int argc, char **argv);
// "--read FILE...": reads the files once, in 1 MiB reads, as the reference
// that a program's time is set beside. Returns -1 when the arguments are
// not that.
int readmode(int argc, char **argv);
Measure runonce(const std::vector<std::string> &args);
// The median time of at least runs runs (more, up to 31, while they fit in
// about a second), and the largest peak memory among them, after a first
// run that is not counted.
Measure median(const std::vector<std::string> &args, int runs);
// The same for programs set beside one another, run in turn, so that what
// else the machine does weighs on each alike.
std::vector<Measure> medians(const std::vector<std::vector<std::string>> &programs, int runs);

} // namespace bench

#endif

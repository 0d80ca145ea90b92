#include "measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

[[noreturn]] void die(const std::string &what)
{
	perror(what.c_str());
	exit(2);
}

void writefile(const std::string &path, const std::string &bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f.flush())
		die(path);
}

bool have(const std::string &tool)
{
	std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
	return system(cmd.c_str()) == 0;
}

std::string selfpath()
{
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	if (n < 0)
		die("readlink");
	exe[n] = '\0';
	return exe;
}

// Runs a program and measures it from a fresh, small process: the peak
// resident size of a child counts what it held before its exec too, and this
// process holds the workloads.
static Measure measure(const std::vector<std::string> &args)
{
	auto start = std::chrono::steady_clock::now();
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		std::vector<char *> argv;
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	struct rusage ru {};
	if (wait4(pid, &status, 0, &ru) != pid)
		die("wait4");
	Measure m;
	m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	m.maxrsskib = ru.ru_maxrss;
	m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
	return m;
}

Measure runonce(const std::vector<std::string> &args)
{
	int fds[2];
	if (pipe(fds) != 0)
		die("pipe");
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		static std::string me = selfpath();
		std::vector<char *> argv = {const_cast<char *>(me.c_str()),
		                            const_cast<char *>("--measure")};
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(fds[1]);
	char buf[128] = {0};
	ssize_t n = read(fds[0], buf, sizeof buf - 1);
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	Measure m;
	m.status = 127;
	if (n > 0)
		sscanf(buf, "%lf %ld %d", &m.seconds, &m.maxrsskib, &m.status);
	return m;
}

std::vector<Measure> medians(const std::vector<std::vector<std::string>> &programs, int runs)
{
	const int maxruns = 31;
	// The first run of each fills the caches and is not counted. Quick
	// programs run more often, up to about a second in all, because a
	// median of three is noisy when a run takes milliseconds.
	double first = 0;
	for (const auto &p : programs)
		first += runonce(p).seconds;
	if (first > 0)
		runs = std::max(runs, std::min(maxruns, static_cast<int>(1.0 / first)));
	std::vector<std::vector<Measure>> all(programs.size());
	for (int i = 0; i < runs; i++)
		for (size_t p = 0; p < programs.size(); p++)
			all[p].push_back(runonce(programs[p]));
	std::vector<Measure> result;
	for (size_t p = 0; p < programs.size(); p++) {
		auto &runsof = all[p];
		std::sort(runsof.begin(), runsof.end(),
		          [](const Measure &a, const Measure &b) { return a.seconds < b.seconds; });
		Measure m = runsof[runsof.size() / 2];
		for (const auto &x : runsof)
			m.maxrsskib = std::max(m.maxrsskib, x.maxrsskib);
		if (m.status != 0) {
			fprintf(stderr, "%s exited with %d\n", programs[p][0].c_str(), m.status);
			exit(2);
		}
		result.push_back(m);
	}
	return result;
}

Measure median(const std::vector<std::string> &args, int runs)
{
	return medians({args}, runs)[0];
}

int measuremode(int argc, char **argv)
{
	if (argc < 3 || strcmp(argv[1], "--measure") != 0)
		return -1;
	Measure m = measure(std::vector<std::string>(argv + 2, argv + argc));
	printf("%.9f %ld %d\n", m.seconds, m.maxrsskib, m.status);
	return 0;
}

int readmode(int argc, char **argv)
{
	if (argc < 2 || std::string(argv[1]) != "--read")
		return -1;
	static char block[1 << 20];
	for (int i = 2; i < argc; i++) {
		int fd = open(argv[i], O_RDONLY);
		if (fd < 0)
			die(argv[i]);
		while (read(fd, block, sizeof block) > 0) {
		}
		close(fd);
	}
	return 0;
}

} // namespace bench

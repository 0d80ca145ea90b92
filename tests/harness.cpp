#include "harness.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

const char *const banner = "Orvane\n";

Scratch::Scratch()
{
	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-test-XXXXXX";
	if (mkdtemp(&templ[0]) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	dir_ = templ;
}

Scratch::~Scratch()
{
	std::string cmd = "rm -rf '" + dir_ + "'";
	if (system(cmd.c_str()) != 0) {
		// Nothing to do: a leftover temporary folder is harmless.
	}
}

std::string Scratch::names(const std::string &dir)
{
	std::vector<std::string> all;
	for (const auto &e : std::filesystem::directory_iterator(dir))
		all.push_back(e.path().filename().string());
	std::sort(all.begin(), all.end());
	std::string joined;
	for (const auto &n : all)
		joined += (joined.empty() ? "" : " ") + n;
	return joined;
}

std::string Scratch::path(const std::string &name) const
{
	return name.empty() || name[0] == '/' ? name : dir_ + "/" + name;
}

void Scratch::write(const std::string &name, const std::string &bytes) const
{
	std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f.flush())
		throw std::runtime_error("cannot write " + path(name));
}

std::string Scratch::read(const std::string &name) const
{
	std::ifstream f(path(name), std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + path(name));
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

bool Scratch::exists(const std::string &name) const
{
	struct stat st;
	return stat(path(name).c_str(), &st) == 0;
}

Result Scratch::run(const std::string &program, const std::vector<std::string> &args,
                    const std::string &shellprefix) const
{
	std::string outname = dir_ + "/.stdout", errname = dir_ + "/.stderr";
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int in = open("/dev/null", O_RDONLY);
		int out = open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int err = open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (in < 0 || out < 0 || err < 0 || chdir(dir_.c_str()) != 0)
			_exit(127);
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		// As from a shell, even where the test runner ignores SIGPIPE.
		signal(SIGPIPE, SIG_DFL);
		std::vector<std::string> all;
		if (shellprefix.empty()) {
			all.push_back(program);
			all.insert(all.end(), args.begin(), args.end());
		} else {
			// The prefix (for example "ulimit -f 1;") runs in a shell that
			// then replaces itself with the program.
			all = {"/bin/sh", "-c", shellprefix + " exec \"$0\" \"$@\"", program};
			all.insert(all.end(), args.begin(), args.end());
		}
		std::vector<char *> argv;
		for (auto &a : all)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	int wstatus = 0;
	if (waitpid(pid, &wstatus, 0) != pid)
		throw std::runtime_error("waitpid failed");
	Result r;
	r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
	r.out = read(outname);
	r.err = read(errname);
	unlink(outname.c_str());
	unlink(errname.c_str());
	return r;
}

static std::string fromenv(const char *name)
{
	const char *v = getenv(name);
	return v ? v : "";
}

std::string toolpath(const std::string &name)
{
	std::string dir = fromenv("ORVANE_BINDIR");
	if (dir.empty())
		return std::string(ORVANE_BINDIR) + "/" + name;
	return dir + "/" + name + fromenv("ORVANE_SUFFIX");
}

// A cross build's tests run its programs through the emulator they run under.
static std::string runner()
{
	std::string r = fromenv("ORVANE_RUNNER");
	return r.empty() ? ORVANE_EMULATOR : r;
}

bool native()
{
	return runner().empty();
}

bool posix()
{
	return native() || fromenv("ORVANE_SUFFIX") != ".exe";
}

// A Windows console program ends its lines with CR LF: that is the one
// difference accepted.
static std::string unixlines(const std::string &text)
{
	std::string s;
	for (size_t i = 0; i < text.size(); i++)
		if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
			s += text[i];
	return s;
}

Result Scratch::tool(const std::string &name, const std::vector<std::string> &args,
                     const std::string &shellprefix) const
{
	if (native())
		return run(toolpath(name), args, shellprefix);
	std::vector<std::string> all; // the runner, with its own arguments
	std::istringstream words(runner());
	for (std::string w; words >> w;)
		all.push_back(w);
	all.push_back(toolpath(name));
	all.insert(all.end(), args.begin(), args.end());
	Result r = run(all[0], std::vector<std::string>(all.begin() + 1, all.end()), shellprefix);
	r.out = unixlines(r.out);
	r.err = unixlines(r.err);
	return r;
}

bool anyname()
{
	return native() || fromenv("ORVANE_NO_MANIFEST").empty();
}

bool lzma()
{
#ifdef ORVANE_LZMA
	return fromenv("ORVANE_NO_LZMA").empty();
#else
	return false;
#endif
}

static const char *const strace = "/usr/bin/strace";

bool cantrace()
{
	return native() && access(strace, X_OK) == 0;
}

// LeakSanitizer cannot work under ptrace, so a sanitized build is traced
// without it.
Result Scratch::traced(const std::vector<std::string> &args) const
{
	return run(strace, args, "ASAN_OPTIONS=detect_leaks=0");
}

std::string repeat(char byte, size_t count)
{
	return std::string(count, byte);
}

// As the programs run (the Windows build's, under wine, from a Linux test
// too) say it.
std::string manualline(const std::string &command)
{
#ifndef _WIN32
	if (posix())
		return "The manual: man " + command +
		       "; without man (package man-db), README.md.\n";
#endif
	return "The manual: " + command + ".1.txt, beside this program, and README.md.\n";
}

std::string pattern(size_t count, uint32_t seed)
{
	std::string s(count, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (auto &c : s) {
		x = x * 1103515245u + 12345u;
		c = static_cast<char>(x >> 16);
	}
	return s;
}

int feedblocks(orvane_creator *c, const std::string &original, const std::string &modified)
{
	int more = 1;
	for (size_t at = 0; more == 1; at += ORVANE_BLOCK) {
		unsigned char *o, *m;
		orvane_ips_create_blocks(c, &o, &m);
		size_t ok = at < original.size()
		                    ? std::min<size_t>(original.size() - at, ORVANE_BLOCK)
		                    : 0;
		size_t mk = at < modified.size()
		                    ? std::min<size_t>(modified.size() - at, ORVANE_BLOCK)
		                    : 0;
		std::copy_n(original.data() + std::min(at, original.size()), ok, o);
		std::copy_n(modified.data() + std::min(at, modified.size()), mk, m);
		more = orvane_ips_create_took(c, ok, mk);
	}
	return more;
}

} // namespace harness

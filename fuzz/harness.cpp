// Fuzzing harness: runs orvane on one input and checks the run against the
// model, so that a wrong byte, status or message is a finding, not only a
// crash. Built with afl-clang-fast++ and the sanitizers (see fuzz/run).
//
// usage: orvane_fuzz INPUT       input: 2 bytes of target length, then the patch
//        orvane_fuzz --seeds DIR writes the seed corpus
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/model.h"

int orvane_main(int argc, char *argv[]);

namespace {

std::string slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

void spit(const std::string &path, const std::string &bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f.flush()) {
		perror(path.c_str());
		abort();
	}
}

std::string target(size_t size)
{
	std::string t(size, '\0');
	for (size_t i = 0; i < size; i++)
		t[i] = static_cast<char>(i * 31 + 7);
	return t;
}

[[noreturn]] void finding(const std::string &what, const std::string &err)
{
	fprintf(stderr, "orvane_fuzz: %s\n--- orvane's standard error ---\n%s", what.c_str(),
	        err.c_str());
	abort();
}

std::string record(uint32_t at, const std::string &size, const std::string &rest)
{
	std::string r = {static_cast<char>(at >> 16), static_cast<char>(at >> 8),
	                 static_cast<char>(at)};
	return r + size + rest;
}

int seeds(const std::string &dir)
{
	const std::string len = std::string("\0\x40", 2); // a 64-byte target
	const std::string cases[] = {
	        "PATCHEOF",
	        "PATCH" + record(3, std::string("\0\4", 2), "abcd") + "EOF",
	        "PATCH" + record(60, std::string("\0\0", 2), std::string("\0\x10r", 3)) + "EOF",
	        "PATCH" + record(1, std::string("\0\0", 2), std::string("\xC3\x51z", 3)) + "EOF",
	        "PATCH" + record(0, std::string("\0\2", 2), "ab") +
	                record(0, std::string("\xC3\x51", 2), ""),
	        "PATCH" + record(100, std::string("\0\3", 2), "xyz") +
	                record(2, std::string("\0\1", 2), "q"),
	        "PATCH" + record(5, std::string("\0\5", 2), "ab"),
	        "PATCH" + std::string("EOF") + record(0, std::string("\0\1", 2), "n"),
	        "PATCX" + record(0, std::string("\0\1", 2), "n") + "EOF",
	};
	int n = 0;
	for (const auto &c : cases)
		spit(dir + "/seed" + std::to_string(n++), len + c);
	return 0;
}

} // namespace

namespace {

std::string dir, before, patch;
int stderrcopy = -1;

} // namespace

// Every way out of orvane passes here (the link wraps exit), so the run is
// checked with its exit status in hand.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
	if (stderrcopy < 0)
		__real_exit(status);
	fflush(stdout);
	fflush(stderr);
	dup2(stderrcopy, 2);
	stderrcopy = -1;
	const std::string out = slurp(dir + "/out"), err = slurp(dir + "/err");
	const int shell = status & 0xFF;
	const model::Outcome want = model::apply(before, patch, "p.ips");
	const std::string after = slurp(dir + "/t.bin");
	if (shell != want.status)
		finding("status " + std::to_string(shell) + ", model " +
		                std::to_string(want.status),
		        err);
	if (out != want.out)
		finding("standard output differs from the model's: \"" + want.out + "\"", err);
	if (err != "Orvane\n" + want.err)
		finding("standard error differs from the model's: \"" + want.err + "\"", err);
	if (after != want.target)
		finding("the target's bytes differ from the model's", err);
	__real_exit(0);
}

int main(int argc, char *argv[])
{
	if (argc == 3 && strcmp(argv[1], "--seeds") == 0)
		return seeds(argv[2]);
	if (argc != 2) {
		fprintf(stderr, "usage: orvane_fuzz INPUT | --seeds DIR\n");
		return 2;
	}
	std::string input = slurp(argv[1]);
	if (input.size() < 2)
		return 0;
	size_t size = (static_cast<uint8_t>(input[0]) << 8 | static_cast<uint8_t>(input[1])) % 4097;
	before = target(size);
	patch = input.substr(2);

	// One folder per fuzzer: the fork server, our parent, stays the same.
	const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
	dir = std::string(base) + "/orvane-fuzz-" + std::to_string(getppid());
	mkdir(dir.c_str(), 0700);
	spit(dir + "/t.bin", before);
	spit(dir + "/p.ips", patch);

	int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	stderrcopy = dup(2);
	if (out < 0 || err < 0 || stderrcopy < 0 || chdir(dir.c_str()) != 0)
		abort();
	dup2(out, 1);
	dup2(err, 2);
	char name[] = "orvane", t[] = "t.bin", p[] = "p.ips";
	char *args[] = {name, t, p, nullptr};
	exit(orvane_main(3, args));
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "orvane-diff.h"

const char *originalname;
const char *modifiedname;
const char *patchname;
FILE *originalfile;
FILE *modifiedfile;
std::vector<unsigned char> modified;
std::vector<uint64_t> required;
uint32_t end;
std::vector<record> records;

FILE *patchfile;
std::string tempname;

static void removetemp()
{
	if (patchfile != nullptr)
		fclose(patchfile);
	patchfile = nullptr;
	if (!tempname.empty())
		remove(tempname.c_str());
	tempname.clear();
}

void failed(const char *name)
{
	int saved = errno;
	std::string named = name;
	removetemp();
	errno = saved;
	fprintf(stderr, "orvane-diff: ");
	perror(named.c_str());
	exit(statusfailed);
}

void refused(const std::string &why)
{
	removetemp();
	fprintf(stderr, "orvane-diff: %s\n", why.c_str());
	exit(statusrefused);
}

void shorter()
{
	refused(std::string(modifiedname) + " is shorter than " + originalname +
	        ": a patch cannot shrink a file");
}

void unreachable(uint64_t at)
{
	char where[64];
	snprintf(where, sizeof where, "%llu (0x%llX)", static_cast<unsigned long long>(at),
	         static_cast<unsigned long long>(at));
	refused(std::string(modifiedname) + " differs from " + originalname + " at offset " +
	        where + ", past the last offset a patch can write");
}

static bool samefile(const char *a, const char *b)
{
	std::error_code ec;
	return std::filesystem::equivalent(a, b, ec) && !ec;
}

/* Sizes known up front let a shrinking file be refused before any reading. */
static void checksizes()
{
	std::error_code oe, me;
	auto o = std::filesystem::file_size(originalname, oe);
	auto m = std::filesystem::file_size(modifiedname, me);
	if (!oe && !me && m < o)
		shorter();
}

/* The patch is written beside its final name and renamed into place only when
 * it is whole, so a failed run leaves no half-written patch behind. */
static void opentemp()
{
	for (int n = 0; n < 1000; n++) {
		tempname = std::string(patchname) + ".tmp" + (n ? std::to_string(n) : "");
		patchfile = fopen(tempname.c_str(), "wbx");
		if (patchfile != nullptr)
			return;
		if (errno != EEXIST)
			break;
	}
	std::string name = tempname;
	tempname.clear();
	failed(name.c_str());
}

static void closetemp()
{
	FILE *f = patchfile;
	patchfile = nullptr;
	if (fclose(f) != 0)
		failed(tempname.c_str());
	std::error_code ec;
	std::filesystem::rename(tempname, patchname, ec);
	if (ec) {
		errno = ec.value();
		failed(patchname);
	}
	tempname.clear();
}

int main(int argc, char *argv[])
{
	if (argc != 4) {
		fprintf(stderr, "usage: orvane-diff original modified patch.ips\n");
		return statusfailed;
	}
	originalname = argv[1];
	modifiedname = argv[2];
	patchname = argv[3];
	if (samefile(patchname, originalname) || samefile(patchname, modifiedname) ||
	    strcmp(patchname, originalname) == 0 || strcmp(patchname, modifiedname) == 0) {
		fprintf(stderr, "orvane-diff: %s is one of the files to compare\n", patchname);
		return statusfailed;
	}

	originalfile = fopen(originalname, "rb");
	if (originalfile == nullptr)
		failed(originalname);
	modifiedfile = fopen(modifiedname, "rb");
	if (modifiedfile == nullptr)
		failed(modifiedname);
	checksizes();

	comparefiles();
	planrecords();

	opentemp();
	writepatch();
	closetemp();
	fclose(originalfile);
	fclose(modifiedfile);
	return statusok;
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../common/archive.h"
#include "../common/mapfile.h"
#include "../common/memfile.h"
#include "../common/progress.h"
#include "../common/system.h"
#include "orvane-diff.h"

const char *originalname;
const char *modifiedname;
const char *patchname;
const char *formatname;
const char *metadataname;
const char *memoryname;
bool quiet;
uint64_t memory = uint64_t(128) << 20;
orvane_format format;
FILE *originalfile;
FILE *modifiedfile;
orvane_creator *creator;

/* The formats it writes, whose names and extensions are the library's. */
static const orvane_format written[] = {ORVANE_IPS, ORVANE_BPS, ORVANE_UPS};

/* The usual extension: the first the library gives. */
static std::string extension(orvane_format f)
{
	std::string all = orvane_format_extensions(f);
	return all.substr(0, all.find(' '));
}

/* --memory's SIZE: a number of bytes, or of K, M or G (1024 bytes, 1024 K,
 * 1024 M). */
static uint64_t sizeof_(const char *given)
{
	uint64_t n = 0;
	const char *c = given;
	for (; *c >= '0' && *c <= '9'; c++) {
		if (n > (UINT64_MAX - 9) / 10)
			fail(statuserror, "--memory=%s is more than any machine has", given);
		n = n * 10 + uint64_t(*c - '0');
	}
	unsigned shift = 0;
	if (c != given && c[0] != '\0' && c[1] == '\0')
		shift = *c == 'K' || *c == 'k'   ? 10
		        : *c == 'M' || *c == 'm' ? 20
		        : *c == 'G' || *c == 'g' ? 30
		                                 : 1;
	if (c == given || shift == 1 || (shift == 0 && *c != '\0'))
		fail(statuserror, "--memory=%s is not a size: give bytes, or K, M or G (as 512M)",
		     given);
	if (n > UINT64_MAX >> shift)
		fail(statuserror, "--memory=%s is more than any machine has", given);
	n <<= shift;
	if (n < ORVANE_BPS_LEASTMEMORY)
		fail(statuserror, "--memory=%s is less than the least a BPS patch is made in, 1M",
		     given);
	return n;
}

static bool sameletters(const char *a, const std::string &b)
{
	size_t i = 0;
	for (; a[i] != '\0' && i < b.size(); i++)
		if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i]) != b[i])
			return false;
	return a[i] == '\0' && i == b.size();
}

/* --format, or else the patch's extension, in any case. */
static orvane_format formatof(const char *given, const char *patch)
{
	if (given != nullptr) {
		for (orvane_format f : written)
			if (strcmp(given, orvane_format_id(f)) == 0)
				return f;
		usage();
	}
	const char *dot = strrchr(patch, '.');
	if (dot == nullptr || strpbrk(dot, "/\\") != nullptr)
		return ORVANE_IPS;
	for (orvane_format f : written)
		if (sameletters(dot, extension(f)))
			return f;
	return ORVANE_IPS;
}

int main(int argc, char *argv[])
{
	program = "orvane-diff";
	std::string ids;
	for (orvane_format f : written)
		ids += std::string(ids.empty() ? "" : "|") + orvane_format_id(f);
	const std::string formatshown = "--format=" + ids;
	const commandoption own[] = {
	        {"--format", nullptr, &formatname, formatshown.c_str(),
	         "the format (default: by the patch's extension, else IPS)"},
	        {"--metadata", nullptr, &metadataname, "--metadata=FILE",
	         "put FILE's bytes in the BPS patch (by custom UTF-8 text)"},
	        {"--memory", nullptr, &memoryname, "--memory=SIZE",
	         "bound a BPS patch's index: bytes, or K, M, G (default 128M)"},
	        {"--quiet", &quiet, nullptr, "--quiet",
	         "show no progress bar (shown only on a terminal)"},
	        {nullptr, nullptr, nullptr, nullptr, nullptr}};
	/* Kept while the program runs: a usage error prints it. */
	static const std::string usageline =
	        "usage: orvane-diff [--format=" + ids +
	        "] [--metadata=FILE] [--memory=SIZE] [--quiet] original modified patch";
	const std::string about =
	        std::string("Writes a patch that turns original into modified: ") +
	        orvane_format_name(ORVANE_IPS) + ", as small as its model allows, or " +
	        orvane_format_name(ORVANE_BPS) + " or " + orvane_format_name(ORVANE_UPS) +
	        " with --format or for a patch named " + extension(ORVANE_BPS) + " or " +
	        extension(ORVANE_UPS) + " (see the man page).";
	if (takeoptions(argc, argv, usageline.c_str(), about.c_str(), false, own) != 3)
		usage();
	originalname = takemember(argv[1], filemember);
	modifiedname = takemember(argv[2], filemember);
	patchname = argv[3];
	format = formatof(formatname, patchname);
	if (metadataname != nullptr && format != ORVANE_BPS)
		fail(statuserror, "--metadata goes into BPS patches only");
	if (memoryname != nullptr && format != ORVANE_BPS)
		fail(statuserror, "--memory bounds the making of BPS patches only");
	if (memoryname != nullptr)
		memory = sizeof_(memoryname);
	checkoutput(patchname);
	if (isoutput(ondisk(originalname)) || isoutput(ondisk(modifiedname)))
		fail(statuserror, "%s is one of the files to compare", patchname);
	if (metadataname != nullptr && isoutput(metadataname))
		fail(statuserror, "%s is the metadata file: the patch would overwrite it",
		     patchname);

	if (quiet)
		progressquiet();
	originalfile = openoperand(originalname);
	modifiedfile = openoperand(modifiedname);
	if (format == ORVANE_BPS) {
		makebps();
	} else if (format == ORVANE_UPS) {
		makeups();
	} else {
		/* The size only sizes memory: the bytes read decide. */
		std::error_code failed;
		uintmax_t size = std::filesystem::file_size(pathof(modifiedname), failed);
		creator = orvane_ips_creator_new(failed ? 0 : size);
		if (creator == nullptr)
			filefailed(modifiedname, strerror(ENOMEM));
		progressbegin("comparing", failed ? 0 : size);
		comparefiles();
		progressend();
		writepatch();
	}
	closeoutput();
	fclose(originalfile);
	fclose(modifiedfile);
	return statusok;
}

static size_t readblock(FILE *f, const char *name, unsigned char *to)
{
	size_t got = fread(to, 1, ORVANE_BLOCK, f);
	if (got < ORVANE_BLOCK && ferror(f))
		errnofailed(name);
	return got;
}

/* Both files are read side by side, in blocks straight into the creator's
 * memory, until the modified file ends. */
void comparefiles()
{
	setvbuf(originalfile, nullptr, _IONBF, 0);
	setvbuf(modifiedfile, nullptr, _IONBF, 0);
	int more;
	do {
		unsigned char *o, *m;
		orvane_ips_create_blocks(creator, &o, &m);
		size_t on = readblock(originalfile, originalname, o);
		size_t mn = readblock(modifiedfile, modifiedname, m);
		more = orvane_ips_create_took(creator, on, mn);
		progressadd(mn);
	} while (more == 1);
	if (more == ORVANE_ENOMEM)
		filefailed(modifiedname, strerror(ENOMEM));
	if (more == ORVANE_ECREATE) {
		uint64_t at;
		orvane_ips_create_why(creator, &at, nullptr, 0);
		if (at == UINT64_MAX)
			fail(statusrefused, "%s is shorter than %s: a patch cannot shrink a file",
			     modifiedname, originalname);
		fail(statusrefused,
		     "%s differs from %s at offset %llu (0x%llX), past the last offset a patch can "
		     "write",
		     modifiedname, originalname, static_cast<unsigned long long>(at),
		     static_cast<unsigned long long>(at));
	}
}

/* The patch in large writes: it may hold millions of records. */
void writepatch()
{
	static unsigned char block[1 << 16];
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	for (size_t n; (n = orvane_ips_create_read(creator, block, sizeof block)) > 0;)
		putoutput(block, n);
}

/* A patch made whole, in one write. */
static void putpatch(unsigned char *patch, size_t size)
{
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	putoutput(patch, size);
	orvane_free(patch);
}

static mappedfile original, modified;

/* As the creator goes on, the files' pages it has passed are given back:
 * what it reads again comes back from the system's cache. */
static int progressed(void *, uint64_t done, uint64_t total)
{
	static uint64_t shown;
	dropresident(original);
	dropresident(modified);
	if (shown == 0 && done < total)
		progressbegin("making the patch", total);
	progressadd(done - shown);
	shown = done;
	return 0;
}

/* Both files mapped (or held), since a copy may come from anywhere in
 * either, and the metadata whole. */
void makebps()
{
	original = mapinput(originalfile, originalname);
	modified = mapinput(modifiedfile, modifiedname);
	memfile metadata = {nullptr, 0, 0};
	if (metadataname != nullptr) {
		FILE *f = openinput(metadataname);
		metadata = loadfile(f, metadataname);
		fclose(f);
	}
	unsigned char *patch;
	size_t size;
	if (orvane_bps_create_bounded(original.bytes, original.size, modified.bytes, modified.size,
	                              metadata.bytes, metadata.size, memory, progressed, nullptr,
	                              &patch, &size) != ORVANE_OK)
		filefailed(modifiedname, strerror(ENOMEM));
	unmapinput(original);
	unmapinput(modified);
	free(metadata.bytes);
	putpatch(patch, size);
}

/* Exactly n bytes of f, or a failure: the file changed while it was read. */
static void readexactly(FILE *f, const char *name, unsigned char *to, size_t n)
{
	size_t got = 0;
	while (got < n) {
		size_t k = fread(to + got, 1, n - got, f);
		if (k == 0)
			break;
		got += k;
	}
	if (ferror(f))
		errnofailed(name);
	if (got < n || (n == 0 && fgetc(f) != EOF))
		filefailed(name, "it changed while it was read");
}

static void drain(orvane_upscreator *c)
{
	static unsigned char block[1 << 16];
	for (size_t n; (n = orvane_ups_read(c, block, sizeof block)) > 0;)
		putoutput(block, n);
}

/* The two files side by side, in blocks, by the sizes the system reports:
 * the header comes first. Where a size is not known (a pipe), both are read
 * whole. */
void makeups()
{
	std::error_code failed, failedtoo;
	uintmax_t osize = std::filesystem::file_size(pathof(originalname), failed);
	uintmax_t msize = std::filesystem::file_size(pathof(modifiedname), failedtoo);
	if (failed || failedtoo) {
		memfile original = loadfile(originalfile, originalname);
		memfile modified = loadfile(modifiedfile, modifiedname);
		unsigned char *patch;
		size_t size;
		if (orvane_ups_create(original.bytes, original.size, modified.bytes, modified.size,
		                      &patch, &size) != ORVANE_OK)
			filefailed(modifiedname, strerror(ENOMEM));
		free(original.bytes);
		free(modified.bytes);
		putpatch(patch, size);
		return;
	}
	orvane_upscreator *c = orvane_ups_creator_new(osize, msize);
	if (c == nullptr)
		filefailed(modifiedname, strerror(ENOMEM));
	setvbuf(originalfile, nullptr, _IONBF, 0);
	setvbuf(modifiedfile, nullptr, _IONBF, 0);
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	static unsigned char o[ORVANE_BLOCK], m[ORVANE_BLOCK];
	progressbegin("comparing", std::max(osize, msize));
	for (uintmax_t at = 0; at < osize || at < msize; at += ORVANE_BLOCK) {
		size_t on = at < osize ? size_t(std::min<uintmax_t>(osize - at, ORVANE_BLOCK)) : 0;
		size_t mn = at < msize ? size_t(std::min<uintmax_t>(msize - at, ORVANE_BLOCK)) : 0;
		readexactly(originalfile, originalname, o, on);
		readexactly(modifiedfile, modifiedname, m, mn);
		if (orvane_ups_take(c, o, on, m, mn) != ORVANE_OK)
			filefailed(modifiedname, strerror(ENOMEM));
		drain(c);
		progressadd(std::max(on, mn));
	}
	progressend();
	readexactly(originalfile, originalname, o, 0);
	readexactly(modifiedfile, modifiedname, m, 0);
	if (orvane_ups_finish(c) != ORVANE_OK)
		filefailed(modifiedname, strerror(ENOMEM));
	drain(c);
	orvane_ups_creator_free(c);
}

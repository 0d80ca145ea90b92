#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../common/system.h"
#include "orvane-apply.h"

const char *filename;
std::vector<const char *> patchnames;
std::string outputname;
bool ignorechecksums, dropheader;
std::vector<FILE *> patchfiles;
size_t current;
whole file, patch;
sourcefile source;

int main(int argc, char *argv[])
{
	program = "orvane-apply";
	const char *output = nullptr;
	const commandoption options[] = {{"-o", nullptr, &output},
	                                 {"--ignore-checksums", &ignorechecksums, nullptr},
	                                 {"--drop-header", &dropheader, nullptr},
	                                 {nullptr, nullptr, nullptr}};
	int operands = takeoptions(
	        argc, argv,
	        "usage: orvane-apply [-o output] [--ignore-checksums] [--drop-header] file "
	        "patch...",
	        ("Applies " + formatlist("and") +
	         " patches in order to a copy of file and writes it to output, by default "
	         "beside the last patch, named after it with file's extension. The file itself "
	         "is never changed.")
	                .c_str(),
	        false, options);
	if (operands < 2)
		usage();
	filename = argv[1];
	patchnames.assign(argv + 2, argv + 1 + operands);
	outputname = output != nullptr ? output : defaultoutput();
	checkoutput(outputname.c_str());
	if (isoutput(filename))
		fail(statuserror,
		     "%s is the file to patch, which is never changed: name another output with -o",
		     outputname.c_str());
	for (const char *name : patchnames)
		if (isoutput(name))
			fail(statuserror, "%s is one of the patches: name another output with -o",
			     outputname.c_str());

	FILE *f = openinput(filename);
	for (const char *name : patchnames)
		patchfiles.push_back(openinput(name));
	current = 0;
	readpatch();
	/* A VCDIFF patch alone reads the file at the offsets its copies need. */
	if (patchnames.size() == 1 && orvane_detect(patch.bytes, patch.size) == ORVANE_VCDIFF &&
	    opensource(source, f, filename, dropheader ? 512 : 0)) {
		if (dropheader && source.size < 512)
			nodropheader(source.size);
		streamvcdiff(true);
		fclose(f);
		return statusok;
	}
	file = readwhole(f, filename);
	fclose(f);
	if (dropheader) {
		if (file.size < 512)
			nodropheader(file.size);
		file.size -= 512;
		std::memmove(file.bytes, file.bytes + 512, file.size);
	}
	for (current = 0; current < patchnames.size(); current++) {
		if (current > 0)
			readpatch();
		switch (orvane_detect(patch.bytes, patch.size)) {
		case ORVANE_IPS:
			applyips();
			break;
		case ORVANE_BPS:
		case ORVANE_UPS:
			applydelta();
			break;
		case ORVANE_VCDIFF:
			if (current + 1 < patchnames.size()) {
				applyvcdiff();
				break;
			}
			streamvcdiff(false);
			return statusok;
		default:
			fail(statusrefused, "%s: not an %s patch", patchnames[current],
			     formatlist("or").c_str());
		}
		std::free(patch.bytes);
	}
	writeoutput();
	return statusok;
}

void readpatch()
{
	patch = readwhole(patchfiles[current], patchnames[current]);
	fclose(patchfiles[current]);
}

void nodropheader(uint64_t size)
{
	fail(statuserror, "%s has %llu byte%s, fewer than the 512 of a header to drop", filename,
	     static_cast<unsigned long long>(size), plural(size));
}

/* Beside the last patch, named after it, with the file's extension: never
 * the file, which stays as it was. */
std::string defaultoutput()
{
	std::filesystem::path named = pathof(patchnames.back());
	return nameof(named.replace_extension(pathof(filename).extension()));
}

void toolarge(uint64_t size)
{
	fail(statusrefused, "%s: it makes a file of %llu bytes, more than memory can hold",
	     patchnames[current], static_cast<unsigned long long>(size));
}

/* In place, as orvane writes it; but a patch that orvane would not apply
 * whole is refused. */
void applyips()
{
	uint64_t size = orvane_patchedsize(file.size, patch.bytes, patch.size);
	if (!holdmore(file, size))
		toolarge(size);
	orvane_result r;
	orvane_apply(file.bytes, file.size, file.capacity, patch.bytes, patch.size, &r);
	if (r.status != 0)
		fail(statusrefused, "%s: %s", patchnames[current], r.message);
	file.size = size_t(r.size);
}

/* With the first patch, a file that would be right without its first 512
 * bytes can be taken so. */
std::string offer(bool headerhint)
{
	if (!headerhint || current > 0 || dropheader)
		return "";
	return std::string("\n") + program + ": with --drop-header, the patches are applied to " +
	       filename + " without its first 512 bytes";
}

void warn(const char *reason, const char *then, const std::string &more)
{
	fprintf(stderr, "%s: warning: %s: %s; %s (--ignore-checksums)%s\n", program,
	        patchnames[current], reason, then, more.c_str());
}

/* The check first, which sizes the result; the result's size is weighed
 * against what memory can hold before any is asked for. */
void applydelta()
{
	unsigned flags = ignorechecksums ? ORVANE_IGNORECHECKSUMS : 0;
	orvane_check c;
	if (orvane_delta_check(patch.bytes, patch.size, file.bytes, file.size, flags, &c) !=
	    ORVANE_OK)
		fail(statusrefused, "%s: %s%s", patchnames[current], c.message,
		     offer(c.headerhint).c_str());
	char why[sizeof c.message];
	if (!c.sourceok) {
		orvane_delta_why(&c, ORVANE_EWRONGFILE, why, sizeof why);
		warn(why, "applied anyway", offer(c.headerhint));
	}
	unsigned char *made = hold(c.targetsize);
	if (made == nullptr)
		toolarge(c.targetsize);
	size_t size = size_t(c.targetsize);
	if (orvane_delta_apply(patch.bytes, patch.size, file.bytes, file.size, made, size, flags,
	                       &c) != ORVANE_OK) {
		std::free(made);
		fail(statusrefused, "%s: %s", patchnames[current], c.message);
	}
	if (!c.targetok) {
		orvane_delta_why(&c, ORVANE_ETARGET, why, sizeof why);
		warn(why, "kept anyway", "");
	}
	std::free(file.bytes);
	file = {made, size, size};
}

void writeoutput()
{
	setvbuf(openoutput(), nullptr, _IONBF, 0);
	for (size_t at = 0; at < file.size; at += 1 << 20)
		putoutput(file.bytes + at, file.size - at < (1 << 20) ? file.size - at : 1 << 20);
	closeoutput();
}

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../common/progress.h"
#include "../common/system.h"
#include "orvane-apply.h"

const char *filename;
std::vector<const char *> patchnames;
std::string outputname;
bool ignorechecksums, dropheader;
std::vector<FILE *> patchfiles;
size_t current;
memfile file, patch;
sourcefile source;
bool renamed;

int main(int argc, char *argv[])
{
	program = "orvane-apply";
	const char *output = nullptr;
	bool quiet = false;
	const commandoption options[] = {
	        {"-o", nullptr, &output, "-o output",
	         "write to output (by default, beside the last patch)"},
	        {"--ignore-checksums", &ignorechecksums, nullptr, "--ignore-checksums",
	         "on a failed check of the file or result, warn and go on"},
	        {"--drop-header", &dropheader, nullptr, "--drop-header",
	         "patch file without its 512-byte copier's header"},
	        {"--quiet", &quiet, nullptr, "--quiet",
	         "show no progress bar (else shown on a terminal for a long patch)"},
	        {nullptr, nullptr, nullptr, nullptr, nullptr}};
	int operands = takeoptions(
	        argc, argv,
	        "usage: orvane-apply [-o output] [--ignore-checksums] [--drop-header] [--quiet] "
	        "file patch...",
	        ("Applies " + formatlist("and") +
	         " patches in order to a copy of file and writes it to output, by default "
	         "beside the last patch, named after it with file's extension. The file itself "
	         "is never changed.")
	                .c_str(),
	        false, options);
	if (operands < 2)
		usage();
	if (quiet)
		progressquiet();
	filename = argv[1];
	patchnames.assign(argv + 2, argv + 1 + operands);
	outputname = output != nullptr ? output : defaultoutput();
	checkoutput(outputname.c_str());
	if (output == nullptr && isoutput(filename)) {
		outputname = freeoutput();
		checkoutput(outputname.c_str());
		renamed = true;
	}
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
	startsteps(f);
	for (current = 0; current < patchnames.size(); current++) {
		if (current > 0)
			readpatch();
		beginstep();
		switch (orvane_detect(patch.bytes, patch.size)) {
		case ORVANE_IPS:
			applyips();
			break;
		case ORVANE_BPS:
		case ORVANE_UPS:
			applydelta();
			break;
		case ORVANE_VCDIFF:
			applyvcdiff();
			break;
		default:
			fail(statusrefused, "%s: not an %s patch", patchnames[current],
			     formatlist("or").c_str());
		}
		endstep();
		std::free(patch.bytes);
	}
	sayoutput();
	return statusok;
}

void readpatch()
{
	patch = loadfile(patchfiles[current], patchnames[current]);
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
	// With patch mods/a.bps and file game.sfc this gives mods/a.sfc; a file without an extension
	// takes the patch's away.
	std::filesystem::path named = pathof(patchnames.back());
	return nameof(named.replace_extension(pathof(filename).extension()));
}

/* The default output named FILE itself: the first free name of "game
 * (patched).sfc", "game (patched 2).sfc" and on, beside it. */
std::string freeoutput()
{
	std::filesystem::path named = pathof(outputname.c_str());
	std::filesystem::path stem = named.stem(), extension = named.extension();
	for (unsigned long k = 1;; k++) {
		std::string tag = k == 1 ? " (patched)" : " (patched " + std::to_string(k) + ")";
		std::filesystem::path tried = named;
		tried.replace_filename(stem.native() + pathof(tag.c_str()).native() +
		                       extension.native());
		std::error_code ec;
		if (std::filesystem::symlink_status(tried, ec).type() ==
		    std::filesystem::file_type::not_found)
			return nameof(tried);
	}
}

void sayoutput()
{
	if (renamed)
		fprintf(stderr,
		        "%s: wrote %s, as %s is the file to patch, which is never changed\n",
		        program, outputname.c_str(), filename);
}

void toolarge(uint64_t size)
{
	fail(statusrefused, "%s: it makes a file of %llu bytes, more than the disk has free for %s",
	     patchnames[current], static_cast<unsigned long long>(size), outputname.c_str());
}

/* "the file as t.ips left it", or the file by its name, for the patch
 * being applied. */
std::string thefile()
{
	if (current > 0)
		return std::string("the file as ") + patchnames[current - 1] + " left it";
	return std::string(filename) + (dropheader ? " without its first 512 bytes" : "");
}

/* The format, other than IPS, that a patch's name says, or null. */
static const char *namedformat(const char *name)
{
	std::string extension = nameof(pathof(name).extension());
	for (char &c : extension)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	for (int k = 1; !extension.empty() && k <= orvane_formats(); k++) {
		orvane_format f = orvane_format(k);
		if (f == ORVANE_IPS)
			continue;
		std::string list = std::string(" ") + orvane_format_extensions(f) + " ";
		if (list.find(" " + extension + " ") != std::string::npos)
			return orvane_format_name(f);
	}
	return nullptr;
}

/* As orvane writes it; but a patch that orvane would not apply whole is
 * refused. IPS checks nothing, so what may be wrong is said once it
 * applied. */
void applyips()
{
	uint64_t size = orvane_ips_patched_size(stepio.sourcesize, patch.bytes, patch.size);
	bool headered = stepio.sourcesize % 1024 == 512;
	expect(size, 0, [size] {
		if (!fits(size))
			toolarge(size);
	});
	orvane_result r;
	if (orvane_ips_apply_io(patch.bytes, patch.size, &stepio, &r) != ORVANE_OK)
		fail(statuserror, "%s: %s", patchnames[current], r.message);
	if (r.status != 0)
		fail(statusrefused, "%s: %s%s", patchnames[current], r.message,
		     r.ending == ORVANE_TRUNCATED ? ": the patch is incomplete; download it again"
		                                  : "");
	if (const char *named = namedformat(patchnames[current]))
		fprintf(stderr,
		        "%s: warning: %s: an IPS patch, not %s whatever its name: IPS carries no "
		        "check, so nothing says whether the file was the right one\n",
		        program, patchnames[current], named);
	if (headered && r.records > 0)
		fprintf(stderr,
		        "%s: warning: %s: %s is 512 bytes more than a multiple of 1024: it may "
		        "begin with a 512-byte copier header, which puts an IPS patch made for the "
		        "bare game 512 bytes off%s\n",
		        program, patchnames[current], thefile().c_str(),
		        current == 0 && !dropheader
		                ? "; --drop-header applies the patches without it"
		                : "");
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

static std::string grouped(uint64_t n)
{
	std::string digits = std::to_string(n), out;
	for (size_t k = 0; k < digits.size(); k++) {
		if (k > 0 && (digits.size() - k) % 3 == 0)
			out += ',';
		out += digits[k];
	}
	return out;
}

static std::string sized(uint64_t size, uint32_t crc)
{
	char hex[9];
	snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
	return grouped(size) + " byte" + plural(size) + ", CRC32 " + hex;
}

/* Whether a BPS or UPS patch takes the file of size bytes with CRC32 crc,
 * either way for UPS. */
static bool takes(const unsigned char *bytes, size_t n, uint64_t size, uint32_t crc)
{
	orvane_delta d;
	if (orvane_delta_read(bytes, n, &d, nullptr, 0) != ORVANE_OK)
		return false;
	return (d.sourcesize == size && d.sourcecrc == crc) ||
	       (d.format == ORVANE_UPS && d.targetsize == size && d.targetcrc == crc);
}

/* Which file the patch needs and which it was given: the file as the patches
 * before left it, or the file with its header dropped, by those words. */
static std::string wrongfile(const orvane_check &c)
{
	std::string needs = sized(c.expectedsize, c.expectedcrc);
	std::string text = "this patch is for a different file: it needs ";
	text += current == 0 ? "the original, unmodified game (" + needs + ")" : needs;
	if (c.format == ORVANE_UPS)
		text += current == 0 ? ", or the patched one (" + sized(c.targetsize, c.targetcrc) +
		                               ") to undo it"
		                     : ", or " + sized(c.targetsize, c.targetcrc) + " to undo it";
	text += "; " +
	        (current > 0  ? thefile() + " is "
	         : dropheader ? std::string("yours, with its first 512 bytes dropped, is ")
	                      : std::string("yours is ")) +
	        sized(c.actualsize, c.actualcrc);
	if (c.headerhint)
		text += "; without its first 512 bytes (a copier's header) it would be right";
	return text;
}

/* Refused: which file the patch needs, then, where the file as given is the
 * one this or a later patch needs, the order; else, for the first patch, what
 * to compare. */
[[noreturn]] static void refusefile(const orvane_check &c)
{
	const char *name = patchnames[current];
	std::string more = offer(c.headerhint);
	const char *fits = nullptr;
	if (current > 0 && takes(patch.bytes, patch.size, firstsize, firstcrc()))
		fits = name;
	for (size_t k = current + 1; fits == nullptr && k < patchnames.size(); k++) {
		/* Only a BPS or UPS patch names its file; one that cannot be read
		 * is not suggested. */
		unsigned char first[5];
		/* Unbuffered before the first read, as loadfile reads it on. */
		setvbuf(patchfiles[k], nullptr, _IONBF, 0);
		size_t n = fread(first, 1, sizeof first, patchfiles[k]);
		orvane_format format = orvane_detect(first, n);
		if (format != ORVANE_BPS && format != ORVANE_UPS)
			continue;
		memfile later = loadfile(patchfiles[k], patchnames[k], first, n);
		if (takes(later.bytes, later.size, firstsize, firstcrc()))
			fits = patchnames[k];
		std::free(later.bytes);
	}
	if (fits != nullptr)
		more += std::string("\n") + program + ": " + filename +
		        (dropheader ? " without its first 512 bytes" : " itself") +
		        " is the file " + fits + " needs: put " + fits + " first";
	else if (current == 0 && !c.headerhint)
		more += std::string("\n") + program +
		        ": the hack's readme usually names the game it needs, often with its size "
		        "or CRC32: compare those with yours";
	fail(statusrefused, "%s: %s%s", name, wrongfile(c).c_str(), more.c_str());
}

/* The file as given was the right one, and the header dropped was no
 * header. */
[[noreturn]] static void noheader()
{
	fail(statusrefused,
	     "%s: %s is the right file whole (%s), with no header to drop: apply it without "
	     "--drop-header",
	     patchnames[current], filename, sized(wholesize, wholecrc()).c_str());
}

/* A damaged patch whose actions do not fit its sizes ends early: cut short,
 * as by a download. */
static bool cutshort()
{
	orvane_deltafigures f;
	return orvane_delta_survey(patch.bytes, patch.size, &f, nullptr, 0) != ORVANE_OK;
}

/* The size of what the patch makes of a file of size bytes: UPS, applied
 * to its output, makes its input. */
static uint64_t resultsize(const orvane_delta &d, uint64_t size)
{
	bool reversed = d.format == ORVANE_UPS && size == d.targetsize && size != d.sourcesize;
	return reversed ? d.sourcesize : d.targetsize;
}

/* The checks first (the patch's own CRC32, then the file's, in one pass over
 * it), then the patch's own rules, so that an invalid patch is not taken for
 * a large one; the result's size is weighed against the room there is
 * before it is written. What the checks skipped is said once the patch
 * applied. */
void applydelta()
{
	const char *name = patchnames[current];
	unsigned flags = ignorechecksums ? ORVANE_IGNORECHECKSUMS : 0;
	char why[sizeof(orvane_check::message)];
	orvane_deltafigures figures;
	orvane_delta d;
	uint64_t size = 0;
	if (orvane_delta_read(patch.bytes, patch.size, &d, nullptr, 0) == ORVANE_OK)
		size = resultsize(d, stepio.sourcesize);
	bool valid = true;
	expect(size, stepio.sourcesize, [&] {
		if (fits(size))
			return;
		valid = orvane_delta_survey(patch.bytes, patch.size, &figures, why, sizeof why) ==
		        ORVANE_OK;
		if (valid)
			toolarge(size);
		fail(statusrefused, "%s: %s", name, why);
	});
	orvane_check c;
	int status = orvane_delta_apply_io(patch.bytes, patch.size, &stepio, flags, &c);
	if (status == ORVANE_EDAMAGED && cutshort())
		fail(statusrefused,
		     "%s: incomplete: it ends before all its header says it holds; download it "
		     "again",
		     name);
	if (status == ORVANE_EWRONGFILE && dropheader && current == 0 &&
	    takes(patch.bytes, patch.size, wholesize, wholecrc()))
		noheader();
	if (status == ORVANE_EWRONGFILE)
		refusefile(c);
	if (status == ORVANE_EINVALID &&
	    orvane_delta_survey(patch.bytes, patch.size, &figures, why, sizeof why) != ORVANE_OK)
		fail(statusrefused, "%s: %s", name, why);
	if (status != ORVANE_OK)
		fail(statusrefused, "%s: %s", name, c.message);
	if (!c.sourceok)
		warn(wrongfile(c).c_str(), "applied anyway", offer(c.headerhint));
	if (!c.targetok) {
		orvane_delta_why(&c, ORVANE_ETARGET, why, sizeof why);
		warn(why, "kept anyway", "");
	}
}

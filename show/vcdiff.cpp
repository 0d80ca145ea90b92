/* VCDIFF: the header and the windows' headers, and what the instructions
 * write, their sections decoded in the library's bound on memory; with a
 * file, whether it is the source, by the digest the patch carries or else by
 * applying the patch to it with nothing written (but a temporary file, where
 * a window reads back the target), as orvane-apply would, so
 * that the status says whether orvane-apply would write a result. The file
 * is read at the offsets the copies need, never held whole. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cwchar>
#include <filesystem>
#include <random>
#include <system_error>
#endif

#include "../common/archive.h"
#include "../common/formats.h"
#include "../common/forms.h"
#include "../common/system.h"
#include "orvane-show.h"

// Prints what a VCDIFF patch holds and, given a file, whether the patch would apply to it.
// showvcdiff loads the patch, fills info from its headers and surveys the instructions; the
// survey's outcome goes to tryfile as applicable. header and tryfile read patch and info directly,
// so nothing may use info before orvane_vcdiff_read has succeeded. tryfile gives the library a
// source and, for patches with target windows, the callbacks that share scratch and scratchsize.
static memfile patch;
static orvane_vcdiff_info info;

// uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long in a
// variable argument list.
static unsigned long long ull(uint64_t n)
{
	return static_cast<unsigned long long>(n);
}

// High nibble first, so 0x3A gives "3a" and a digest is 64 characters.
static std::string hex(const unsigned char digest[32])
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (int i = 0; i < 32; i++) {
		text += digits[digest[i] >> 4];
		text += digits[digest[i] & 15];
	}
	return text;
}

static void header()
{
	switch (info.compressor) {
	case ORVANE_VCDIFF_NONE:
		printf("compressor: none\n");
		break;
	case ORVANE_VCDIFF_LZMA:
		printf("compressor: LZMA\n");
		break;
	default:
		// A compressor without a name here is shown by its number.
		printf("compressor: %d\n", info.compressor);
	}
	if (info.hasappheader) {
		// With quoted set, a ' inside the name comes out as \' and cannot be taken for the closing
		// quote.
		printf("source name: '%s'\n",
		       escaped(info.sourcename, info.sourcenamesize, true).c_str());
		printf("target name: '%s'\n",
		       escaped(info.targetname, info.targetnamesize, true).c_str());
	} else {
		printf("names: none\n");
	}
	if (info.hassourcedigest && info.hastargetdigest)
		printf("armor: source BLAKE3 %s, target BLAKE3 %s\n",
		       hex(info.sourcedigest).c_str(), hex(info.targetdigest).c_str());
	else if (info.hassourcedigest)
		printf("armor: source BLAKE3 %s\n", hex(info.sourcedigest).c_str());
	else if (info.hastargetdigest)
		printf("armor: target BLAKE3 %s\n", hex(info.targetdigest).c_str());
	else
		printf("armor: none\n");
	printf("windows: %llu (%llu with a source segment, %llu with a target segment, %llu with "
	       "an Adler-32)\n",
	       ull(info.windows), ull(info.sourcewindows), ull(info.targetwindows),
	       ull(info.checkedwindows));
	if (info.readssource) {
		// sourcehigh is one past the last byte read: from 100 to 150 is 50 bytes, shown as offsets
		// 100 to 149.
		uint64_t n = info.sourcehigh - info.sourcelow;
		printf("source: %llu byte%s read, from offset %llu to %llu\n", ull(n), plural(n),
		       ull(info.sourcelow), ull(info.sourcehigh - 1));
	} else {
		printf("source: none read\n");
	}
	printf("target: %llu byte%s\n", ull(info.targetsize), plural(info.targetsize));
}

static void counts(const orvane_vcdiff_figures &f)
{
	// The order must match the indexes of instructions and bytes in the figures.
	static const char *const kinds[4] = {"adds", "runs", "source copies", "target copies"};
	const uint64_t *n = f.instructions;
	printf("instructions: %llu\n", ull(n[0] + n[1] + n[2] + n[3]));
	for (int k = 0; k < 4; k++)
		printf("%s: %llu, writing %llu byte%s\n", kinds[k], ull(n[k]), ull(f.bytes[k]),
		       plural(f.bytes[k]));
}

// For a file that is not the source: looks for a form of it that would be. When io.source is null,
// io.user must point to a sourcefile, as the cast relies on it.
static void headernote(const orvane_vcdiff_io &io, const orvane_vcdiff_check &c)
{
	if (withoutheader(patch.bytes, patch.size, io, c))
		printf("note: without its first 512 bytes (a copier's header) it would be right; "
		       "orvane-apply --drop-header drops them\n");
	else if (c.sourcechecked && !c.sourceok)
		printf("%s", formnote(io.source != nullptr
		                              ? findform(patch.bytes, patch.size, io.source,
		                                         size_t(io.sourcesize))
		                              : findform(patch.bytes, patch.size,
		                                         *static_cast<sourcefile *>(io.user)))
		                     .c_str());
}

// Hashes the source from memory or in 64 KiB blocks: 150000 bytes are read as 65536, 65536 and
// 18928. The static state and block keep large buffers off the stack, but allow only one call at a
// time.
static void digest(const orvane_vcdiff_io &io, unsigned char d[32])
{
	static orvane_blake3 h;
	orvane_blake3_init(&h);
	if (io.source != nullptr) {
		orvane_blake3_update(&h, io.source, size_t(io.sourcesize));
	} else {
		static unsigned char block[1 << 16];
		for (uint64_t at = 0; at < io.sourcesize; at += sizeof block) {
			size_t n = io.sourcesize - at < sizeof block ? size_t(io.sourcesize - at)
			                                             : sizeof block;
			readsource(io.user, at, block, n);
			orvane_blake3_update(&h, block, n);
		}
	}
	orvane_blake3_final(&h, d);
}

/* A window that reads back the target reads it from a temporary file the
 * windows are written to, so that the result is never held whole. It is
 * removed however the run ends: tmpfile's is unlinked from the start.
 * msvcrt's tmpfile makes its file at the drive's root, where a user may not
 * write: on Windows it is made in the temporary folder instead, exclusively,
 * and deleted by the system once closed. */
static FILE *scratch;
// Bytes written so far, and so the offset of the next write.
static uint64_t scratchsize;

// Reports errno, so call it before anything else can change that.
[[noreturn]] static void scratchfailed()
{
	fail(statuserror, "the temporary file the target is read back from: %s", strerror(errno));
}

#ifdef _WIN32
static FILE *opentemporary()
{
	std::error_code ec;
	std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
	if (ec) {
		errno = ec.value();
		return nullptr;
	}
	std::random_device seed;
	// 32 bits fill the eight hex digits of the name.
	unsigned long tag = seed() & 0xFFFFFFFFul;
	for (int tries = 0; tries < 100; tries++) {
		wchar_t name[32];
		swprintf(name, 32, L".orvane-%08lx", tag);
		// _O_EXCL with _O_CREAT fails on a name that exists, so another program's file is never
		// opened.
		int fd = _wopen((dir / name).c_str(),
		                _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
		                _S_IREAD | _S_IWRITE);
		if (fd >= 0)
			return _fdopen(fd, "w+b");
		// Only a name already taken is worth another try.
		if (errno != EEXIST)
			return nullptr;
		// Modulo 2^32 this sequence repeats only after 2^32 steps, so the 100 tries use different
		// names.
		tag = (tag * 2654435761ul + 1) & 0xFFFFFFFFul;
	}
	return nullptr;
}
#else
static FILE *opentemporary()
{
	return tmpfile();
}
#endif

// Appends at scratchsize, seeking each time because readscratch moves the position, and C wants a
// seek between a read and a write on one stream. A failure ends the run, so the return is always
// 0.
static int writescratch(void *, const unsigned char *bytes, size_t n)
{
	if (n > 0 && (!seekto(scratch, scratchsize) || fwrite(bytes, 1, n, scratch) != n))
		scratchfailed();
	scratchsize += n;
	return 0;
}

static int readscratch(void *, uint64_t at, unsigned char *buf, size_t n)
{
	// Pushes out buffered writes first, so that the bytes just written can be read back.
	if (fflush(scratch) != 0 || !seekto(scratch, at))
		scratchfailed();
	// A short read without a stream error leaves no reason in errno, hence the separate message.
	if (fread(buf, 1, n, scratch) != n) {
		if (!ferror(scratch))
			fail(statuserror, "the temporary file the target is read back from: it "
			                  "changed while it was written");
		scratchfailed();
	}
	return 0;
}

/* By the digest first, where there is one: a file it does not match is
 * never applied to. */
static int tryfile(bool applicable)
{
	FILE *f = openoperand(filename);
	static sourcefile source;
	memfile held = {nullptr, 0, 0};
	orvane_vcdiff_io io = {};
	if (opensource(source, f, filename, 0)) {
		sourceio(io, source);
	} else {
		// Where opensource returns false, the file is loaded whole and io.source is set, which is
		// how digest and headernote tell the two cases apart.
		held = loadfile(f, filename);
		io.source = held.bytes;
		io.sourcesize = held.size;
	}
	orvane_vcdiff_check c;
	std::memset(&c, 0, sizeof c);
	uint64_t size = io.sourcesize;
	if (info.hassourcedigest) {
		unsigned char d[32];
		digest(io, d);
		printf("file: %llu byte%s, BLAKE3 %s: ", ull(size), plural(size), hex(d).c_str());
		if (std::memcmp(d, info.sourcedigest, 32) != 0) {
			printf("not the source\n");
			if (info.hastargetdigest && std::memcmp(d, info.targetdigest, 32) == 0) {
				printf("note: it is the target: the patch has been applied to "
				       "it\n");
			} else {
				// The library has not filled c on this path; sourceok is still 0 from the memset,
				// so headernote can go on to findform.
				c.sourcechecked = 1;
				headernote(io, c);
			}
			return statusrefused;
		}
		printf("the source\n");
		// showvcdiff has already printed why the patch is invalid.
		if (!applicable)
			return statusrefused;
	} else if (!applicable) {
		printf("file: %llu byte%s: not checked, as the patch cannot be applied\n",
		       ull(size), plural(size));
		return statusrefused;
	}
	// Without target windows both callbacks stay null and no temporary file is made.
	if (info.targetwindows > 0) {
		scratch = opentemporary();
		if (scratch == nullptr)
			scratchfailed();
		io.write = writescratch;
		io.readtarget = readscratch;
	}
	int status = orvane_vcdiff_apply(patch.bytes, patch.size, &io, 0, &c);
	if (scratch != nullptr && fclose(scratch) != 0)
		scratchfailed();
	scratch = nullptr;
	// With no source digest, the verdict on the file comes from how the apply ended.
	if (!info.hassourcedigest) {
		printf("file: %llu byte%s: ", ull(size), plural(size));
		// A nonzero window names the one whose Adler-32 differed; zero means the file is too
		// short.
		if (status == ORVANE_EWRONGFILE && c.window != 0) {
			printf("not the source: window %llu's Adler-32 is %08X, but the patch says "
			       "%08X\n",
			       ull(c.window), static_cast<unsigned>(c.actualadler),
			       static_cast<unsigned>(c.expectedadler));
		} else if (status == ORVANE_EWRONGFILE) {
			printf("not the source, which has at least %llu bytes\n",
			       ull(c.neededsize));
		} else if (status != ORVANE_OK && status != ORVANE_ETARGET) {
			// Returns here so that the message is not printed again below. ORVANE_ETARGET goes on,
			// as it concerns the result and not the source.
			printf("%s\n", c.message);
			return statusrefused;
		} else if (info.checkedwindows == 0) {
			printf("not checked: the patch carries no checksum\n");
		} else if (info.checkedwindows == info.windows) {
			printf("the source, as every window's Adler-32 says\n");
		} else {
			printf("the source, as the Adler-32s of %llu of its %llu windows say\n",
			       ull(info.checkedwindows), ull(info.windows));
		}
		if (status == ORVANE_EWRONGFILE) {
			headernote(io, c);
			return statusrefused;
		}
	}
	if (status == ORVANE_ETARGET) {
		printf("result: %llu byte%s, but its BLAKE3 is not the one the patch gives\n",
		       ull(info.targetsize), plural(info.targetsize));
		return statusrefused;
	}
	// Reached only with a source digest; without one, such failures have returned above.
	if (status != ORVANE_OK) {
		printf("%s\n", c.message);
		return statusrefused;
	}
	printf("result: %llu byte%s%s\n", ull(info.targetsize), plural(info.targetsize),
	       c.targetchecked ? ", BLAKE3 as the patch says" : "");
	return statusok;
}

int showvcdiff()
{
	patch = loadpatch();
	closepatch();
	printf("format: %s\npatch: %llu byte%s\n", orvane_format_name(ORVANE_VCDIFF),
	       ull(patch.size), plural(patch.size));
	char why[sizeof(orvane_vcdiff_check::message)];
	if (orvane_vcdiff_read(patch.bytes, patch.size, 0, &info, why, sizeof why) != ORVANE_OK) {
		printf("%s\n", why);
		return statusrefused;
	}
	header();
	orvane_vcdiff_figures f;
	// An invalid patch still goes on to tryfile, since a source digest can identify the file even
	// then.
	bool valid =
	        orvane_vcdiff_survey(patch.bytes, patch.size, 0, &f, why, sizeof why) == ORVANE_OK;
	if (valid)
		counts(f);
	else
		printf("%s\n", why);
	if (filename != nullptr)
		return tryfile(valid);
	return valid ? statusok : statusrefused;
}

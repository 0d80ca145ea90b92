/* BPS and UPS: the patch is read whole, as orvane-apply reads it, and with
 * a file, applied to it in memory as orvane-apply would, so that the status
 * says whether orvane-apply would write a result. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/archive.h"
#include "../common/forms.h"
#include "orvane-show.h"

// The survey, the check and the trial application below work on these bytes held in memory:
// showdelta fills patch, and tryfile fills file only when a second operand was given.
static memfile patch, file;
static orvane_delta delta;
// Chooses the wording and the figures for the run. showdelta must set it before metadata, counts
// or tryfile is called.
static bool bps;

// uint64_t is unsigned long on some systems and unsigned long long on others, so a value is cast
// before it meets %llu.
static unsigned long long ull(uint64_t n)
{
	return static_cast<unsigned long long>(n);
}

/* Text as indented lines under its count, with its line ends (LF, CR LF or
 * CR) as this system's and none at its end; text with controls in it is
 * shown escaped, and said to be. */
static void metadata()
{
	const unsigned char *m = delta.metadata;
	uint64_t n = delta.metadatasize;
	if (n == 0) {
		printf("metadata: none\n");
		return;
	}
	textkind kind = kindoftext(m, n);
	if (kind == notutf8) {
		printf("metadata: %llu byte%s, not UTF-8 text\n", ull(n), plural(n));
		return;
	}
	printf("metadata: %llu byte%s%s\n", ull(n), plural(n),
	       kind == controltext ? ", text with control characters, shown escaped" : "");
	// Trailing line ends are cut first, so they print no blank lines; a text made of nothing else
	// leaves end at 0 and shows its count alone.
	uint64_t end = n;
	while (end > 0 && (m[end - 1] == '\n' || m[end - 1] == '\r'))
		end--;
	// Blank lines inside the text are kept. For "a\r\n\r\nb\n", end is 6: i = 0 prints a and steps
	// to 3, i = 3 prints an empty line and steps to 5, i = 5 prints b and steps to 7, which ends
	// the loop.
	for (uint64_t i = 0; i < end;) {
		uint64_t k = i;
		while (k < end && m[k] != '\n' && m[k] != '\r')
			k++;
		if (kind == controltext)
			printf("  %s\n", escaped(m + i, k - i, false).c_str());
		else
			printf("  %.*s\n", static_cast<int>(k - i),
			       reinterpret_cast<const char *>(m + i));
		// CR LF is stepped over as one line end. m[k + 1] is read only below end, and when k has
		// reached end the step of 1 still finishes the loop.
		i = k + (k < end && m[k] == '\r' && k + 1 < end && m[k + 1] == '\n' ? 2 : 1);
	}
}

static void counts(const orvane_deltafigures &f)
{
	if (!bps) {
		printf("hunks: %llu, changing %llu byte%s\n", ull(f.hunks), ull(f.changed),
		       plural(f.changed));
		return;
	}
	// The order must match the indexes of f.actions and f.bytes, since the loop pairs them by k.
	static const char *const kinds[4] = {"source reads", "target reads", "source copies",
	                                     "target copies"};
	printf("actions: %llu\n", ull(f.actions[0] + f.actions[1] + f.actions[2] + f.actions[3]));
	for (int k = 0; k < 4; k++)
		printf("%s: %llu, writing %llu byte%s\n", kinds[k], ull(f.actions[k]),
		       ull(f.bytes[k]), plural(f.bytes[k]));
}

/* Which file it is, and, when it is the right one and the patch can be
 * applied, the result's CRC32. */
static int tryfile(bool applicable)
{
	FILE *f = openoperand(filename);
	file = loadfile(f, filename);
	fclose(f);
	orvane_check c;
	int status = orvane_delta_check(patch.bytes, patch.size, file.bytes, file.size, 0, &c);
	if (status == ORVANE_EDAMAGED) {
		// The size and CRC32 are taken from the loaded bytes here, not from c, as this status
		// means the file was not compared with the patch.
		printf("file: %llu byte%s, CRC32 %08X: not checked, as the patch is damaged\n",
		       ull(file.size), plural(file.size),
		       static_cast<unsigned>(orvane_crc32(0, file.bytes, file.size)));
		return statusrefused;
	}
	printf("file: %llu byte%s, CRC32 %08X: ", ull(c.actualsize), plural(c.actualsize),
	       static_cast<unsigned>(c.actualcrc));
	if (status == ORVANE_EWRONGFILE) {
		printf("%s\n",
		       bps ? "not the original, unmodified game this patch is for (the source "
		             "above)"
		           : "neither the original, unmodified game this patch is for (the "
		             "input above) nor the patched one (the output above)");
		// A copier's header explains the mismatch by itself, so findform is tried only without
		// that hint.
		if (c.headerhint)
			printf("note: without its first 512 bytes (a copier's header) it would be "
			       "right; orvane-apply --drop-header drops them\n");
		else
			printf("%s",
			       formnote(findform(patch.bytes, patch.size, file.bytes, file.size))
			               .c_str());
		return statusrefused;
	}
	// A UPS patch works in both directions, so either of its two files is accepted; c.reversed
	// tells which one this is.
	printf("%s\n", bps          ? "the source"
	               : c.reversed ? "the output, so the patch gives back the input"
	                            : "the input");
	// The file has been identified by now even if the patch is damaged or its contents invalid,
	// but no result is attempted from such a patch.
	if (!applicable)
		return statusrefused;
	// The result exists only in memory, to get its CRC32; nothing is written to disk.
	unsigned char *made = hold(c.targetsize);
	if (made == nullptr) {
		printf("result: %llu bytes, more than memory can hold\n", ull(c.targetsize));
		return statusrefused;
	}
	status = orvane_delta_apply(patch.bytes, patch.size, file.bytes, file.size, made,
	                            size_t(c.targetsize), 0, &c);
	// Only the figures in c are used from here on, so the buffer is freed before the returns
	// below.
	std::free(made);
	if (status == ORVANE_EINVALID) {
		printf("%s\n", c.message);
		return statusrefused;
	}
	printf("result: %llu byte%s, CRC32 %08X", ull(c.targetsize), plural(c.targetsize),
	       static_cast<unsigned>(c.actualtargetcrc));
	if (c.targetok)
		printf(", as the patch says\n");
	else
		printf(", but the patch says %08X\n", static_cast<unsigned>(c.targetcrc));
	// A result with the wrong CRC32 is still reported above, but the run ends as refused.
	return c.targetok ? statusok : statusrefused;
}

int showdelta(orvane_format format)
{
	patch = loadpatch();
	closepatch();
	bps = format == ORVANE_BPS;
	printf("format: %s\n", bps ? "BPS" : "UPS");
	// Sized like the message of orvane_check, and used for the reasons of both the read and the
	// survey.
	char why[sizeof(orvane_check::message)];
	if (orvane_delta_read(patch.bytes, patch.size, &delta, why, sizeof why) != ORVANE_OK) {
		printf("patch: %llu byte%s\n%s\n", ull(patch.size), plural(patch.size), why);
		return statusrefused;
	}
	// A wrong patch CRC32 does not stop the report: the sizes, metadata and actions are still
	// shown, and the damage only decides the status at the end.
	bool intact = delta.actualpatchcrc == delta.patchcrc;
	printf("patch: %llu byte%s, CRC32 %08X", ull(patch.size), plural(patch.size),
	       static_cast<unsigned>(delta.actualpatchcrc));
	if (intact)
		printf(", as it says\n");
	else
		printf(", but it says %08X: damaged\n", static_cast<unsigned>(delta.patchcrc));
	printf("%s: %llu byte%s, CRC32 %08X\n", bps ? "source" : "input", ull(delta.sourcesize),
	       plural(delta.sourcesize), static_cast<unsigned>(delta.sourcecrc));
	printf("%s: %llu byte%s, CRC32 %08X\n", bps ? "target" : "output", ull(delta.targetsize),
	       plural(delta.targetsize), static_cast<unsigned>(delta.targetcrc));
	if (bps)
		metadata();
	orvane_deltafigures f;
	bool valid = orvane_delta_survey(patch.bytes, patch.size, &f, why, sizeof why) == ORVANE_OK;
	if (valid)
		counts(f);
	else
		printf("%s\n", why);
	// With a file, the status is tryfile's, which needs both conditions as well as the right file
	// and result.
	if (filename != nullptr)
		return tryfile(intact && valid);
	return intact && valid ? statusok : statusrefused;
}

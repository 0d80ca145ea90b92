/* VCDIFF's header and windows' headers, front to back; integers are of
 * variable length (vcdiff.h), the Adler-32 most significant byte first:
 *
 *	magic		4	D6 C3 C4 00 (the last byte the version)
 *	Hdr_Indicator	1	0x01 compressor ID, 0x02 code table, 0x04 app header
 *	compressor	1	if 0x01: 1 DJW, 2 LZMA, 16 FGK
 *	code table	int+n	if 0x02 (refused)
 *	app header	int+n	if 0x04: "target/compression/source/compression/"
 *	windows, until the patch ends:
 *	  Win_Indicator	1	0x01 VCD_SOURCE, 0x02 VCD_TARGET, 0x04 Adler-32
 *	  segment	int int	if 0x01 or 0x02: its length and position
 *	  delta length	int	the bytes from here to the window's end
 *	  target length	int
 *	  Delta_Indicator 1	0x01 data, 0x02 instructions, 0x04 addresses compressed
 *	  lengths	int x3	data, instructions, addresses
 *	  Adler-32	4	if 0x04
 *	  sections		data, instructions, addresses
 */
#include <cstring>

#include "vcdiff.h"

namespace vcdiff {

// Hands status back so a caller can report and return in one statement. The message is optional: a
// null why or an n of 0 skips it, and a long one is cut to fit n with its ending null.
int fail(int status, char *why, size_t n, const char *format, ...)
{
	if (why != nullptr && n > 0) {
		va_list ap;
		va_start(ap, format);
		vsnprintf(why, n, format, ap);
		va_end(ap);
	}
	return status;
}

namespace {

const unsigned char magic[3] = {0xD6, 0xC3, 0xC4};
const char kindname[3][13] = {"data", "instructions", "addresses"};
const char lengthname[3][32] = {"data section's length", "instructions section's length",
                                "addresses section's length"};

// Windows are numbered from 1, which leaves 0 to mean the patch's own header.
int incomplete(char *why, size_t n, uint64_t window)
{
	if (window == 0)
		return fail(ORVANE_EINCOMPLETE, why, n,
		            "incomplete: the patch ends inside its header; it should be "
		            "downloaded again");
	return fail(ORVANE_EINCOMPLETE, why, n,
	            "incomplete: the patch ends inside window %llu; it should be downloaded again",
	            (unsigned long long)window);
}

/* An integer of the window's header: past the patch's end it is cut short. */
int headerinteger(const unsigned char *&p, const unsigned char *end, uint64_t &v, const char *what,
                  uint64_t window, char *why, size_t n)
{
	switch (readinteger(p, end, v)) {
	case integerok:
		return ORVANE_OK;
	case integerended:
		return incomplete(why, n, window);
	default:
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its %s runs past 64 bits",
		            (unsigned long long)window, what);
	}
}

// Stops at UINT64_MAX instead of wrapping, so a sum that is too large still fails the comparison
// made with it: add(UINT64_MAX - 1, 5) is UINT64_MAX, not 3.
uint64_t add(uint64_t a, uint64_t b)
{
	return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool ishex(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Only for a character that ishex has accepted. Digits come before letters in ASCII, so one
// comparison tells them apart: 'b' gives 98 - 97 + 10, or 11.
unsigned hexvalue(unsigned char c)
{
	return c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
}

/* A name field: "name", or "name#" and a BLAKE3-256 digest in 64 lowercase
 * hex digits, which is cut off. */
void namefield(const unsigned char *at, size_t size, const unsigned char *&name, size_t &namesize,
               int &hasdigest, unsigned char digest[32])
{
	// The whole field is taken as the name first, so each early return below leaves it as a plain
	// name. hasdigest is not cleared here; readall has zeroed it.
	name = at;
	namesize = size;
	// 65 is the '#' and 64 digits. In a field of 70 bytes the '#' must be at 5, the digits start
	// at 6 and the name keeps 5 bytes. A field of exactly 65 has an empty name.
	if (size < 65 || at[size - 65] != '#')
		return;
	const unsigned char *hex = at + size - 64;
	// The digits are all checked before any is stored, so a field that only looks like it has a
	// digest keeps its full name and leaves digest untouched.
	for (size_t i = 0; i < 64; i++)
		if (!ishex(hex[i]))
			return;
	for (size_t i = 0; i < 32; i++)
		digest[i] = (unsigned char)(hexvalue(hex[2 * i]) << 4 | hexvalue(hex[2 * i + 1]));
	hasdigest = 1;
	namesize = size - 65;
}

// Splits the application header at its slashes. The names it sets point into the patch and are not
// null-terminated, so the patch must outlive info and the sizes must be used.
void appheader(orvane_vcdiff_info &info)
{
	const unsigned char *p = info.appheader, *end = p + info.appheadersize;
	const unsigned char *field[3];
	size_t fieldsize[3];
	int fields = 0;
	// Empty fields count: "a//b/" gives "a", "" and "b". An empty header still gives one empty
	// field, so field[0] is set on every path. What follows the third field's slash is ignored.
	while (fields < 3) {
		const unsigned char *slash = p;
		while (slash < end && *slash != '/')
			slash++;
		field[fields] = p;
		fieldsize[fields] = size_t(slash - p);
		fields++;
		if (slash == end)
			break;
		p = slash + 1;
	}
	namefield(field[0], fieldsize[0], info.targetname, info.targetnamesize,
	          info.hastargetdigest, info.targetdigest);
	// field[2] is set only when all three were found; otherwise the source's name stays null, as
	// readall zeroed it.
	if (fields == 3)
		namefield(field[2], fieldsize[2], info.sourcename, info.sourcenamesize,
		          info.hassourcedigest, info.sourcedigest);
}

} // namespace

// h is zeroed before the first check and filled as the reading goes, so after a failure it holds
// what was read up to there. readall passes that on. h.appheader points into the patch.
int readheader(const unsigned char *patch, size_t patchsize, header &h, char *why, size_t n)
{
	std::memset(&h, 0, sizeof h);
	if (patch == nullptr || patchsize < 3 || std::memcmp(patch, magic, 3) != 0)
		return fail(ORVANE_EFORMAT, why, n, "not a VCDIFF patch");
	// The magic matched, so a patch this short is one cut off, not another format. Below 3 bytes
	// it cannot be told and is refused as not VCDIFF.
	if (patchsize < 5)
		return incomplete(why, n, 0);
	h.version = patch[3];
	if (h.version != 0)
		return fail(ORVANE_EUNSUPPORTED, why, n,
		            "VCDIFF version %u (its fourth byte is 0x%02X): a version this "
		            "library does not read",
		            h.version, h.version);
	h.indicator = patch[4];
	if (h.indicator & ~7u)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: its header's indicator 0x%02X has bits above 0x07",
		            h.indicator);
	const unsigned char *p = patch + 5, *end = patch + patchsize;
	if (h.indicator & 1) {
		if (p == end)
			return incomplete(why, n, 0);
		h.compressor = *p++;
		// Judged here, from the header alone: an unreadable compressor refuses the patch even if
		// no window has a compressed section.
		switch (h.compressor) {
		case ORVANE_VCDIFF_LZMA:
			break;
		case ORVANE_VCDIFF_DJW:
		case ORVANE_VCDIFF_FGK:
			return fail(ORVANE_EUNSUPPORTED, why, n,
			            "its sections are compressed with %s, one of xdelta3's own "
			            "coders, which this library does not read; the patch can be "
			            "made again with xdelta3 -S lzma or -S none",
			            h.compressor == ORVANE_VCDIFF_DJW ? "DJW" : "FGK");
		default:
			return fail(
			        ORVANE_EUNSUPPORTED, why, n,
			        "its sections are compressed with an unknown compressor (ID %d), "
			        "which this library does not read",
			        h.compressor);
		}
	}
	// The table would lie before the application header, so it has to be refused here; otherwise
	// its bytes would be read as that header's length.
	if (h.indicator & 2)
		return fail(ORVANE_EUNSUPPORTED, why, n,
		            "it carries its own code table, which this library does not read");
	if (h.indicator & 4) {
		uint64_t size;
		switch (readinteger(p, end, size)) {
		case integerok:
			break;
		case integerended:
			return incomplete(why, n, 0);
		default:
			return fail(ORVANE_EINVALID, why, n,
			            "invalid: its application header's length runs past 64 bits");
		}
		// Compared with the bytes left, not by adding size to p, which could run past the address
		// space.
		if (size > uint64_t(end - p))
			return incomplete(why, n, 0);
		h.appheader = p;
		h.appheadersize = size;
		p += size;
	}
	// Where the first window starts. It equals patchsize when the patch stops after its header,
	// which readall tests for.
	h.windows = size_t(p - patch);
	return ORVANE_OK;
}

// Reads the header of the window at pos and works out where its sections lie and what memory it
// needs, without decompressing anything. pos must be below patchsize, as the first byte is read
// unchecked. targetat is the bytes that earlier windows make, and lzmamemory what the
// decompressors counted so far need.
int readwindow(const unsigned char *patch, size_t patchsize, const header &h, size_t pos,
               uint64_t number, uint64_t targetat, uint64_t memlimit, uint64_t lzmamemory,
               window &w, char *why, size_t n)
{
	std::memset(&w, 0, sizeof w);
	w.number = number;
	w.targetat = targetat;
	const unsigned char *p = patch + pos, *end = patch + patchsize;
	unsigned long long k = number;
	w.indicator = *p++;
	if (w.indicator & ~7u)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its indicator 0x%02X has bits above 0x07", k,
		            w.indicator);
	if ((w.indicator & 3) == 3)
		return fail(
		        ORVANE_EINVALID, why, n,
		        "invalid: window %llu: its indicator has both VCD_SOURCE and VCD_TARGET",
		        k);
	int status;
	// Without either bit there are no segment integers and segsize stays 0, so the window's COPYs
	// can reach only its own bytes. The chained assignments count on ORVANE_OK being 0: the first
	// failure ends the chain with its status.
	if (w.indicator & 3) {
		if ((status = headerinteger(p, end, w.segsize, "segment's length", k, why, n)) ||
		    (status = headerinteger(p, end, w.segpos, "segment's position", k, why, n)))
			return status;
		// From here on segpos + segsize cannot wrap, which the next check and readall's source
		// range count on.
		if (w.segpos > UINT64_MAX - w.segsize)
			return fail(ORVANE_EINVALID, why, n,
			            "invalid: window %llu: its segment ends past 64 bits", k);
		// With 1000 bytes written, a segment of 100 at 900 is allowed and one of 101 is not.
		if ((w.indicator & VCD_TARGET) && w.segpos + w.segsize > targetat)
			return fail(
			        ORVANE_EINVALID, why, n,
			        "invalid: window %llu: its segment of the target, bytes %llu to "
			        "%llu, is not all written yet (%llu byte%s are)",
			        k, (unsigned long long)w.segpos,
			        (unsigned long long)(w.segpos + w.segsize),
			        (unsigned long long)targetat, plural(targetat));
	}
	uint64_t deltalength = 0;
	if ((status = headerinteger(p, end, deltalength, "delta length", k, why, n)))
		return status;
	// The delta length counts from this point, which includes the target length read next.
	const unsigned char *delta = p;
	if ((status = headerinteger(p, end, w.targetsize, "target window's length", k, why, n)))
		return status;
	// A first check before the sections are known. The subtraction cannot wrap, as the first half
	// of the condition has bounded targetsize: with a limit of 100 and 30 for decompressors, 70
	// bytes fit and 71 do not.
	if (w.targetsize > memlimit || lzmamemory > memlimit - w.targetsize)
		return fail(ORVANE_ENOMEM, why, n,
		            "window %llu makes %llu byte%s, more than the memory limit of %llu "
		            "byte%s allows",
		            k, (unsigned long long)w.targetsize, plural(w.targetsize),
		            (unsigned long long)memlimit, plural(memlimit));
	// Keeps every address in the window within 64 bits, so that here, s + made in decode, cannot
	// wrap.
	if (w.segsize > UINT64_MAX - w.targetsize)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its segment and target window run past 64 bits",
		            k);
	if (p == end)
		return incomplete(why, n, k);
	w.compressed = *p++;
	if (w.compressed & ~7u)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its Delta_Indicator 0x%02X has bits above 0x07",
		            k, w.compressed);
	// A compressed section can only be LZMA past this point, since readheader refuses the other
	// compressors.
	if (w.compressed != 0 && h.compressor == ORVANE_VCDIFF_NONE)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: it says its sections are compressed, but the "
		            "patch names no compressor",
		            k);
	for (int i = 0; i < 3; i++)
		if ((status = headerinteger(p, end, w.size[i], lengthname[i], k, why, n)))
			return status;
	if (w.indicator & VCD_ADLER32) {
		if (end - p < 4)
			return incomplete(why, n, k);
		w.hasadler = 1;
		w.adler = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
		p += 4;
	}
	// The header bytes since the delta length plus the three sections must match it exactly. An
	// empty window with one-byte integers and no Adler-32 has 5: target length, Delta_Indicator
	// and three lengths. add saturates, so huge section lengths cannot wrap round to a match.
	uint64_t follows = add(add(add(uint64_t(p - delta), w.size[0]), w.size[1]), w.size[2]);
	if (follows != deltalength)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its delta length is %llu, but what follows it "
		            "takes %llu byte%s",
		            k, (unsigned long long)deltalength, (unsigned long long)follows,
		            plural(follows));
	// With the sum equal to deltalength and deltalength within the patch, each section lies inside
	// the patch, so the offsets below need no further checks.
	if (deltalength > uint64_t(end - delta))
		return incomplete(why, n, k);
	size_t at = size_t(p - patch);
	// need is the target window plus the decompressed size of each compressed section; a section
	// that is not compressed adds nothing. A target of 1000 with one section that expands to 300
	// needs 1300.
	w.need = w.targetsize;
	for (int i = 0; i < 3; i++) {
		w.at[i] = at;
		w.expanded[i] = w.size[i];
		if (w.compressed & (1u << i)) {
			// Reads through a copy of the pointer, so w.at keeps pointing at the size itself,
			// which compressedbytes steps over again. The integer must end within its own section,
			// not merely within the patch.
			const unsigned char *q = patch + at, *sectionend = q + w.size[i];
			uint64_t size = 0;
			switch (readinteger(q, sectionend, size)) {
			case integerok:
				break;
			case integerended:
				return fail(ORVANE_EINVALID, why, n,
				            "invalid: window %llu: its compressed %s section ends "
				            "inside its size",
				            k, kindname[i]);
			default:
				return fail(
				        ORVANE_EINVALID, why, n,
				        "invalid: window %llu: its compressed %s section's size "
				        "runs past 64 bits",
				        k, kindname[i]);
			}
			if (size == 0)
				return fail(
				        ORVANE_EINVALID, why, n,
				        "invalid: window %llu: its compressed %s section's size "
				        "is 0",
				        k, kindname[i]);
			// This is only what the patch claims; lzmasection later checks that the stream gives
			// exactly this much.
			w.expanded[i] = size;
			w.need = add(w.need, size);
		}
		at += size_t(w.size[i]);
	}
	// The next window's start, or patchsize after the last one.
	w.end = at;
	// The same limit again, now that the compressed sections' sizes are in need.
	if (w.need > memlimit || lzmamemory > memlimit - w.need)
		return fail(ORVANE_ENOMEM, why, n,
		            "window %llu needs %llu byte%s of memory, more than the limit of %llu "
		            "byte%s allows",
		            k, (unsigned long long)add(w.need, lzmamemory),
		            plural(add(w.need, lzmamemory)), (unsigned long long)memlimit,
		            plural(memlimit));
	return ORVANE_OK;
}

// Walks the windows' headers to the patch's end and sums them up in info; no instruction is run
// and no section decompressed. most gets the largest need of a single window, and apart from it
// the largest total of decompressed sections. On failure info keeps what was gathered until then.
int readall(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
            orvane_vcdiff_info &info, needs &most, char *why, size_t n)
{
	std::memset(&info, 0, sizeof info);
	most.window = most.sections = 0;
	if (why != nullptr && n > 0)
		why[0] = 0;
	memlimit = limit(memlimit);
	header h;
	int status = readheader(patch, patchsize, h, why, n);
	// Copied before the status is looked at, so a caller can still see the version or compressor
	// of a patch that was refused for it.
	info.version = h.version;
	info.indicator = h.indicator;
	info.compressor = h.compressor;
	if (status != ORVANE_OK)
		return status;
	if (h.indicator & 4) {
		info.hasappheader = 1;
		info.appheader = h.appheader;
		info.appheadersize = h.appheadersize;
		appheader(info);
	}
	size_t pos = h.windows;
	if (pos == patchsize)
		return fail(
		        ORVANE_EINCOMPLETE, why, n,
		        "incomplete: the patch ends after its header, with no window; it should "
		        "be downloaded again");
	// lzma is the total for the decompressors of all kinds met so far. An estimate of 0 marks a
	// kind not yet met, which works because a successful estimate is at least streamoverhead.
	uint64_t lzma = 0, estimated[3] = {0, 0, 0};
	// Starts at the top so that any segment lowers it; it goes back to 0 below if no window reads
	// the source.
	info.sourcelow = UINT64_MAX;
	while (pos < patchsize) {
		window w;
		// info's running totals serve as the window's position: windows + 1 is its number, and
		// targetsize is what the windows before it make.
		status = readwindow(patch, patchsize, h, pos, info.windows + 1, info.targetsize,
		                    memlimit, lzma, w, why, n);
		if (status != ORVANE_OK)
			return status;
		for (unsigned i = 0; i < 3; i++) {
			// Only a kind's first compressed section has the stream's headers, and its
			// decompressor is then kept, so it is counted once.
			if (!(w.compressed & (1u << i)) || estimated[i] != 0)
				continue;
			status = lzmaestimate(patch, w, i, estimated[i], why, n);
			if (status != ORVANE_OK)
				return status;
			lzma = add(lzma, estimated[i]);
			// readwindow compared need with the decompressors known before this window, so the
			// limit is tested again as each new one is added.
			if (w.need > memlimit || lzma > memlimit - w.need)
				return fail(
				        ORVANE_ENOMEM, why, n,
				        "window %llu needs %llu byte%s of memory with its "
				        "decompressors, more than the limit of %llu byte%s allows",
				        (unsigned long long)w.number,
				        (unsigned long long)add(w.need, lzma),
				        plural(add(w.need, lzma)), (unsigned long long)memlimit,
				        plural(memlimit));
		}
		info.windows++;
		if (w.indicator & VCD_SOURCE)
			info.sourcewindows++;
		/* An empty segment reads nothing of the source, wherever it is. */
		if ((w.indicator & VCD_SOURCE) && w.segsize > 0) {
			info.readssource = 1;
			if (w.segpos < info.sourcelow)
				info.sourcelow = w.segpos;
			if (w.segpos + w.segsize > info.sourcehigh)
				info.sourcehigh = w.segpos + w.segsize;
		}
		if (w.indicator & VCD_TARGET)
			info.targetwindows++;
		if (w.hasadler)
			info.checkedwindows++;
		if (w.targetsize > info.largestwindow)
			info.largestwindow = w.targetsize;
		if (w.segsize > info.largestsegment)
			info.largestsegment = w.segsize;
		if (w.need > most.window)
			most.window = w.need;
		// Takes the target window out of need, leaving only the decompressed sections.
		if (w.need - w.targetsize > most.sections)
			most.sections = w.need - w.targetsize;
		// Each window is held to the memory limit, but their sum is not, so the total is checked
		// before it is added to.
		if (w.targetsize > UINT64_MAX - info.targetsize)
			return fail(ORVANE_EINVALID, why, n,
			            "invalid: window %llu takes the target past 64 bits",
			            (unsigned long long)w.number);
		info.targetsize += w.targetsize;
		// w.end is past the window's header bytes, so pos always moves on and the loop ends.
		pos = w.end;
	}
	if (!info.readssource)
		info.sourcelow = 0;
	/* A digest of the source is taken through a block of it. */
	uint64_t buffer = most.window;
	if ((info.hassourcedigest || info.hastargetdigest) && buffer < sourceblock)
		buffer = sourceblock;
	// The largest window and the decompressors' total are added even if they fall in different
	// windows: a first window needing 40 and a later one needing 10 with a decompressor of 30 give
	// 70.
	info.memory = add(buffer, lzma);
	if (info.memory > memlimit)
		return fail(
		        ORVANE_ENOMEM, why, n,
		        "checking the source's digest needs %llu bytes of memory, more than the "
		        "limit of %llu byte%s allows",
		        (unsigned long long)info.memory, (unsigned long long)memlimit,
		        plural(memlimit));
	return ORVANE_OK;
}

} // namespace vcdiff

int orvane_vcdiff_read(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
                       orvane_vcdiff_info *info, char *message, size_t n)
{
	if (info == nullptr)
		return ORVANE_ERANGE;
	vcdiff::needs most;
	return vcdiff::readall(patch, patchsize, memlimit, *info, most, message, n);
}

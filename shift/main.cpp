#include <cstdlib>

#include "orvane-shift.h"

int64_t delta;
const char *patchname;
const char *outname;

static unsigned char outbuffer[1 << 16];

int main(int argc, char *argv[])
{
	program = "orvane-shift";
	if (takeoptions(argc, argv, "usage: orvane-shift delta patch.ips out.ips",
	                "Writes out.ips, patch.ips with every record moved by delta bytes "
	                "(-512 drops a 512-byte header).",
	                true) != 3)
		usage();
	takedelta(argv[1]);
	patchname = argv[2];
	outname = argv[3];
	checkoutput(outname);
	if (isoutput(patchname))
		fail(statuserror, "%s is the patch to shift", outname);

	openpatch(patchname);
	setvbuf(openoutput(), reinterpret_cast<char *>(outbuffer), _IOFBF, sizeof outbuffer);
	unsigned char framing[5];
	putoutput(framing, orvane_ips_header(framing));
	while (nextrecord())
		shiftrecord();
	closepatch();
	if (!orvane_ips_whole(ending))
		fail(statusrefused, "%s: %s", patchname, endingtext());
	putoutput(framing, orvane_ips_footer(framing));
	closeoutput();
	return statusok;
}

/* An optional sign, then decimal digits: nothing else. A number past what
 * int64_t holds is taken as its bound, which the library takes as its own. */
void takedelta(const char *text)
{
	const char *digits = text + (text[0] == '-' || text[0] == '+'), *c = digits;
	int64_t n = 0;
	for (; *c >= '0' && *c <= '9'; c++)
		n = n > (INT64_MAX - (*c - '0')) / 10 ? INT64_MAX : n * 10 + (*c - '0');
	if (c == digits || *c != '\0')
		fail(statuserror, "%s is not a number of bytes, such as -512 or 512", text);
	delta = text[0] == '-' ? -n : n;
}

/* Bytes that would land before offset 0 are dropped; the rest of the record
 * stays, in its place in the order, so the later record still wins. */
void shiftrecord()
{
	orvane_record moved;
	int64_t at;
	int kept = orvane_ips_shift_record(&record, delta, &moved, &at);
	if (kept == ORVANE_ESHIFT) {
		char why[160];
		orvane_ips_shift_why(&record, accepted, delta, why, sizeof why);
		fail(statusrefused, "%s", why);
	}
	if (kept == 0)
		return;
	unsigned char head[8];
	putoutput(head, orvane_ips_record_head(head, &moved));
	if (!moved.run)
		putoutput(moved.data, moved.length);
}

#include <algorithm>
#include <cstdlib>

#include "orvane-shift.h"

int64_t delta;
bool clamped;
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
	putoutput("PATCH", 5);
	while (nextrecord())
		shiftrecord();
	closepatch();
	if (ending != ORVANE_ATMARKER && ending != ORVANE_ATEND)
		fail(statusrefused, "%s: %s", patchname, endingtext());
	putoutput("EOF", 3);
	closeoutput();
	return statusok;
}

/* An optional sign, then decimal digits: nothing else. A delta beyond what
 * can matter is clamped, so nothing overflows: below -(0xFFFFFF + 65536)
 * every record lies wholly before offset 0, past 0xFFFFFF + 1 every record
 * starts past 0xFFFFFF. */
void takedelta(const char *text)
{
	const char *digits = text + (text[0] == '-' || text[0] == '+'), *c = digits;
	int64_t n = 0;
	for (; *c >= '0' && *c <= '9'; c++)
		n = std::min<int64_t>(n * 10 + (*c - '0'), int64_t(1) << 32);
	if (c == digits || *c != '\0')
		fail(statuserror, "%s is not a number of bytes, such as -512 or 512", text);
	if (text[0] == '-')
		delta = -std::min<int64_t>(n, int64_t(laststart) + 65536);
	else
		delta = std::min<int64_t>(n, int64_t(laststart) + 1);
	clamped = text[0] != '-' && n > int64_t(laststart) + 1;
}

/* Bytes that would land before offset 0 are dropped; the rest of the record
 * stays, in its place in the order, so the later record still wins. */
void shiftrecord()
{
	orvane_record moved;
	int64_t at;
	int kept = orvane_shiftrecord(&record, delta, &moved, &at);
	if (kept == ORVANE_ESHIFT)
		cannotshift(at == eofstart ? "whose bytes spell the end marker"
		                           : "past 0xFFFFFF, the last offset a record can start at",
		            at);
	if (kept == 0)
		return;
	unsigned char head[8];
	putoutput(head, orvane_recordhead(head, &moved));
	if (!moved.run)
		putoutput(moved.data, moved.length);
}

/* A clamped delta gives no offset worth naming. */
void cannotshift(const char *why, int64_t at)
{
	char where[32] = "";
	if (!clamped)
		snprintf(where, sizeof where, "at 0x%06llX, ", static_cast<unsigned long long>(at));
	fail(statusrefused, "record %llu would start %s%s",
	     static_cast<unsigned long long>(accepted), where, why);
}

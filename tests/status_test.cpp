// The statuses as an embedder reads them: orvane_strerror's text for each,
// the fields of orvane_check each status leaves, what the skipped checks
// found, and today's names of ABI 1 against the names that replace them.
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane.h"

namespace {

using bytes = std::vector<unsigned char>;

// The bytes hold the characters without a terminating null, so text("abc") has size 3. A literal
// passed in becomes a std::string first and would end at an embedded zero, which is why patches
// with binary fields are built from arrays instead.
bytes text(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

// Makes a patch that turns source into target and returns it as a vector. A failure of the create
// call is recorded but does not stop the test, and p and n start as null and 0 so that they hold
// defined values in any case.
bytes bps(const bytes &source, const bytes &target)
{
	unsigned char *p = nullptr;
	size_t n = 0;
	EXPECT_EQ(orvane_bps_create(source.data(), source.size(), target.data(), target.size(),
	                            nullptr, 0, &p, &n),
	          ORVANE_OK);
	// The library allocated p, so it is copied first and then given back through orvane_free, not
	// through free or delete.
	bytes patch(p, p + n);
	orvane_free(p);
	return patch;
}

bytes ups(const bytes &input, const bytes &output)
{
	unsigned char *p = nullptr;
	size_t n = 0;
	EXPECT_EQ(
	        orvane_ups_create(input.data(), input.size(), output.data(), output.size(), &p, &n),
	        ORVANE_OK);
	bytes patch(p, p + n);
	orvane_free(p);
	return patch;
}

// Writes v with its least significant byte first, whatever the byte order of the host: 0x11223344
// becomes 44 33 22 11. This is the order of the checksums in a BPS or UPS footer.
void putle32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

// The patch with its footer's target CRC32 changed, and its own made right.
bytes wrongtarget(bytes p)
{
	// The last 12 bytes are three CRC32s: source, target, then the patch's own. The target's
	// therefore starts 8 bytes from the end, and flipping one bit there is enough to make it
	// wrong.
	p[p.size() - 8] ^= 1;
	// The patch's own CRC32 covers everything before its last 4 bytes, the changed byte included.
	// Without this step the patch would be refused as damaged before its target checksum mattered.
	putle32(&p[p.size() - 4], orvane_crc32(0, p.data(), p.size() - 4));
	return p;
}

// Both are 3 bytes long, so where xyz stands in for abc only the CRC32 can tell them apart, not
// the size. The checks of expectedsize and actualsize below rely on this length.
const bytes abc = text("abc"), xyz = text("xyz");

} // namespace

TEST(Status, EachHasItsText)
{
	struct Case {
		int status;
		const char *text;
	} cases[] = {
	        {ORVANE_OK, "success"},
	        {ORVANE_ERANGE, "an argument is out of range"},
	        {ORVANE_ENOMEM, "out of memory"},
	        {ORVANE_ESHIFT, "the patch cannot be shifted so"},
	        {ORVANE_ECREATE, "no patch can express the change"},
	        {ORVANE_EFORMAT, "not a patch of the format the call reads"},
	        {ORVANE_EINVALID, "the patch breaks a rule of its format"},
	        {ORVANE_EDAMAGED, "the patch is damaged: its own checksum is wrong"},
	        {ORVANE_EWRONGFILE, "the file is not the one the patch is for"},
	        {ORVANE_ETARGET, "the result's checksum is not the one the patch gives"},
	        {ORVANE_EUNSUPPORTED, "a part of the format this library does not read"},
	        {ORVANE_EINCOMPLETE, "the patch ends early: it is incomplete"},
	        {ORVANE_ECALLBACK, "a callback of the caller's stopped the call"},
	        {1, "unknown status"},
	        {-13, "unknown status"},
	        {255, "unknown status"},
	        {INT_MIN, "unknown status"},
	        {INT_MAX, "unknown status"},
	};
	// Gathers the distinct texts, so that two statuses sharing one text would make the set too
	// small.
	std::set<std::string> seen;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.status);
		// This test is fatal because a std::string is built from the same pointer below, and that
		// must not be null.
		ASSERT_NE(orvane_strerror(c.status), nullptr);
		EXPECT_STREQ(orvane_strerror(c.status), c.text);
		seen.insert(orvane_strerror(c.status));
	}
	// The 13 named statuses give 13 texts, and the five numbers that are no status share "unknown
	// status", which makes 14.
	EXPECT_EQ(seen.size(), 14u) << "each status has a text of its own";
}

// After each status, the fields the header names hold what it says, and every
// other byte of *c is 0, whatever was there before.
TEST(Status, TheCheckLeavesTheFieldsEachStatusNames)
{
	bytes patch = bps(abc, text("abXc"));
	bytes damaged = patch;
	// Flips a bit in the source CRC32, the first of the three in the footer, and leaves the
	// patch's own checksum as it was. The patch thus fails its own check, in contrast to
	// wrongtarget, which repairs that checksum.
	damaged[damaged.size() - 12] ^= 1;
	// One bit for each field or group of fields, joined with | in the table. The sizes, CRC32s and
	// sourceok go together under file, and the target's size and CRC32 under target.
	enum { format = 1, patchok = 2, file = 4, target = 8, message = 16 };
	struct Case {
		const char *name;
		bytes patch, source;
		int status;
		unsigned fields; // those that may be nonzero
	} cases[] = {
	        {"not a patch", text("PATCHEOF"), abc, ORVANE_EFORMAT, message},
	        {"invalid", text("BPS1"), abc, ORVANE_EINVALID, format | message},
	        {"damaged", damaged, abc, ORVANE_EDAMAGED, format | message},
	        {"the wrong file", patch, xyz, ORVANE_EWRONGFILE,
	         format | patchok | file | target | message},
	        {"the right file", patch, abc, ORVANE_OK, format | patchok | file | target},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		orvane_check got;
		// Filled with a nonzero pattern so that a byte the call fails to write shows up in the
		// comparison with zero below.
		std::memset(&got, 0xA5, sizeof got);
		ASSERT_EQ(orvane_delta_check(c.patch.data(), c.patch.size(), c.source.data(),
		                             c.source.size(), 0, &got),
		          c.status);
		// Tests both directions: a status with the message bit must leave a text, and one without
		// it must leave an empty string.
		EXPECT_EQ(got.message[0] != '\0', (c.fields & message) != 0) << got.message;
		if (c.fields & format) {
			EXPECT_EQ(got.format, ORVANE_BPS);
		}
		if (c.fields & file) {
			EXPECT_EQ(got.expectedsize, 3u);
			EXPECT_EQ(got.expectedcrc, orvane_crc32(0, abc.data(), 3));
			EXPECT_EQ(got.actualsize, 3u);
			EXPECT_EQ(got.actualcrc, orvane_crc32(0, c.source.data(), 3));
			// The wrong file and the right one fill the same fields; only sourceok and the actual
			// CRC32 differ between them.
			EXPECT_EQ(got.sourceok, c.status == ORVANE_OK);
		}
		if (c.fields & target) {
			// What the patch makes of the file it is for, even after EWRONGFILE.
			EXPECT_EQ(got.targetsize, 4u);
			EXPECT_EQ(got.targetcrc, orvane_crc32(0, text("abXc").data(), 4));
		}
		// Works on a copy: the fields the status may fill are cleared, and whatever is left must
		// be zero. A field set for a status that does not list it therefore fails the memcmp, even
		// though no line tests it by name.
		orvane_check rest = got;
		std::memset(rest.message, 0, sizeof rest.message);
		// Format is reset to ORVANE_NOTAPATCH instead of a plain 0. The comparison holds only
		// while that enumerator has the value 0.
		if (c.fields & format)
			rest.format = ORVANE_NOTAPATCH;
		if (c.fields & patchok)
			rest.patchok = 0;
		if (c.fields & file)
			rest.expectedsize = rest.actualsize = rest.expectedcrc = rest.actualcrc =
			        rest.sourceok = 0;
		if (c.fields & target)
			rest.targetsize = rest.targetcrc = 0;
		orvane_check zero;
		std::memset(&zero, 0, sizeof zero);
		EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
	}
}

// With ORVANE_IGNORECHECKSUMS the calls return ORVANE_OK with message "",
// and orvane_delta_why gives the very text the unskipped check fails with.
TEST(Status, TheChecksSkippedLeaveNoMessageAndWhySaysWhatTheyFound)
{
	// The source is 515 bytes: 512 of filler, then abc. It contains the right file but as a whole
	// has the wrong size and CRC32, so the strict check still answers ORVANE_EWRONGFILE.
	bytes header(512 + 3, 0xEE); // a copier's header before the file
	for (size_t k = 0; k < 3; k++)
		header[512 + k] = abc[k];
	struct Case {
		const char *name;
		bytes patch, source;
		int skipped; // the status without the flag
	} cases[] = {
	        {"BPS, the wrong file", bps(abc, text("abXc")), xyz, ORVANE_EWRONGFILE},
	        {"BPS, a header before the file", bps(abc, text("abXc")), header,
	         ORVANE_EWRONGFILE},
	        {"UPS, the wrong file", ups(abc, text("abd")), xyz, ORVANE_EWRONGFILE},
	        {"BPS, the result's CRC32", wrongtarget(bps(abc, text("abXc"))), abc,
	         ORVANE_ETARGET},
	        {"UPS, the result's CRC32", wrongtarget(ups(abc, text("abd"))), abc,
	         ORVANE_ETARGET},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const unsigned char *p = c.patch.data(), *s = c.source.data();
		size_t pn = c.patch.size(), sn = c.source.size();
		unsigned char out[1024];
		orvane_check strict;
		// The strict run supplies the expected text. A wrong source is found by the check alone; a
		// wrong target CRC32 passes the check, since the source is right, and comes out only when
		// the apply builds the result.
		int status = orvane_delta_check(p, pn, s, sn, 0, &strict);
		if (status == ORVANE_OK)
			status = orvane_delta_apply(p, pn, s, sn, out, sizeof out, 0, &strict);
		ASSERT_EQ(status, c.skipped);
		std::string want = strict.message;
		// An empty text here would let the comparisons below pass without showing anything.
		ASSERT_NE(want, "");

		orvane_check lax;
		// As large as the message field, so the text fits whole and can be compared with want in
		// full.
		char why[sizeof lax.message];
		ASSERT_EQ(orvane_delta_check(p, pn, s, sn, ORVANE_IGNORECHECKSUMS, &lax),
		          ORVANE_OK);
		EXPECT_STREQ(lax.message, "");
		// The source's mismatch is known after the check alone, so its text can be had before
		// anything is applied.
		if (c.skipped == ORVANE_EWRONGFILE) {
			EXPECT_EQ(orvane_delta_why(&lax, ORVANE_EWRONGFILE, why, sizeof why),
			          want.size());
			EXPECT_EQ(why, want);
		}
		// No result has been built yet, so there is nothing to say about the target, even for the
		// patches whose target CRC32 is wrong.
		EXPECT_EQ(orvane_delta_why(&lax, ORVANE_ETARGET, why, sizeof why), 0u);
		EXPECT_STREQ(why, "");
		// Reuses lax, so from here on orvane_delta_why reads what the apply found and not what the
		// check did.
		ASSERT_EQ(orvane_delta_apply(p, pn, s, sn, out, sizeof out, ORVANE_IGNORECHECKSUMS,
		                             &lax),
		          ORVANE_OK);
		EXPECT_STREQ(lax.message, "");
		EXPECT_EQ(orvane_delta_why(&lax, c.skipped, why, sizeof why), want.size());
		EXPECT_EQ(why, want);
		// Cut to the room given, with the whole length returned.
		char cut[8];
		// Eight bytes hold 7 characters and the terminating null. Since the return value is the
		// whole length, a caller can tell that the text was cut when it is not below the size of
		// the buffer.
		EXPECT_EQ(orvane_delta_why(&lax, c.skipped, cut, sizeof cut), want.size());
		EXPECT_EQ(std::string(cut), want.substr(0, 7));
		// why still holds the text from above, so the empty string shows that the call clears the
		// buffer when there is nothing to report.
		EXPECT_EQ(orvane_delta_why(&lax, ORVANE_OK, why, sizeof why), 0u);
		EXPECT_STREQ(why, "");
	}

	// The right file: nothing was skipped.
	bytes patch = bps(abc, text("abXc"));
	orvane_check c;
	unsigned char out[4];
	ASSERT_EQ(orvane_delta_apply(patch.data(), patch.size(), abc.data(), 3, out, 4,
	                             ORVANE_IGNORECHECKSUMS, &c),
	          ORVANE_OK);
	// Starts as "x" so that the empty string tested below must have been written by the call.
	char why[8] = "x";
	EXPECT_EQ(orvane_delta_why(&c, ORVANE_EWRONGFILE, why, sizeof why), 0u);
	EXPECT_STREQ(why, "");
	EXPECT_EQ(orvane_delta_why(&c, ORVANE_ETARGET, why, sizeof why), 0u);
	EXPECT_EQ(orvane_delta_why(nullptr, ORVANE_ETARGET, why, sizeof why), 0u);
}

// The names of ABI 1 stay until ABI 2, each a call of its new name: the
// only place our build calls them.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(disable : 4996)
#endif

// Runs each old name and its new name on equal but separate buffers and objects, in the same
// order, and compares what they return and write. The objects carry state from call to call, so a
// call added for one side needs its partner on the other.
TEST(OldNames, EachNameOfABI1GivesWhatItsNewNameGives)
{
	// A literal at 1, a run at 5, then a record cut short.
	bytes ips = text("PATCH");
	// A record is a 3-byte offset and a 2-byte length, high byte first, then data. 0,0,1,0,2 is
	// offset 1, length 2, "hi". 0,0,5,0,0 is offset 5 with length 0, which marks a run: 0,3,'r' is
	// three times 'r'. The last record, at offset 9, stops after 4 of its 5 header bytes.
	const unsigned char records[] = {0, 0, 1, 0, 2,   'h', 'i', 0, 0, 5,
	                                 0, 0, 0, 3, 'r', 0,   0,   9, 0};
	ips.insert(ips.end(), records, records + sizeof records);
	// Taken after the insert, which may move the vector's storage. ips must not grow after this,
	// because p is used to the end of the test.
	const unsigned char *p = ips.data();
	size_t pn = ips.size();

	// Goes one value past ORVANE_NOTIPS, so the two names must agree there too.
	for (int e = ORVANE_READING; e <= ORVANE_NOTIPS + 1; e++)
		EXPECT_EQ(orvane_whole(orvane_ending(e)), orvane_ips_whole(orvane_ending(e)));
	EXPECT_EQ(orvane_patchedsize(4, p, pn), orvane_ips_patched_size(4, p, pn));
	// The patch is applied in place to 4 bytes of file in 16 bytes of room. The two whole records
	// reach to 5 + 3 = 8, and comparing all 16 bytes also covers the part behind the result.
	unsigned char a[16] = "abcd", b[16] = "abcd";
	orvane_result ra, rb;
	EXPECT_EQ(orvane_apply(a, 4, sizeof a, p, pn, &ra),
	          orvane_ips_apply(b, 4, sizeof b, p, pn, &rb));
	EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
	EXPECT_EQ(ra.ending, rb.ending);
	EXPECT_EQ(ra.size, rb.size);
	EXPECT_STREQ(ra.message, rb.message);

	orvane_reader *old = orvane_reader_new(), *now = orvane_ips_reader_new();
	ASSERT_TRUE(old != nullptr && now != nullptr);
	EXPECT_EQ(orvane_feed(old, p, pn, 1), orvane_ips_reader_feed(now, p, pn, 1));
	for (;;) {
		orvane_record x, y;
		int got = orvane_next(old, &x);
		ASSERT_EQ(got, orvane_ips_reader_next(now, &y));
		// The records are compared only after a return of 1; any other value ends the loop before
		// x and y are read.
		if (got != 1)
			break;
		EXPECT_EQ(x.offset, y.offset);
		EXPECT_EQ(x.length, y.length);
	}
	EXPECT_EQ(orvane_readerending(old), orvane_ips_reader_ending(now));
	// Pins the ending itself, so that the two names cannot pass by agreeing on a wrong one.
	EXPECT_EQ(orvane_readerending(old), ORVANE_TRUNCATED);
	EXPECT_EQ(orvane_accepted(old), orvane_ips_reader_accepted(now));
	EXPECT_EQ(orvane_trailing(old), orvane_ips_reader_trailing(now));
	EXPECT_EQ(orvane_refusedsize(old), orvane_ips_reader_refused_size(now));
	char ta[96], tb[96];
	EXPECT_EQ(orvane_endingtext(ORVANE_TRUNCATED, 2, 0, 0, ta, sizeof ta),
	          orvane_ips_ending_text(ORVANE_TRUNCATED, 2, 0, 0, tb, sizeof tb));
	EXPECT_STREQ(ta, tb);
	orvane_reader_free(old);
	orvane_ips_reader_free(now);

	orvane_survey *so = orvane_survey_new(1), *sn = orvane_ips_survey_new(1);
	ASSERT_TRUE(so != nullptr && sn != nullptr);
	EXPECT_EQ(orvane_survey_file(so, abc.data(), 3), orvane_ips_survey_file(sn, abc.data(), 3));
	orvane_record rec = {1, 2, 0, 0, reinterpret_cast<const unsigned char *>("hi")};
	EXPECT_EQ(orvane_survey_record(so, &rec), orvane_ips_survey_record(sn, &rec));
	orvane_figures fo, fn;
	// Both are cleared first because memcmp looks at the whole struct, including any padding the
	// calls might leave unwritten.
	std::memset(&fo, 0, sizeof fo);
	std::memset(&fn, 0, sizeof fn);
	orvane_survey_figures(so, &fo);
	orvane_ips_survey_figures(sn, &fn);
	EXPECT_EQ(std::memcmp(&fo, &fn, sizeof fo), 0);
	orvane_survey_free(so);
	orvane_ips_survey_free(sn);

	// Streaming creators on a change no record can reach, then the one-shot.
	orvane_creator *co = orvane_creator_new(0), *cn = orvane_ips_creator_new(0);
	ASSERT_TRUE(co != nullptr && cn != nullptr);
	unsigned char *oo, *om, *no, *nm;
	// The creator lends the caller two blocks, one for the original and one for the modified file.
	// The caller copies its bytes in and then tells orvane_create_took how many went into each.
	orvane_create_blocks(co, &oo, &om);
	orvane_ips_create_blocks(cn, &no, &nm);
	std::memcpy(oo, "abcd", 4);
	std::memcpy(om, "abXd", 4);
	std::memcpy(no, "abcd", 4);
	std::memcpy(nm, "abXd", 4);
	int to = orvane_create_took(co, 4, 4), tn = orvane_ips_create_took(cn, 4, 4);
	EXPECT_EQ(to, tn);
	// The closing call with 0 and 0 bytes is made only if the first returned 1. The size and the
	// patch are read after that.
	if (to == 1) {
		EXPECT_EQ(orvane_create_took(co, 0, 0), orvane_ips_create_took(cn, 0, 0));
	}
	EXPECT_EQ(orvane_create_size(co), orvane_ips_create_size(cn));
	unsigned char ca[64], cb[64];
	size_t n = orvane_create_read(co, ca, sizeof ca);
	EXPECT_EQ(n, orvane_ips_create_read(cn, cb, sizeof cb));
	EXPECT_EQ(std::memcmp(ca, cb, n), 0);
	orvane_creator_free(co);
	orvane_ips_creator_free(cn);
	co = orvane_creator_new(0);
	cn = orvane_ips_creator_new(0);
	orvane_create_blocks(co, &oo, &om);
	orvane_ips_create_blocks(cn, &no, &nm);
	std::memcpy(oo, "abcd", 4);
	std::memcpy(no, "abcd", 4);
	// The modified file has 2 bytes against 4. An IPS record writes bytes and removes none, so
	// both creators must refuse with ORVANE_ECREATE.
	std::memcpy(om, "ab", 2);
	std::memcpy(nm, "ab", 2);
	EXPECT_EQ(orvane_create_took(co, 4, 2), ORVANE_ECREATE);
	EXPECT_EQ(orvane_ips_create_took(cn, 4, 2), ORVANE_ECREATE);
	// The two start out different, so they are equal afterwards only if at least one call wrote
	// its position. The pairs ao, an and oa, ob below work the same way.
	uint64_t ato = 0, atn = 1;
	orvane_create_why(co, &ato, ta, sizeof ta);
	orvane_ips_create_why(cn, &atn, tb, sizeof tb);
	EXPECT_EQ(ato, atn);
	EXPECT_STREQ(ta, tb);
	orvane_creator_free(co);
	orvane_ips_creator_free(cn);
	unsigned char *po = nullptr, *pw = nullptr;
	size_t so1 = 0, sn1 = 0;
	EXPECT_EQ(orvane_create(abc.data(), 3, xyz.data(), 3, &po, &so1, ta, sizeof ta),
	          orvane_ips_create(abc.data(), 3, xyz.data(), 3, &pw, &sn1, tb, sizeof tb));
	// Fatal, because the memcmp below reads so1 bytes from both patches and would run past the
	// shorter one.
	ASSERT_EQ(so1, sn1);
	EXPECT_EQ(std::memcmp(po, pw, so1), 0);
	orvane_free(po);
	orvane_free(pw);

	unsigned char ha[8], hb[8];
	EXPECT_EQ(orvane_recordhead(ha, &rec), orvane_ips_record_head(hb, &rec));
	// Five bytes are the head of a literal record: 3 of offset and 2 of length.
	EXPECT_EQ(std::memcmp(ha, hb, 5), 0);
	orvane_record mo, mn;
	int64_t ao = 0, an = 1;
	// The record covers bytes 1 and 2, so moved by -512 it lies wholly before the start of the
	// file.
	EXPECT_EQ(orvane_shiftrecord(&rec, -512, &mo, &ao),
	          orvane_ips_shift_record(&rec, -512, &mn, &an));
	EXPECT_EQ(ao, an);
	// 0xFFFFF0 + 512 is 0x10001F0, more than the 3 bytes of an IPS offset can hold, so both names
	// have to explain why the shift is impossible.
	orvane_record far = {0xFFFFF0, 1, 0, 0, reinterpret_cast<const unsigned char *>("x")};
	EXPECT_EQ(orvane_shiftwhy(&far, 1, 512, ta, sizeof ta),
	          orvane_ips_shift_why(&far, 1, 512, tb, sizeof tb));
	EXPECT_STREQ(ta, tb);
	unsigned char sa[64], sb[64];
	size_t oa = 0, ob = 1;
	bytes whole = text("PATCH");
	// One record at offset 0x000200, which is 512, then the end marker. Shifted by -512 it lands
	// exactly on offset 0, the lowest there is.
	const unsigned char moved[] = {0, 2, 0, 0, 1, 'z', 'E', 'O', 'F'};
	whole.insert(whole.end(), moved, moved + sizeof moved);
	EXPECT_EQ(orvane_shift(whole.data(), whole.size(), -512, sa, sizeof sa, &oa, ta, sizeof ta),
	          orvane_ips_shift(whole.data(), whole.size(), -512, sb, sizeof sb, &ob, tb,
	                           sizeof tb));
	ASSERT_EQ(oa, ob);
	EXPECT_EQ(std::memcmp(sa, sb, oa), 0);
	EXPECT_STREQ(ta, tb);

	// Not a VCDIFF: the same refusal and the same words.
	orvane_vcdiff_check vo, vn;
	unsigned char target[4];
	// p still points to the IPS patch. vo and vn are not set beforehand, so the messages compared
	// below have to come from the calls.
	EXPECT_EQ(orvane_vcdiff_applybuffer(p, pn, abc.data(), 3, target, 4, 0, &vo),
	          orvane_vcdiff_apply_buffer(p, pn, abc.data(), 3, target, 4, 0, &vn));
	EXPECT_STREQ(vo.message, vn.message);
}

TEST(Status, TheIPSApplyLeavesNothingOfAnEarlierResultAfterERANGE)
{
	bytes ips = text("PATCH");
	// One byte at offset 9, so the result needs 10 bytes: a capacity of 4 is too small and 10 just
	// fits.
	const unsigned char record[] = {0, 0, 9, 0, 1, 'z', 'E', 'O', 'F'};
	ips.insert(ips.end(), record, record + sizeof record);
	unsigned char buf[16] = "abc";
	orvane_result r;
	// Stands for a result left over from an earlier call, which the failing call has to clear
	// completely.
	std::memset(&r, 0xA5, sizeof r);
	EXPECT_EQ(orvane_ips_apply(buf, 3, 4, ips.data(), ips.size(), &r), ORVANE_ERANGE);
	orvane_result zero;
	std::memset(&zero, 0, sizeof zero);
	EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
	// The rest of buf is zero, so this also shows that the refused call wrote nothing directly
	// behind the 3 bytes of the file.
	EXPECT_STREQ(reinterpret_cast<const char *>(buf), "abc");
	// The same buffer and result serve again, now with exactly the room needed. The size is 9 + 1
	// = 10, although the file had only 3 bytes.
	EXPECT_EQ(orvane_ips_apply(buf, 3, 10, ips.data(), ips.size(), &r), ORVANE_OK);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.size, 10u);
	EXPECT_STREQ(r.message, "");
}

// BPS and UPS in the library, held to the independent model (deltamodel.h):
// random patches of both formats, a case for each rule of the formats, the
// order of the checks, and the figures the library gives.
//
// ORVANE_DELTA_SEED=N reruns one random case; ORVANE_DELTA_CASES=N sets how many.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deltamodel.h"
#include "orvane.h"

namespace dm = deltamodel;
using dm::bytes;

// Holds the library to a second implementation by building patches as byte strings, with the
// model's builders or spelled out in hex, and running each through both. libapply makes the
// library's two calls in order, the check and then the apply into a buffer sized from what the
// check said. disagreement sets that beside the model's outcome and returns text, empty when the
// two agree; the random tests and the tables of cases both end in it. A random case takes its
// draws from one generator seeded for that case, so its seed alone repeats it, and a change in the
// order of the draws changes what a seed stands for. Statuses are compared as plain integers
// across the two, which holds while the assertion below does.
static_assert(int(dm::ok) == ORVANE_OK && int(dm::erange) == ORVANE_ERANGE &&
                      int(dm::eformat) == ORVANE_EFORMAT && int(dm::einvalid) == ORVANE_EINVALID &&
                      int(dm::edamaged) == ORVANE_EDAMAGED &&
                      int(dm::ewrongfile) == ORVANE_EWRONGFILE &&
                      int(dm::etarget) == ORVANE_ETARGET,
              "the model's statuses are the library's");

namespace {

// A patch can claim a target size far past memory, above all once vary has changed a byte of its
// header. libapply gives no larger buffer than this, and the model is told the same limit, so both
// should answer such a patch with the out-of-range status.
const uint64_t capacity = 1 << 20; // what the tests' caller can hold

bytes text(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

std::string str(const bytes &b)
{
	return std::string(b.begin(), b.end());
}

bytes cat(std::initializer_list<bytes> parts)
{
	bytes all;
	for (const bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

bytes hex(const char *s)
{
	// strtoul skips the spaces between the pairs and leaves end after the digits it took, so "7f
	// ff" gives two bytes. Where it finds no digits, end stays at s and the loop ends: a
	// misspelled digit cuts the result short without an error.
	bytes b;
	for (char *end; *s != '\0'; s = end) {
		unsigned long v = strtoul(s, &end, 16);
		if (end == s)
			break;
		b.push_back(static_cast<unsigned char>(v));
	}
	return b;
}

std::string crchex(uint32_t crc)
{
	// Eight digits and the terminating null. The width of 8 keeps leading zeros, as the library's
	// messages print them.
	char s[9];
	snprintf(s, sizeof s, "%08X", unsigned(crc));
	return s;
}

// The source of most fixed cases. bpspatch and upspatch take a source size of 3 to mean these
// bytes and fill in their CRC32, 352441C2.
const bytes abc = text("abc");
const bytes n0 = dm::number(0);
// The shortest number past 64 bits: 2^64.
const bytes past64 = hex("7f 7e 7e 7e 7e 7e 7e 7e 7e 81");

// The patch again with its own CRC32 made right.
bytes recrc(bytes p)
{
	// A patch ends with the CRC32 of everything before it, the footer's other two CRCs included,
	// so the old four bytes must go before the sum is taken. The patch must have at least four
	// bytes, or the size wraps round.
	p.resize(p.size() - 4);
	dm::le32(p, dm::crc32(p));
	return p;
}

// Both statuses are kept because the two calls may rightly differ: a buffer too small, for one, is
// found by the apply alone.
struct Lib {
	int checkstatus = 0, status = 0;
	bytes target;
	// Handed to both calls, so after libapply it holds what the apply left in it.
	orvane_check check;
};

// As a caller does: check, size the result from what the check says, apply.
Lib libapply(const bytes &patch, const bytes &file, unsigned flags, uint64_t cap = capacity)
{
	Lib r;
	r.checkstatus = orvane_delta_check(patch.data(), patch.size(), file.data(), file.size(),
	                                   flags, &r.check);
	// The result gets the size the check reported, cut to cap: 4 bytes under a cap of 3 give a
	// buffer of 3, which the apply must refuse. The size is read whatever the check returned. The
	// fill of 0xA5 shows afterwards whether a refused apply wrote anything.
	r.target.assign(size_t(r.check.targetsize < cap ? r.check.targetsize : cap), 0xA5);
	r.status = orvane_delta_apply(patch.data(), patch.size(), file.data(), file.size(),
	                              r.target.data(), r.target.size(), flags, &r.check);
	return r;
}

bool samefigures(const orvane_deltafigures &f, const dm::figures &m)
{
	// The index is the action's kind as BPS numbers it: 0 source read, 1 target read, 2 source
	// copy, 3 target copy. Hunks and changed bytes are the figures of UPS.
	for (int k = 0; k < 4; k++)
		if (f.actions[k] != m.actions[k] || f.bytes[k] != m.bytes[k])
			return false;
	return f.hunks == m.hunks && f.changed == m.changed;
}

// "" when the library and the model agree on everything they say of the
// patch and the file: the check, the apply, the result and the survey.
std::string disagreement(const bytes &patch, const bytes &file, bool ignore,
                         uint64_t cap = capacity, std::map<int, int> *statuses = nullptr)
{
	std::ostringstream why;
	dm::outcome want = dm::apply(patch, file, ignore, cap);
	// The model's status is counted, not the library's, so the tally printed by seeds shows which
	// outcomes the drawn cases reached.
	if (statuses != nullptr)
		(*statuses)[want.status]++;
	Lib got = libapply(patch, file, ignore ? ORVANE_IGNORECHECKSUMS : 0, cap);
	// The check is given no output size, so a buffer too small must not fail it, and it must also
	// pass wherever the model marks its outcome as walked. With a target of 4 bytes and a cap of
	// 3, the check is expected to return OK and the apply the out-of-range status.
	int wantcheck = want.walked || want.status == dm::erange ? dm::ok : want.status;
	if (got.checkstatus != wantcheck)
		why << "check: status " << got.checkstatus << ", the model's " << wantcheck << " ("
		    << want.rule << "); ";
	// A wrong target CRC32 is known only once the result is made, so the bytes are compared for
	// that status as well as for success. For other failures the buffer's contents are not held to
	// anything here.
	if (got.status != want.status)
		why << "apply: status " << got.status << " (" << got.check.message
		    << "), the model's " << want.status << " (" << want.rule << "); ";
	else if ((want.status == dm::ok || want.status == dm::etarget) && got.target != want.target)
		why << "the results differ; ";
	if (got.status != ORVANE_OK && got.check.message[0] == '\0')
		why << "no message; ";
	// Direction and target size are compared under the same condition that expects the check to
	// pass. For an earlier failure, such as a damaged patch, the two are not asked to agree on
	// them.
	if (want.walked || want.status == dm::erange) {
		if (bool(got.check.reversed) != want.reversed)
			why << "reversed " << got.check.reversed << ", the model's "
			    << want.reversed << "; ";
		if (got.check.targetsize != want.targetsize)
			why << "target size " << got.check.targetsize << ", the model's "
			    << want.targetsize << "; ";
	}
	// The survey takes the patch alone, so it is compared for each case, whatever the file, the
	// flags and the outcome of the apply. Its figures count only when both sides accept the patch.
	dm::outcome counted = dm::survey(patch);
	orvane_deltafigures f;
	char message[200];
	int status = orvane_delta_survey(patch.data(), patch.size(), &f, message, sizeof message);
	if (status != counted.status)
		why << "survey: status " << status << " (" << message << "), the model's "
		    << counted.status << " (" << counted.rule << "); ";
	else if (status == ORVANE_OK && !samefigures(f, counted.counted))
		why << "survey: other figures; ";
	return why.str();
}

// A number from 0 to n - 1. An n of 0 gives 0 without taking a draw, so that callers can pass the
// size of something empty; they must still not use the result as an index into it.
uint64_t below(std::mt19937_64 &rng, uint64_t n)
{
	return n == 0 ? 0 : rng() % n;
}

bytes randombytes(std::mt19937_64 &rng, size_t n)
{
	// A small alphabet at times, so that copies and runs find their bytes.
	unsigned alphabet = below(rng, 3) == 0 ? 4 : 256;
	bytes b(n);
	for (auto &c : b)
		c = static_cast<unsigned char>(below(rng, alphabet));
	return b;
}

// Length and data are set apart, so a case can make them disagree: a target read of length 2 with
// the data "X" claims a byte that the patch does not hold.
dm::action act(int kind, uint64_t length, int64_t move = 0, const char *data = "")
{
	dm::action a;
	a.kind = kind;
	a.length = length;
	a.move = move;
	a.data = text(data);
	return a;
}

// What a builder knows of its patch from making it. The target comes from the builder's own
// arithmetic, so the model can be checked against it before the model judges the library. counted
// is filled by drawbps; drawups leaves it alone.
struct Drawn {
	bytes source, target, patch;
	dm::figures counted;
	std::string what; // what was drawn, for a failure's message
};

// A valid BPS patch: actions of the four kinds, moves both ways, target
// copies that overlap what they write; the target as the actions make it,
// worked out here rather than by the model.
Drawn drawbps(std::mt19937_64 &rng)
{
	Drawn d;
	// One source in four has fewer than 8 bytes, and may have none, to bring the edges of the
	// source into play.
	d.source = randombytes(rng, size_t(below(rng, 4) == 0 ? below(rng, 8) : below(rng, 3000)));
	uint64_t ssize = d.source.size(), want = below(rng, 4000);
	uint64_t sourcepos = 0, targetpos = 0;
	std::vector<dm::action> actions;
	// A kind that cannot be used at this point is drawn again through continue. A target read is
	// possible at each point, so the loop ends. The last action may run past want, which is why
	// the patch is given the target's real size further down.
	while (d.target.size() < want) {
		dm::action a;
		a.kind = int(below(rng, 4));
		uint64_t out = d.target.size();
		a.length = 1 + below(rng, below(rng, 3) == 0 ? 300 : 20);
		if (a.kind == dm::sourceread) {
			// A source read takes the source's bytes at the output's own position, so it needs out
			// to be inside the source. With a source of 10 bytes and out at 7, a length of 5 is
			// cut to 3.
			if (out >= ssize)
				continue;
			a.length = std::min(a.length, ssize - out);
			d.target.insert(d.target.end(), d.source.begin() + long(out),
			                d.source.begin() + long(out + a.length));
		} else if (a.kind == dm::targetread) {
			a.data = randombytes(rng, size_t(a.length));
			d.target.insert(d.target.end(), a.data.begin(), a.data.end());
		} else if (a.kind == dm::sourcecopy) {
			if (ssize == 0)
				continue;
			// Half the copies start anywhere, the others at or behind the cursor, to draw moves
			// backward. After a copy that ended at the source's end the cursor equals ssize, where
			// no byte can be read, hence the limit of ssize - 1.
			uint64_t at = below(rng, 2)
			                      ? below(rng, ssize)
			                      : std::min(ssize - 1,
			                                 sourcepos - below(rng, sourcepos + 1));
			a.length = std::min(a.length, ssize - at);
			// The move is signed and counted from where the last source copy ended, not from the
			// output. With the cursor at 10, a copy from 4 has a move of -6, and 3 bytes later the
			// cursor is at 7.
			a.move = int64_t(at) - int64_t(sourcepos);
			d.target.insert(d.target.end(), d.source.begin() + long(at),
			                d.source.begin() + long(at + a.length));
			sourcepos = at + a.length;
		} else {
			if (out == 0)
				continue;
			// Often just behind out, so that the copy overlaps what it writes.
			uint64_t at = below(rng, 2)
			                      ? out - 1 - below(rng, std::min<uint64_t>(out, 4))
			                      : below(rng, out);
			// The target copy's cursor is apart from the source copy's. With out at 10, the near
			// choice starts from 6 to 9, so a longer copy goes on into bytes it has itself
			// written.
			a.move = int64_t(at) - int64_t(targetpos);
			// One byte at a time, because the bytes read may be those just appended: from the last
			// byte "a", a length of 3 adds "aaa". A single insert of a range would read past what
			// is there. The length needs no cut, since at is below out and the output grows as
			// fast as the reading.
			for (uint64_t i = 0; i < a.length; i++)
				d.target.push_back(d.target[size_t(at + i)]);
			targetpos = at + a.length;
		}
		// Counted after the branches have cut the length, so the figures are those of the action
		// as it goes into the patch.
		d.counted.actions[a.kind]++;
		d.counted.bytes[a.kind] += a.length;
		actions.push_back(a);
	}
	bytes metadata = below(rng, 4) == 0 ? text("<patch>made in a test</patch>") : bytes();
	d.patch = dm::bps(ssize, d.target.size(), metadata, actions, dm::crc32(d.source),
	                  dm::crc32(d.target));
	d.what = "BPS, " + std::to_string(ssize) + " bytes to " + std::to_string(d.target.size()) +
	         " in " + std::to_string(actions.size()) + " actions";
	return d;
}

// A UPS patch of two files whose sizes may grow or shrink; the changes
// fall anywhere, the last bytes of the larger file included.
Drawn drawups(std::mt19937_64 &rng)
{
	Drawn d;
	d.source = randombytes(rng, size_t(below(rng, 4) == 0 ? below(rng, 8) : below(rng, 3000)));
	d.target = d.source;
	// The target shrinks, to nothing at the least, or grows by up to 599 bytes, or in the third
	// case keeps the source's size.
	switch (below(rng, 3)) {
	case 0:
		d.target.resize(size_t(below(rng, d.source.size() + 1)));
		break;
	case 1: {
		bytes more = randombytes(rng, size_t(below(rng, 600)));
		d.target.insert(d.target.end(), more.begin(), more.end());
		break;
	}
	}
	// Up to 11 spans of 1 to 40 bytes are overwritten. One in three starts at the target's last
	// byte, where a hunk ends at the very end of the file. The new bytes may equal the old, so
	// source and target can come out the same.
	for (uint64_t spans = below(rng, 12); spans > 0 && !d.target.empty(); spans--) {
		size_t at = size_t(below(rng, 3) == 0 ? d.target.size() - 1
		                                      : below(rng, d.target.size()));
		for (uint64_t n = 1 + below(rng, 40); n > 0 && at < d.target.size(); n--)
			d.target[at++] = static_cast<unsigned char>(rng());
	}
	d.patch = dm::ups(d.source, d.target);
	d.what = "UPS, " + std::to_string(d.source.size()) + " bytes to " +
	         std::to_string(d.target.size());
	return d;
}

// The patch or the file made wrong in one of several ways (or left alone),
// with whether the checksums are then ignored.
struct Variant {
	bytes patch, file;
	bool ignore = false;
	std::string what;
};

// Draws one of ten cases; the four without a branch below leave the patch and the file as drawn.
// Whether checksums are ignored is drawn apart, one time in four, so it meets damaged and
// undamaged patches alike.
Variant vary(std::mt19937_64 &rng, const Drawn &d)
{
	Variant v{d.patch, d.source, below(rng, 4) == 0, "as drawn"};
	// The bytes open to change lie between the 4 of the magic and the 12 of the footer. Both
	// formats have at least their sizes there.
	size_t body = 4, end = v.patch.size() - 12;
	auto somewhere = [&] { return size_t(body + below(rng, end - body)); };
	switch (below(rng, 10)) {
	case 0:
		if (end > body) {
			// The mask is from 1 to 255, so the byte does change. With the patch's CRC32 made
			// right again, the change gets past the damage check and reaches the reading of the
			// header and the body.
			v.patch[somewhere()] ^= static_cast<unsigned char>(1 + below(rng, 255));
			v.patch = recrc(v.patch);
			v.what = "a byte changed, its CRC32 made right";
		}
		break;
	case 1:
		// The stored CRC32 is left as it was, and CRC32 detects a change within a single byte, so
		// this patch must be reported as damaged.
		v.patch[size_t(below(rng, v.patch.size() - 4))] ^= 0x10;
		v.what = "a byte changed (damaged)";
		break;
	case 2:
		if (end > body) {
			size_t cut = somewhere();
			// The footer is copied out before the erase takes it away, then put back behind the
			// shortened body. The cut is at 4 or later, so the magic stays and the patch keeps its
			// format.
			bytes footer(v.patch.end() - 12, v.patch.end());
			v.patch.erase(v.patch.begin() + long(cut), v.patch.end());
			v.patch = recrc(cat({v.patch, footer}));
			v.what = "the body cut at " + std::to_string(cut);
		}
		break;
	case 3:
		if (!v.file.empty()) {
			v.file[size_t(below(rng, v.file.size()))] ^= 1;
			v.what = "a byte of the file changed";
		}
		break;
	case 4:
		if (!v.file.empty()) {
			v.file.pop_back();
			v.what = "the file one byte short";
		}
		break;
	case 5:
		// The footer holds the CRC32s of the source, the target and the patch, four bytes each, so
		// 8 from the end is the lowest byte of the target's. The patch's own sum is then made
		// right, or the case would end as damage.
		v.patch[v.patch.size() - 8] ^= 1;
		v.patch = recrc(v.patch);
		v.what = "the target's CRC32 changed";
		break;
	}
	if (v.ignore)
		v.what += ", checksums ignored";
	return v;
}

uint32_t fromenv(const char *name, uint32_t otherwise)
{
	const char *v = getenv(name);
	// A variable that is unset or empty gives the default, and one that does not begin with a
	// number gives 0.
	return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : otherwise;
}

// Runs each seed's case; a failure names its seed and what was drawn. The
// model's statuses are counted, to show what the cases reached.
template <class Check> void seeds(const char *test, Check check)
{
	uint32_t first = 1, cases = fromenv("ORVANE_DELTA_CASES", 2000);
	// A given seed replaces the whole range by one case, whatever number of cases is asked for.
	if (getenv("ORVANE_DELTA_SEED") && *getenv("ORVANE_DELTA_SEED")) {
		first = fromenv("ORVANE_DELTA_SEED", 0);
		cases = 1;
	}
	int failures = 0;
	std::map<int, int> statuses;
	// Five failures end the run, so that one fault common to many seeds does not flood the output.
	// Each seed gets a fresh generator, which lets a late case be rerun without the ones before
	// it.
	for (uint32_t seed = first; seed < first + cases && failures < 5; seed++) {
		std::mt19937_64 rng(seed);
		std::string failed = check(rng, statuses);
		if (!failed.empty()) {
			failures++;
			ADD_FAILURE() << "seed " << seed << " (rerun: ORVANE_DELTA_SEED=" << seed
			              << " ./build/tests/orvane_tests --gtest_filter='" << test
			              << "'): " << failed;
		}
	}
	std::cout << "seeds " << first << " to " << first + cases - 1 << ", statuses:";
	for (const auto &st : statuses)
		std::cout << " " << st.first << " x" << st.second;
	std::cout << "\n";
}

TEST(Delta, RandomBPSPatchesAgreeWithTheModel)
{
	seeds("Delta.RandomBPS*", [](std::mt19937_64 &rng, std::map<int, int> &statuses) {
		Drawn d = drawbps(rng);
		// First the model is held to the target that drawbps worked out. If it fails that, its
		// word on the library would mean nothing, so the case stops here.
		dm::outcome model = dm::apply(d.patch, d.source, false);
		if (model.status != dm::ok || model.target != d.target)
			return d.what + ": the model does not make the target (" + model.rule + ")";
		Lib got = libapply(d.patch, d.source, 0);
		if (got.status != ORVANE_OK || got.target != d.target)
			return d.what + ": " + got.check.message;
		orvane_deltafigures f;
		orvane_delta_survey(d.patch.data(), d.patch.size(), &f, nullptr, 0);
		// The survey's counts are held to the actions as drawn, before vary changes the patch and
		// makes d.counted out of date.
		if (!samefigures(f, d.counted))
			return d.what + ": the survey's figures are not the actions drawn";
		Variant v = vary(rng, d);
		std::string differ = disagreement(v.patch, v.file, v.ignore, capacity, &statuses);
		return differ.empty() ? differ : d.what + ", " + v.what + ": " + differ;
	});
}

TEST(Delta, RandomUPSPatchesAgreeWithTheModelBothWays)
{
	seeds("Delta.RandomUPS*", [](std::mt19937_64 &rng, std::map<int, int> &statuses) {
		Drawn d = drawups(rng);
		dm::outcome forward = dm::apply(d.patch, d.source, false);
		dm::outcome back = dm::apply(d.patch, d.target, false);
		// The same patch undoes itself when given the target. Where source and target are equal
		// the two directions cannot be told apart, and it must count as forward, hence the
		// comparison in place of a plain true.
		if (forward.status != dm::ok || forward.target != d.target || forward.reversed ||
		    back.status != dm::ok || back.target != d.source ||
		    back.reversed != (d.source != d.target))
			return d.what + ": the model does not make the files";
		Lib got = libapply(d.patch, d.source, 0), gotback = libapply(d.patch, d.target, 0);
		if (got.status != ORVANE_OK || got.target != d.target || got.check.reversed)
			return d.what + ", forward: " + got.check.message;
		if (gotback.status != ORVANE_OK || gotback.target != d.source ||
		    bool(gotback.check.reversed) != (d.source != d.target))
			return d.what + ", back: " + gotback.check.message;
		for (bool reverse : {false, true}) {
			// A copy is turned round, not d itself, since d is used again for the other direction
			// and for the messages. With the files swapped, vary takes the target as the file to
			// be patched.
			Drawn turned = d;
			if (reverse)
				std::swap(turned.source, turned.target);
			Variant v = vary(rng, turned);
			std::string differ =
			        disagreement(v.patch, v.file, v.ignore, capacity, &statuses);
			if (!differ.empty())
				return d.what + (reverse ? ", back, " : ", ") + v.what + ": " +
				       differ;
		}
		// The returns of a lambda without a stated type must all have one type, so an empty string
		// literal would not compile beside the std::string ones.
		return std::string();
	});
}

// Small actions and hunks drawn with no regard for the rules, near the
// edges of the source, the target and the larger size: patches that neither
// builder would make, most of them invalid.
TEST(Delta, RandomBodiesAgreeWithTheModel)
{
	seeds("Delta.RandomBodies*", [](std::mt19937_64 &rng, std::map<int, int> &statuses) {
		bool bps = below(rng, 2);
		// Files of up to 11 bytes, lengths of 1 to 5 and moves from -6 to 6 keep the actions near
		// the edges, so that both permitted and refused reads turn up often.
		bytes file = randombytes(rng, size_t(below(rng, 12)));
		uint64_t other = below(rng, 16);
		bytes body;
		if (bps) {
			std::vector<dm::action> actions;
			uint64_t written = 0;
			for (uint64_t n = below(rng, 8); n > 0; n--) {
				dm::action a = act(int(below(rng, 4)), 1 + below(rng, 5),
				                   int64_t(below(rng, 13)) - 6);
				a.data = randombytes(rng, size_t(a.length));
				written += a.length;
				actions.push_back(a);
			}
			// Half the time the target size is made what the actions write. With a size drawn
			// apart from them, most bodies would break the size rule and few would test the
			// others.
			if (below(rng, 2))
				other = written;
			body = dm::bpsbody(file.size(), other, {}, actions);
		} else {
			body = cat({text("UPS1"), dm::number(file.size()), dm::number(other)});
			for (uint64_t n = below(rng, 5); n > 0; n--) {
				dm::append(body, dm::number(below(rng, 8)));
				for (uint64_t k = below(rng, 4); k > 0; k--)
					body.push_back(
					        static_cast<unsigned char>(1 + below(rng, 255)));
				body.push_back(0);
			}
		}
		// One body in four gets a stray byte. With its high bit clear it starts a number that the
		// body ends before finishing; with it set it is a whole number, which begins one more
		// action or hunk.
		if (below(rng, 4) == 0)
			body.push_back(static_cast<unsigned char>(rng()));
		// The target's CRC32 is given as 0 because these bodies have no known target. The
		// comparison therefore ignores checksums, and the rules of the body decide the outcome.
		bytes patch = dm::withfooter(body, dm::crc32(file), 0);
		std::string differ = disagreement(patch, file, true, capacity, &statuses);
		std::ostringstream what;
		for (auto c : patch)
			what << ' ' << std::hex << unsigned(c);
		return differ.empty() ? differ : "patch" + what.str() + ": " + differ;
	});
}

// One case of the table. The model's rule is checked as well as the status, so a patch that is
// refused for a reason other than the one it was written for shows up.
struct Rule {
	const char *name;
	bytes patch, file;
	int status;       // the library's and the model's
	const char *rule; // the model's, for a failure
	const char *says; // in the library's message
	unsigned flags;
};

// The source's CRC32 is right only for a size of 3, taken to be abc. The target's default is
// empty, whose CRC32 is 0: a case refused in its body never gets to the target's sum, so only the
// valid ones need to pass the real target.
bytes bpspatch(uint64_t sourcesize, uint64_t targetsize, std::vector<dm::action> actions,
               const bytes &target = {})
{
	return dm::bps(sourcesize, targetsize, {}, actions, sourcesize == 3 ? dm::crc32(abc) : 0,
	               dm::crc32(target));
}

// The target defaults to abc, which fits hunks that change nothing. A case that is valid and
// changes bytes must pass its own target.
bytes upspatch(uint64_t in, uint64_t out, const bytes &hunks, const bytes &target = abc)
{
	return dm::withfooter(cat({text("UPS1"), dm::number(in), dm::number(out), hunks}),
	                      in == 3 ? dm::crc32(abc) : 0, dm::crc32(target));
}

TEST(Delta, EachRuleOfTheFormats)
{
	using namespace dm;
	const bytes none;
	// Makes "abXc" from "abc": two bytes read from the source, an "X" from the patch, and one byte
	// copied from offset 2.
	bytes worked =
	        bps(abc, {act(sourceread, 2), act(targetread, 1, 0, "X"), act(sourcecopy, 1, 2)});
	bytes body = bytes(worked.begin(), worked.end() - 12);
	// Puts more bytes behind the three good actions, with a new footer. That is why the messages
	// for these cases speak of action 4.
	auto onto = [&](const bytes &more) { return withfooter(cat({body, more}), crc32(abc), 0); };
	uint64_t most = ~uint64_t(0);
	// In the source copy cases, copying 2 bytes from offset 1 leaves the cursor at 3: a move of -4
	// then gives -1 and is refused, while -3 gives 0 and makes "bca". In the last UPS case a hunk
	// ends at 2^64 - 1, where one more is 0 in 64 bits; the next hunk must still count as past the
	// larger size.
	const Rule rules[] = {
	        // Both: the smallest patch, the magic, the header's numbers.
	        {"the smallest BPS patch", withfooter(hex("42 50 53 31 80 80 80"), 0, 0), none, ok,
	         "", "", 0},
	        {"BPS one byte short", withfooter(hex("42 50 53 31 80 80"), 0, 0), none, einvalid,
	         rule::tooshort, "18 bytes, less than the 19", 0},
	        {"the smallest UPS patch", withfooter(hex("55 50 53 31 80 80"), 0, 0), none, ok, "",
	         "", 0},
	        {"UPS one byte short", withfooter(hex("55 50 53 31 80"), 0, 0), none, einvalid,
	         rule::tooshort, "less than the 18", 0},
	        {"BPS2", withfooter(hex("42 50 53 32 80 80 80"), 0, 0), none, eformat, rule::magic,
	         "not a BPS or UPS patch", 0},
	        {"lower case", withfooter(hex("62 70 73 31 80 80 80"), 0, 0), none, eformat,
	         rule::magic, "not a BPS or UPS patch", 0},
	        {"an IPS patch", text("PATCHEOF"), none, eformat, rule::magic, "", 0},
	        {"a VCDIFF patch", hex("D6 C3 C4 00 00 00 05 00 00 00 00 00"), none, eformat,
	         rule::magic, "not a BPS or UPS patch", 0},
	        {"three bytes", text("BPS"), none, eformat, rule::magic, "", 0},
	        {"BPS header number runs past the body",
	         withfooter(hex("42 50 53 31 83 84 00"), 0, 0), abc, einvalid, rule::pastbody,
	         "header", 0},
	        {"UPS header number runs past the body", withfooter(hex("55 50 53 31 83 03"), 0, 0),
	         abc, einvalid, rule::pastbody, "header", 0},
	        {"BPS size past 64 bits",
	         withfooter(cat({text("BPS1"), past64, hex("80 80")}), 0, 0), abc, einvalid,
	         rule::past64, "64 bits", 0},
	        {"UPS size past 64 bits", withfooter(cat({text("UPS1"), hex("83"), past64}), 0, 0),
	         abc, einvalid, rule::past64, "64 bits", 0},
	        {"the largest size, 2^64 - 1",
	         withfooter(cat({text("BPS1"), number(most), hex("80 80")}), 0, 0), abc, ewrongfile,
	         rule::wrongfile, "(18,446,744,073,709,551,615 bytes, CRC32 00000000)", 0},
	        // BPS: the metadata and the actions inside the body.
	        {"metadata past the body",
	         withfooter(hex("42 50 53 31 83 83 85 61 62 63 64"), 0, 0), abc, einvalid,
	         rule::metadata, "metadata of 5 bytes", 0},
	        {"metadata up to the footer",
	         withfooter(hex("42 50 53 31 80 80 84 61 62 63 64"), 0, 0), none, ok, "", "", 0},
	        {"an action's number runs past the body", onto(hex("00")), abc, einvalid,
	         rule::pastbody, "action 4", 0},
	        {"an action's number past 64 bits", onto(past64), abc, einvalid, rule::past64,
	         "action 4", 0},
	        {"a move runs past the body",
	         withfooter(cat({hex("42 50 53 31 83 83 80 82")}), crc32(abc), crc32(abc)), abc,
	         einvalid, rule::pastbody, "action 1", 0},
	        {"a target read runs past the body",
	         bpspatch(3, 5, {act(sourceread, 3), act(targetread, 2, 0, "X")}), abc, einvalid,
	         rule::datapastbody, "action 2 (target read) runs past the body", 0},
	        {"a source read past the target size", bpspatch(3, 2, {act(sourceread, 3)}), abc,
	         einvalid, rule::pasttarget,
	         "action 1 (source read) writes past the target's 2 bytes", 0},
	        {"a target read past the target size",
	         bpspatch(3, 1, {act(targetread, 2, 0, "XY")}), abc, einvalid, rule::pasttarget,
	         "action 1 (target read) writes past", 0},
	        {"a source read past a target of one byte", bpspatch(3, 1, {act(sourceread, 2)}),
	         abc, einvalid, rule::pasttarget,
	         "action 1 (source read) writes past the target's 1 byte", 0},
	        {"a target copy past the target size",
	         bpspatch(3, 3, {act(sourceread, 1), act(targetcopy, 3)}), abc, einvalid,
	         rule::pasttarget, "action 2 (target copy) writes past", 0},
	        {"a source copy past the target size",
	         bpspatch(3, 3, {act(sourceread, 3), act(sourcecopy, 1)}), abc, einvalid,
	         rule::pasttarget, "action 2 (source copy) writes past", 0},
	        {"the actions end short of the target size", bpspatch(3, 4, {act(sourceread, 3)}),
	         abc, einvalid, rule::shorttarget, "write 3 bytes of the target's 4", 0},
	        {"no actions for a target", bpspatch(3, 1, {}), abc, einvalid, rule::shorttarget,
	         "write 0 bytes of the target's 1", 0},
	        {"a source read past the source", bpspatch(3, 4, {act(sourceread, 4)}), abc,
	         einvalid, rule::sourceoutside, "action 1 (source read) reads past the source", 0},
	        {"a source read once out is past the source",
	         bpspatch(3, 5,
	                  {act(sourceread, 3), act(targetread, 1, 0, "X"), act(sourceread, 1)}),
	         abc, einvalid, rule::sourceoutside, "action 3 (source read) reads past the source",
	         0},
	        {"a source copy before the source", bpspatch(3, 1, {act(sourcecopy, 1, -1)}), abc,
	         einvalid, rule::sourceoutside, "action 1 (source copy) reads outside the source",
	         0},
	        {"a source copy past the source", bpspatch(3, 2, {act(sourcecopy, 2, 2)}), abc,
	         einvalid, rule::sourceoutside, "action 1 (source copy) reads outside", 0},
	        {"a source copy from the source's end", bpspatch(3, 1, {act(sourcecopy, 1, 3)}),
	         abc, einvalid, rule::sourceoutside, "action 1 (source copy) reads outside", 0},
	        {"a source copy back past 0 after a copy",
	         bpspatch(3, 3, {act(sourcecopy, 2, 1), act(sourcecopy, 1, -4)}), abc, einvalid,
	         rule::sourceoutside, "action 2 (source copy)", 0},
	        {"a source copy back to 0 after a copy",
	         bpspatch(3, 3, {act(sourcecopy, 2, 1), act(sourcecopy, 1, -3)}, text("bca")), abc,
	         ok, "", "", 0},
	        {"a target copy first", bpspatch(3, 1, {act(targetcopy, 1)}), abc, einvalid,
	         rule::unwritten, "action 1 (target copy) reads target bytes not yet written", 0},
	        {"a target copy from out",
	         bpspatch(3, 3, {act(sourceread, 2), act(targetcopy, 1, 2)}), abc, einvalid,
	         rule::unwritten, "action 2 (target copy)", 0},
	        {"a target copy before the target",
	         bpspatch(3, 3, {act(sourceread, 2), act(targetcopy, 1, -1)}), abc, einvalid,
	         rule::unwritten, "action 2 (target copy)", 0},
	        {"a target copy from the byte before out: a run",
	         bpspatch(3, 4, {act(sourceread, 1), act(targetcopy, 3)}, text("aaaa")), abc, ok,
	         "", "", 0},
	        {"a target copy's move past 64 bits",
	         withfooter(cat({hex("42 50 53 31 83 82 80 80 83"), past64}), crc32(abc), 0), abc,
	         einvalid, rule::past64, "action 2: its move", 0},
	        // UPS: the hunks, and the larger of the two sizes.
	        {"a hunk without its ending 0", upspatch(3, 3, hex("82 07")), abc, einvalid,
	         rule::noending, "hunk 1 has no ending 0", 0},
	        {"a hunk's number runs past the body", upspatch(3, 3, hex("82 07 00 02")), abc,
	         einvalid, rule::pastbody, "hunk 2", 0},
	        {"a hunk's number past 64 bits", upspatch(3, 3, cat({past64, hex("00")})), abc,
	         einvalid, rule::past64, "hunk 1: its number", 0},
	        {"a nonzero byte at the larger size", upspatch(3, 3, hex("83 07 00")), abc,
	         einvalid, rule::pastmax, "hunk 1 changes bytes past the larger file's 3 bytes", 0},
	        {"a nonzero byte past the larger size", upspatch(3, 3, hex("82 07 07 00")), abc,
	         einvalid, rule::pastmax, "hunk 1 changes bytes past", 0},
	        {"a skip past the larger size", upspatch(3, 3, hex("84 00")), abc, einvalid,
	         rule::skippastmax, "hunk 1 moves past the larger file's 3 bytes", 0},
	        {"the ending 0 at the larger size", upspatch(3, 3, hex("83 00")), abc, ok, "", "",
	         0},
	        {"the last byte changed", upspatch(3, 3, hex("82 07 00"), text("abd")), abc, ok, "",
	         "", 0},
	        {"a hunk after one that ended at the larger size",
	         upspatch(3, 3, hex("83 00 80 00")), abc, einvalid, rule::skippastmax,
	         "hunk 2 moves past", 0},
	        {"a change to a byte the file grows by",
	         upspatch(3, 5, hex("84 01 00"), bytes{'a', 'b', 'c', 0, 1}), abc, ok, "", "", 0},
	        {"a hunk after one that ended at 2^64 - 1",
	         withfooter(cat({text("UPS1"), number(most), hex("81"), number(most),
	                         hex("00 80 07 00")}),
	                    0, 0),
	         text("a"), einvalid, rule::skippastmax, "hunk 2 moves past",
	         ORVANE_IGNORECHECKSUMS},
	};
	for (const Rule &r : rules) {
		SCOPED_TRACE(r.name);
		dm::outcome model = dm::apply(r.patch, r.file, r.flags != 0);
		EXPECT_EQ(model.status, r.status);
		EXPECT_EQ(model.rule, r.rule);
		Lib got = libapply(r.patch, r.file, r.flags);
		EXPECT_EQ(got.status, r.status) << got.check.message;
		// Each text need only be somewhere in the message. An empty one is found in any message,
		// so those cases test the status and the model's rule.
		EXPECT_NE(std::string(got.check.message).find(r.says), std::string::npos)
		        << got.check.message;
		if (r.status == ok) {
			EXPECT_EQ(got.target, model.target);
		}
		EXPECT_EQ(disagreement(r.patch, r.file, r.flags != 0), "");
	}
}

TEST(Delta, TheChecksComeInTheirOrder)
{
	bytes worked = dm::bps(abc, {act(dm::sourceread, 2), act(dm::targetread, 1, 0, "X"),
	                             act(dm::sourcecopy, 1, 2)});
	bytes damaged = worked;
	damaged[8] ^= 0x40; // the target read's byte
	uint32_t damagedcrc = dm::crc32(damaged.data(), damaged.size() - 4);
	// A source read past the source, for the right file.
	bytes invalid = bpspatch(3, 4, {act(dm::sourceread, 4)});
	// The last byte belongs to the stored CRC32, so this patch is damaged and has an action
	// reading past the source; the damage must be what is reported.
	bytes damagedinvalid = invalid;
	damagedinvalid.back() ^= 1;
	bytes wrongtarget = worked;
	// Turns the stored 4F54B78A into 4F54B78B, then makes the patch's own CRC32 right so that the
	// check of the result is reached.
	wrongtarget[wrongtarget.size() - 8] ^= 1;
	wrongtarget = recrc(wrongtarget);
	const bytes xyz = text("xyz");
	const std::string wrong = "this patch is for a different file: it needs the original, "
	                          "unmodified game (3 bytes, CRC32 352441C2); yours is 3 bytes, "
	                          "CRC32 " +
	                          crchex(dm::crc32(xyz));
	// The cases pair two faults to see which is named. The patch's CRC32 comes first, then the
	// file's size and CRC32, then the body, and last the result's CRC32. Ignoring checksums lifts
	// the checks of the file and of the result, but a damaged patch is refused all the same.
	struct Case {
		const char *name;
		bytes patch, file;
		unsigned flags;
		int status;
		std::string message;
		bytes target;
	} cases[] = {
	        {"damaged, for the right file",
	         damaged,
	         abc,
	         0,
	         ORVANE_EDAMAGED,
	         "damaged: its CRC32 is " + crchex(damagedcrc) + ", but it says 892FC40D",
	         {}},
	        {"damaged, for another file", damaged, xyz, 0, ORVANE_EDAMAGED, "damaged: ", {}},
	        {"damaged, checksums ignored",
	         damaged,
	         abc,
	         ORVANE_IGNORECHECKSUMS,
	         ORVANE_EDAMAGED,
	         "damaged: ",
	         {}},
	        {"damaged and invalid", damagedinvalid, abc, 0, ORVANE_EDAMAGED, "damaged: ", {}},
	        {"invalid, for another file", invalid, xyz, 0, ORVANE_EWRONGFILE, wrong, {}},
	        {"invalid, for the right file",
	         invalid,
	         abc,
	         0,
	         ORVANE_EINVALID,
	         "invalid: action 1 (source read) reads past the source's end",
	         {}},
	        {"another file", worked, xyz, 0, ORVANE_EWRONGFILE, wrong, {}},
	        {"another file, checksums ignored", worked, xyz, ORVANE_IGNORECHECKSUMS, ORVANE_OK,
	         "", text("xyXz")},
	        {"a file short of the source, checksums ignored",
	         worked,
	         text("ab"),
	         ORVANE_IGNORECHECKSUMS,
	         ORVANE_EINVALID,
	         "the file is shorter than the patch's source: it has 2 bytes, the source 3 bytes",
	         {}},
	        {"a file short of the source, the patch invalid too",
	         invalid,
	         text("ab"),
	         ORVANE_IGNORECHECKSUMS,
	         ORVANE_EINVALID,
	         "invalid: action 1 (source read) reads past the source's end",
	         {}},
	        {"the result's CRC32", wrongtarget, abc, 0, ORVANE_ETARGET,
	         "the result's CRC32 is 4F54B78A, but the patch says 4F54B78B", text("abXc")},
	        {"the result's CRC32, ignored", wrongtarget, abc, ORVANE_IGNORECHECKSUMS, ORVANE_OK,
	         "", text("abXc")},
	        {"the UPS patch for another file",
	         dm::ups(abc, text("abd")),
	         xyz,
	         0,
	         ORVANE_EWRONGFILE,
	         "this patch is for a different file: it needs the original, unmodified game (3 "
	         "bytes, CRC32 352441C2), or the patched one (3 bytes, CRC32 AB40D461) to undo "
	         "it; yours is 3 bytes, CRC32 " +
	                 crchex(dm::crc32(xyz)),
	         {}},
	        {"the UPS patch of one byte for another file",
	         dm::ups(text("a"), text("b")),
	         xyz,
	         0,
	         ORVANE_EWRONGFILE,
	         "this patch is for a different file: it needs the original, unmodified game (1 "
	         "byte, CRC32 " +
	                 crchex(dm::crc32(text("a"))) + "), or the patched one (1 byte, CRC32 " +
	                 crchex(dm::crc32(text("b"))) + ") to undo it; yours is 3 bytes",
	         {}},
	        {"the UPS patch for another file, ignored", dm::ups(abc, text("abd")), xyz,
	         ORVANE_IGNORECHECKSUMS, ORVANE_OK, "", bytes{'x', 'y', 'z' ^ 0x07}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Lib got = libapply(c.patch, c.file, c.flags);
		EXPECT_EQ(got.status, c.status);
		// The expected text is a beginning of the library's message. An empty one is not compared,
		// and neither is an empty target.
		if (!c.message.empty()) {
			EXPECT_EQ(std::string(got.check.message).substr(0, c.message.size()),
			          c.message);
		}
		if (!c.target.empty()) {
			EXPECT_EQ(str(got.target), str(c.target));
		}
		EXPECT_EQ(disagreement(c.patch, c.file, c.flags != 0), "");
	}
	// Sizes in the wrong file's message are grouped by thousands.
	const struct {
		size_t size;
		const char *said;
	} sizes[] = {{999, "999 bytes"}, {1000, "1,000 bytes"}, {1048576, "1,048,576 bytes"}};
	for (const auto &z : sizes) {
		SCOPED_TRACE(z.said);
		bytes file(z.size, 'x');
		Lib got = libapply(worked, file, 0);
		// The 9 is the length of "yours is ", so the part of the message about the expected file
		// is kept and the size and CRC32 of this file follow it.
		EXPECT_EQ(std::string(got.check.message),
		          wrong.substr(0, wrong.find("yours is ") + 9) + z.said + ", CRC32 " +
		                  crchex(dm::crc32(file)));
	}

	// The values of each check, as the caller sees them.
	Lib got = libapply(worked, xyz, 0);
	EXPECT_TRUE(got.check.patchok);
	EXPECT_FALSE(got.check.sourceok);
	EXPECT_EQ(got.check.expectedsize, 3u);
	EXPECT_EQ(got.check.expectedcrc, 0x352441C2u);
	EXPECT_EQ(got.check.actualsize, 3u);
	EXPECT_EQ(got.check.actualcrc, dm::crc32(xyz));
	EXPECT_FALSE(got.check.targetchecked);
	// Ignoring the checksums changes the status, not the record: the apply succeeds, yet both
	// target CRC32s are given and targetok is false, so a caller can still warn.
	got = libapply(wrongtarget, abc, ORVANE_IGNORECHECKSUMS);
	EXPECT_TRUE(got.check.sourceok);
	EXPECT_TRUE(got.check.targetchecked);
	EXPECT_FALSE(got.check.targetok);
	EXPECT_EQ(got.check.targetcrc, 0x4F54B78Bu);
	EXPECT_EQ(got.check.actualtargetcrc, 0x4F54B78Au);
	got = libapply(worked, abc, 0);
	EXPECT_TRUE(got.check.patchok && got.check.sourceok && got.check.targetchecked &&
	            got.check.targetok);
	EXPECT_STREQ(got.check.message, "");
}

TEST(Delta, TheHeaderHint)
{
	bytes header(512, 0xEE);
	bytes bps = dm::bps(abc, {act(dm::sourceread, 3)});
	bytes ups = dm::ups(abc, text("abd"));
	struct Case {
		const char *name;
		bytes patch, file;
		// The hint is due when the file without its first 512 bytes is one the patch accepts. A
		// header of 511 or 513 bytes, or one before some other file, must not give it; for UPS
		// either of its two files will do.
		bool hint;
	} cases[] = {
	        {"BPS, a header before the source", bps, cat({header, abc}), true},
	        {"BPS, a header before another file", bps, cat({header, text("abd")}), false},
	        {"BPS, 511 bytes before the source", bps, cat({bytes(511, 0xEE), abc}), false},
	        {"BPS, 513 bytes before the source", bps, cat({bytes(513, 0xEE), abc}), false},
	        {"UPS, a header before the input", ups, cat({header, abc}), true},
	        {"UPS, a header before the output", ups, cat({header, text("abd")}), true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Lib got = libapply(c.patch, c.file, 0);
		EXPECT_EQ(got.status, ORVANE_EWRONGFILE);
		EXPECT_EQ(bool(got.check.headerhint), c.hint);
		std::string message = got.check.message;
		EXPECT_EQ(message.find("without its first 512 bytes") != std::string::npos, c.hint)
		        << message;
		if (c.hint) {
			// Does what the hint advises: with the 512 bytes removed, the same patch must apply.
			bytes rest(c.file.begin() + 512, c.file.end());
			EXPECT_EQ(libapply(c.patch, rest, 0).status, ORVANE_OK);
		}
	}
}

TEST(Delta, TheCallerSizesTheResult)
{
	bytes worked = dm::bps(abc, {act(dm::sourceread, 2), act(dm::targetread, 1, 0, "X"),
	                             act(dm::sourcecopy, 1, 2)});
	Lib got = libapply(worked, abc, 0, 3);
	EXPECT_EQ(got.checkstatus, ORVANE_OK);
	EXPECT_EQ(got.check.targetsize, 4u);
	EXPECT_EQ(got.status, ORVANE_ERANGE);
	EXPECT_STREQ(got.check.message, "the result needs 4 bytes, more than the 3 given");
	EXPECT_EQ(libapply(worked, abc, 0, 4).status, ORVANE_OK);
	orvane_check c;
	// A null buffer is refused although its stated size is enough. The empty result further down
	// needs no buffer, so there null with a size of 0 succeeds.
	EXPECT_EQ(
	        orvane_delta_apply(worked.data(), worked.size(), abc.data(), 3, nullptr, 4, 0, &c),
	        ORVANE_ERANGE);
	bytes empty = dm::bps(abc, {});
	EXPECT_EQ(orvane_delta_apply(empty.data(), empty.size(), abc.data(), 3, nullptr, 0, 0, &c),
	          ORVANE_OK);

	// A valid patch of 17 bytes' body that makes 2^60 bytes: a byte, then a
	// run of it. Its size is given to the caller, and nothing is written.
	const uint64_t huge = uint64_t(1) << 60;
	bytes run = dm::bps(0, huge, {},
	                    {act(dm::targetread, 1, 0, "z"), act(dm::targetcopy, huge - 1)}, 0, 0);
	got = libapply(run, {}, 0, 16);
	EXPECT_EQ(got.checkstatus, ORVANE_OK);
	EXPECT_EQ(got.check.targetsize, huge);
	EXPECT_EQ(got.status, ORVANE_ERANGE);
	// The fill from libapply is intact, so the apply refused the result before writing a first
	// byte.
	EXPECT_EQ(got.target, bytes(16, 0xA5));
	orvane_deltafigures f;
	ASSERT_EQ(orvane_delta_survey(run.data(), run.size(), &f, nullptr, 0), ORVANE_OK);
	// The run of 2^60 - 1 bytes is counted from its length. A survey that went through it byte by
	// byte would not finish.
	EXPECT_EQ(f.bytes[dm::targetcopy], huge - 1);
	EXPECT_EQ(disagreement(run, {}, false, 16), "");
	// And as UPS, given the output, the input of 2^60 bytes.
	bytes back = dm::withfooter(cat({text("UPS1"), dm::number(huge), dm::number(3)}), 0,
	                            dm::crc32(abc));
	// The file has the size and CRC32 of the patch's output, so the patch is being undone, and the
	// size reported must be that of its input.
	got = libapply(back, abc, 0, 16);
	EXPECT_EQ(got.checkstatus, ORVANE_OK);
	EXPECT_TRUE(got.check.reversed);
	EXPECT_EQ(got.check.targetsize, huge);
	EXPECT_EQ(got.status, ORVANE_ERANGE);
	EXPECT_EQ(disagreement(back, abc, false, 16), "");
}

TEST(Delta, TheWorkedExamples)
{
	// After the magic, 83 84 80 give a source of 3 bytes, a target of 4 and no metadata. An
	// action's number is its length less 1, times 4, plus its kind: 84 is 4, a source read of 2;
	// 81 is 1, a target read of 1, with 58 its "X"; 82 is 2, a source copy of 1, and the 84 after
	// it is twice its move of 2.
	const bytes bps =
	        hex("42 50 53 31 83 84 80 84 81 58 82 84 c2 41 24 35 8a b7 54 4f 0d c4 2f 89");
	// The hunk 82 07 00 skips 2 bytes, changes the third by XOR with 07, which turns "c" (63) into
	// "d" (64) and back again, and ends at the 0.
	const bytes ups = hex("55 50 53 31 83 83 82 07 00 c2 41 24 35 61 d4 40 ab 05 17 fe 46");
	EXPECT_EQ(dm::bps(abc, {act(dm::sourceread, 2), act(dm::targetread, 1, 0, "X"),
	                        act(dm::sourcecopy, 1, 2)}),
	          bps);
	EXPECT_EQ(dm::ups(abc, text("abd")), ups);

	Lib got = libapply(bps, abc, 0);
	EXPECT_EQ(got.status, ORVANE_OK);
	EXPECT_EQ(str(got.target), "abXc");
	orvane_delta d;
	ASSERT_EQ(orvane_delta_read(bps.data(), bps.size(), &d, nullptr, 0), ORVANE_OK);
	EXPECT_EQ(d.format, ORVANE_BPS);
	EXPECT_EQ(d.sourcesize, 3u);
	EXPECT_EQ(d.targetsize, 4u);
	EXPECT_EQ(d.metadatasize, 0u);
	EXPECT_EQ(d.sourcecrc, 0x352441C2u);
	EXPECT_EQ(d.targetcrc, 0x4F54B78Au);
	EXPECT_EQ(d.patchcrc, 0x892FC40Du);
	EXPECT_EQ(d.actualpatchcrc, 0x892FC40Du);
	// Both are offsets into the patch: 4 bytes of magic and three numbers of one byte come before
	// the actions, which take the 5 bytes up to the footer.
	EXPECT_EQ(d.body, 7u);
	EXPECT_EQ(d.footer, 12u);
	orvane_deltafigures f;
	ASSERT_EQ(orvane_delta_survey(bps.data(), bps.size(), &f, nullptr, 0), ORVANE_OK);
	EXPECT_EQ(std::vector<uint64_t>(f.actions, f.actions + 4),
	          (std::vector<uint64_t>{1, 1, 1, 0}));
	EXPECT_EQ(std::vector<uint64_t>(f.bytes, f.bytes + 4), (std::vector<uint64_t>{2, 1, 1, 0}));

	got = libapply(ups, abc, 0);
	EXPECT_EQ(got.status, ORVANE_OK);
	EXPECT_FALSE(got.check.reversed);
	EXPECT_EQ(str(got.target), "abd");
	got = libapply(ups, text("abd"), 0);
	EXPECT_EQ(got.status, ORVANE_OK);
	EXPECT_TRUE(got.check.reversed);
	// When undoing, the file expected is the patch's output, so this is the CRC32 of "abd" and not
	// that of "abc".
	EXPECT_EQ(got.check.expectedcrc, 0xAB40D461u);
	EXPECT_EQ(str(got.target), "abc");
	ASSERT_EQ(orvane_delta_survey(ups.data(), ups.size(), &f, nullptr, 0), ORVANE_OK);
	EXPECT_EQ(f.hunks, 1u);
	EXPECT_EQ(f.changed, 1u);
	ASSERT_EQ(orvane_delta_read(ups.data(), ups.size(), &d, nullptr, 0), ORVANE_OK);
	EXPECT_EQ(d.format, ORVANE_UPS);
	EXPECT_EQ(d.body, 6u);

	// Metadata points into the patch.
	bytes withmeta = dm::bps(abc, {act(dm::sourceread, 3)}, text("<t>x</t>"));
	ASSERT_EQ(orvane_delta_read(withmeta.data(), withmeta.size(), &d, nullptr, 0), ORVANE_OK);
	// A pointer to the patch's own bytes, past the magic and three sizes of one byte each. It
	// holds only as long as the caller keeps the patch.
	EXPECT_EQ(d.metadata, withmeta.data() + 7);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.metadata), size_t(d.metadatasize)),
	          "<t>x</t>");
}

TEST(Delta, CRC32)
{
	const bytes digits = text("123456789");
	EXPECT_EQ(dm::crc32(digits), 0xCBF43926u);
	EXPECT_EQ(orvane_crc32(0, digits.data(), digits.size()), 0xCBF43926u);
	// The result of one call is the start of the next, and the CRC32 of the pieces is that of the
	// whole.
	EXPECT_EQ(orvane_crc32(orvane_crc32(0, digits.data(), 4), digits.data() + 4, 5),
	          0xCBF43926u);
	// A null pointer leaves the running CRC32 as it was, whatever the length says.
	EXPECT_EQ(orvane_crc32(0x1234, nullptr, 10), 0x1234u);
	EXPECT_EQ(orvane_crc32(0, digits.data(), 0), 0u);
	// Every length and alignment of the fast paths, against the bitwise one,
	// whole and in pieces.
	std::mt19937_64 rng(7);
	bytes buf = randombytes(rng, 1 << 16);
	for (size_t at = 0; at < 16; at++)
		for (size_t n = 0; n < 300; n++)
			ASSERT_EQ(orvane_crc32(0, buf.data() + at, n),
			          dm::crc32(buf.data() + at, n))
			        << "at " << at << ", " << n << " bytes";
	uint32_t crc = 0;
	for (size_t at = 0; at < buf.size();) {
		// A piece may be empty, which must leave the CRC32 unchanged; the loop then draws again.
		size_t n = std::min(buf.size() - at, size_t(below(rng, 5000)));
		crc = orvane_crc32(crc, buf.data() + at, n);
		at += n;
	}
	EXPECT_EQ(crc, dm::crc32(buf));
}

TEST(Delta, Numbers)
{
	// Seven bits a byte, lowest first, with the high bit on the last. Each further byte counts one
	// more than its digits say, so no value has two spellings: 7f ff is 127 + (127 + 1) * 128 =
	// 16511, and 00 00 80 is the next value, 16512.
	struct {
		uint64_t value;
		const char *spelled;
	} examples[] = {{0, "80"},           {127, "ff"},
	                {128, "00 80"},      {16511, "7f ff"},
	                {16512, "00 00 80"}, {~uint64_t(0), "7f 7e 7e 7e 7e 7e 7e 7e 7e 80"}};
	// The library reads a number as a BPS patch's source size.
	auto read = [](const bytes &n, uint64_t &v) {
		// The number stands where the source size is read, and the two 80s are a target size and a
		// metadata size of 0, so the number alone decides whether the header is valid.
		bytes p = dm::withfooter(cat({text("BPS1"), n, hex("80 80")}), 0, 0);
		orvane_delta d;
		int status = orvane_delta_read(p.data(), p.size(), &d, nullptr, 0);
		v = d.sourcesize;
		return status;
	};
	for (const auto &e : examples) {
		SCOPED_TRACE(e.spelled);
		EXPECT_EQ(dm::number(e.value), hex(e.spelled));
		uint64_t v = 1;
		EXPECT_EQ(read(hex(e.spelled), v), ORVANE_OK);
		EXPECT_EQ(v, e.value);
	}
	uint64_t v;
	EXPECT_EQ(read(past64, v), ORVANE_EINVALID);
	EXPECT_EQ(read(hex("00 00 00 00 00 00 00 00 00 00 80"), v), ORVANE_EINVALID);
	// Ten-byte spellings, some near 2^64, read alike by both.
	std::mt19937_64 rng(11);
	for (int i = 0; i < 20000; i++) {
		bytes n(1 + below(rng, 10));
		// Half the digits are 7e or 7f, as in the spelling of 2^64 - 1, so that long numbers come
		// near the limit.
		for (auto &c : n)
			c = static_cast<unsigned char>(below(rng, 2) ? 0x7e + below(rng, 2)
			                                             : rng() & 0x7f);
		n.back() |= 0x80;
		// In a number of ten bytes the last one decides: 80 adds 2^63, which may still fit, while
		// 81 adds 2^64, which cannot. Random digits alone would seldom fall on this edge.
		if (below(rng, 2))
			n.back() = static_cast<unsigned char>(0x80 | below(rng, 3));
		dm::decoded want = dm::decode(n, 0, n.size());
		ASSERT_EQ(read(n, v), want.ok ? ORVANE_OK : ORVANE_EINVALID);
		if (want.ok) {
			ASSERT_EQ(v, want.value);
		}
	}
}

TEST(Delta, Detect)
{
	auto detect = [](const char *s, size_t n) {
		return orvane_detect(reinterpret_cast<const unsigned char *>(s), n);
	};
	EXPECT_EQ(detect("PATCH", 5), ORVANE_IPS);
	EXPECT_EQ(detect("PATCH", 4), ORVANE_NOTAPATCH);
	EXPECT_EQ(detect("BPS1", 4), ORVANE_BPS);
	EXPECT_EQ(detect("UPS1", 4), ORVANE_UPS);
	EXPECT_EQ(detect("BPS1", 3), ORVANE_NOTAPATCH);
	EXPECT_EQ(detect("BPS2", 4), ORVANE_NOTAPATCH);
	// The length is passed apart from the text, so the zero byte counts. Three bytes are enough
	// for VCDIFF, as the next case shows, while IPS needs five and BPS and UPS four.
	EXPECT_EQ(detect("\xD6\xC3\xC4\x00", 4), ORVANE_VCDIFF);
	EXPECT_EQ(detect("\xD6\xC3\xC4", 3), ORVANE_VCDIFF);
	EXPECT_EQ(detect("\xD6\xC3", 2), ORVANE_NOTAPATCH);
	EXPECT_EQ(detect("", 0), ORVANE_NOTAPATCH);
	EXPECT_EQ(orvane_detect(nullptr, 0), ORVANE_NOTAPATCH);
}

} // namespace

// Threads apply, check and survey their own patches at once: the library
// keeps nothing between calls. Run under ThreadSanitizer with the suite.
TEST(Library, DeltaApplyIsReentrant)
{
	std::vector<Drawn> drawn;
	for (uint32_t seed = 1; drawn.size() < 8; seed++) {
		std::mt19937_64 rng(seed);
		// The format follows the number of patches kept, so BPS and UPS alternate: four of each. A
		// draw with a small target is dropped, and the next seed tries the same format again.
		Drawn d = drawn.size() % 2 ? drawups(rng) : drawbps(rng);
		if (d.target.size() > 500)
			drawn.push_back(d);
	}
	// One counter for each thread. They are ints because the elements of a vector<bool> may share
	// a byte, and threads writing neighbouring ones would then race.
	std::vector<int> agreed(drawn.size(), 0);
	std::vector<std::thread> threads;
	// Each thread takes t by value, since the loop goes on changing it, and the rest by reference.
	// drawn and agreed keep their size while the threads run, so those references stay good.
	for (size_t t = 0; t < drawn.size(); t++)
		threads.emplace_back([&, t] {
			const Drawn &d = drawn[t];
			for (int round = 0; round < 100; round++) {
				Lib got = libapply(d.patch, d.source, 0);
				orvane_deltafigures f;
				// A round counts only when the apply, the survey and the CRC32 are all right, so
				// 100 at the end means that no round went wrong.
				agreed[t] += got.status == ORVANE_OK && got.target == d.target &&
				             orvane_delta_survey(d.patch.data(), d.patch.size(), &f,
				                                 nullptr, 0) == ORVANE_OK &&
				             orvane_crc32(0, d.target.data(), d.target.size()) ==
				                     dm::crc32(d.target);
			}
		});
	// The counters are read only after each thread has ended, and the expectations are made here
	// on the main thread.
	for (auto &t : threads)
		t.join();
	for (size_t t = 0; t < drawn.size(); t++)
		EXPECT_EQ(agreed[t], 100) << drawn[t].what;
}

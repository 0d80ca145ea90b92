// The streaming calls (orvane_delta_apply_io, orvane_ips_apply_io): held to
// the one-shot calls and to the independent models on random patches of
// each format, the source held whole and read through the callback; target
// copies that reach back past the library's block; callbacks that fail; a
// read-back planted off by one block; files of 0 and 1 byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../lib/orvane.h"
#include "deltadraw.h"
#include "generator.h"
#include "ips.h"
#include "model.h"

namespace {

using deltamodel::bytes;
using namespace deltamodel;

// A caller of the streaming calls: the source in memory, handed over whole
// or through readsource; the result gathered as write gives it, read back
// from there. Faults are planted by the hooks.
struct Caller {
	bytes source;
	bool whole = false;
	bytes out;
	std::vector<std::pair<uint64_t, size_t>> readbacks;
	uint64_t sourcereads = 0, writes = 0;
	std::function<int(uint64_t at, size_t n)> sourcefault; // nonzero: the read fails
	uint64_t readbackshift = 0; // reads back this many bytes early, a planted fault
	bool noreadback = false;

	orvane_io io()
	{
		orvane_io io = {};
		io.user = this;
		io.sourcesize = source.size();
		if (whole)
			io.source = source.data();
		else
			io.readsource = [](void *user, uint64_t at, unsigned char *buf, size_t n) {
				Caller *c = static_cast<Caller *>(user);
				c->sourcereads++;
				EXPECT_LE(at + n, c->source.size());
				if (c->sourcefault && c->sourcefault(at, n) != 0)
					return 1;
				std::memcpy(buf, c->source.data() + at, n);
				return 0;
			};
		if (!noreadback)
			io.readtarget = [](void *user, uint64_t at, unsigned char *buf, size_t n) {
				Caller *c = static_cast<Caller *>(user);
				c->readbacks.push_back({at, n});
				EXPECT_LE(at + n, c->out.size());
				uint64_t from = at >= c->readbackshift ? at - c->readbackshift : 0;
				std::memcpy(buf, c->out.data() + from, n);
				return 0;
			};
		io.write = [](void *user, const unsigned char *bytes, size_t n) {
			Caller *c = static_cast<Caller *>(user);
			c->writes++;
			c->out.insert(c->out.end(), bytes, bytes + n);
			return 0;
		};
		return io;
	}
};

// Where two results first differ, or "the same": never the bytes whole.
template <class A, class B> std::string same(const A &a, const B &b)
{
	size_t n = std::min(a.size(), b.size()), k = 0;
	while (k < n && (unsigned char)a[k] == (unsigned char)b[k])
		k++;
	if (k == n && a.size() == b.size())
		return "the same";
	return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
	       ", first differing at " + std::to_string(k);
}

std::string describe(const orvane_check &c)
{
	char s[1024];
	snprintf(s, sizeof s,
	         "format %d patchok %d reversed %d sourceok %d expected %llu %08X actual %llu "
	         "%08X hint %d target %llu checked %d ok %d crc %08X actual %08X message '%s'",
	         c.format, c.patchok, c.reversed, c.sourceok, (unsigned long long)c.expectedsize,
	         c.expectedcrc, (unsigned long long)c.actualsize, c.actualcrc, c.headerhint,
	         (unsigned long long)c.targetsize, c.targetchecked, c.targetok, c.targetcrc,
	         c.actualtargetcrc, c.message);
	return s;
}

std::string describe(const orvane_result &r)
{
	char s[256];
	snprintf(s, sizeof s, "ending %d status %d records %llu size %llu refused %u message '%s'",
	         r.ending, r.status, (unsigned long long)r.records, (unsigned long long)r.size,
	         r.refusedsize, r.message);
	return s;
}

struct Delta {
	int status;
	orvane_check check;
	bytes target;
};

Delta oneshot(const bytes &patch, const bytes &source, unsigned flags)
{
	Delta d;
	orvane_check c;
	orvane_delta_check(patch.data(), patch.size(), source.data(), source.size(), flags, &c);
	d.target.resize(size_t(c.targetsize));
	d.status = orvane_delta_apply(patch.data(), patch.size(), source.data(), source.size(),
	                              d.target.data(), d.target.size(), flags, &d.check);
	return d;
}

Delta streamed(const bytes &patch, Caller &caller, unsigned flags)
{
	Delta d;
	orvane_io io = caller.io();
	d.status = orvane_delta_apply_io(patch.data(), patch.size(), &io, flags, &d.check);
	d.target = caller.out;
	return d;
}

// The streaming call against the one-shot call and the model, both ways of
// giving the source.
void holds(const bytes &patch, const bytes &source, unsigned flags, const std::string &what)
{
	Delta one = oneshot(patch, source, flags);
	outcome model = deltamodel::apply(patch, source, flags & ORVANE_IGNORECHECKSUMS);
	for (bool whole : {false, true}) {
		SCOPED_TRACE(what + (whole ? ", source whole" : ", source read"));
		Caller caller;
		caller.source = source;
		caller.whole = whole;
		Delta s = streamed(patch, caller, flags);
		EXPECT_EQ(s.status, one.status);
		EXPECT_EQ(describe(s.check), describe(one.check));
		EXPECT_EQ(s.status, model.status);
		if (s.status == ORVANE_OK || s.status == ORVANE_ETARGET) {
			EXPECT_EQ(same(s.target, one.target), "the same");
			EXPECT_EQ(same(s.target, model.target), "the same");
		} else if (s.status != ORVANE_EINVALID) {
			EXPECT_EQ(caller.writes, 0u) << "nothing is handed out before the checks";
		}
		if (!whole && s.status != ORVANE_EDAMAGED && s.status != ORVANE_EINVALID &&
		    s.status != ORVANE_EFORMAT) {
			EXPECT_GE(caller.sourcereads, source.empty() ? 0u : 1u);
		}
	}
}

TEST(StreamDelta, AgreesWithTheOneShotCallAndTheModelOnRandomPatches)
{
	for (uint32_t seed = 1; seed <= 300; seed++) {
		deltadraw::Case c = seed % 2 ? deltadraw::bps(seed) : deltadraw::ups(seed);
		std::string what = c.description;
		holds(c.patch, c.source, 0, what);
		// UPS backwards: the output makes the input.
		holds(c.patch, c.target, 0, what + ", the other way");
		// The wrong file, checked and unchecked; a damaged patch.
		bytes wrong = c.source;
		wrong.push_back(0x55);
		holds(c.patch, wrong, 0, what + ", a wrong file");
		holds(c.patch, wrong, ORVANE_IGNORECHECKSUMS, what + ", a wrong file let through");
		holds(deltadraw::of(
		              deltadraw::damaged(deltadraw::text(c.patch), seed % c.patch.size())),
		      c.source, 0, what + ", damaged");
	}
}

// The file with a copier's header: the hint is found in the one pass.
TEST(StreamDelta, FindsTheCopiersHeaderInTheOnePass)
{
	deltadraw::Case c = deltadraw::bps(7);
	bytes headed(512 + c.source.size(), 0xAA);
	std::copy(c.source.begin(), c.source.end(), headed.begin() + 512);
	Caller caller;
	caller.source = headed;
	Delta s = streamed(c.patch, caller, 0);
	EXPECT_EQ(s.status, ORVANE_EWRONGFILE);
	EXPECT_EQ(s.check.headerhint, 1);
	EXPECT_EQ(describe(s.check), describe(oneshot(c.patch, headed, 0).check));
}

// Files of 0 and 1 byte, each way, in each format.
TEST(StreamDelta, FilesOfNoneAndOneByte)
{
	const bytes none, one = {0x5A}, other = {0xA5};
	struct Pair {
		bytes source, target;
	};
	for (const Pair &p :
	     std::vector<Pair>{{none, none}, {none, one}, {one, none}, {one, one}, {one, other}}) {
		std::string what = std::to_string(p.source.size()) + " -> " +
		                   std::to_string(p.target.size()) + " bytes";
		holds(deltamodel::ups(p.source, p.target), p.source, 0, "UPS " + what);
		std::vector<action> actions;
		if (!p.target.empty())
			actions.push_back(p.target == p.source
			                          ? action{sourceread, 1, 0, {}}
			                          : action{targetread, 1, 0, p.target});
		holds(deltamodel::bps(p.source, actions), p.source, 0, "BPS " + what);
	}
}

bytes pattern(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	return deltadraw::randombytes(rng, n);
}

// Target copies from far behind, across the block, and overlapping ones
// that straddle a block's end: each reads back only what was handed out.
TEST(StreamDelta, TargetCopiesReachBackPastTheBlock)
{
	const uint64_t block = ORVANE_BLOCK;
	bytes source = pattern(3 * block + 777, 1);
	struct Copy {
		const char *what;
		std::vector<action> actions;
	};
	const std::vector<Copy> cases = {
	        {"from the start, three blocks on",
	         {{sourceread, 3 * block, 0, {}}, {targetcopy, block + 5, 0, {}}}},
	        {"the last byte written, just past a block's end",
	         {{sourceread, block, 0, {}}, {targetcopy, 3 * block / 2, int64_t(block - 1), {}}}},
	        {"the last byte written, the block's last byte just handed out",
	         {{sourceread, block - 1, 0, {}},
	          {targetread, 1, 0, {0x42}},
	          {targetcopy, 2, int64_t(block - 1), {}}}},
	        {"overlapping, eleven bytes behind, across two blocks",
	         {{sourceread, 100, 0, {}},
	          {targetcopy, 2 * block + 3, 89, {}},
	          {sourcecopy, 4000, int64_t(block), {}},
	          {targetcopy, 70000, -int64_t(2 * block) + 5, {}}}},
	};
	for (const Copy &c : cases) {
		SCOPED_TRACE(c.what);
		bytes patch = deltamodel::bps(source, c.actions);
		holds(patch, source, 0, c.what);
		Caller caller;
		caller.source = source;
		ASSERT_EQ(streamed(patch, caller, 0).status, ORVANE_OK);
		EXPECT_FALSE(caller.readbacks.empty());
	}
	// The read-back of the very last byte handed out.
	Caller caller;
	caller.source = source;
	streamed(deltamodel::bps(source, cases[1].actions), caller, 0);
	ASSERT_FALSE(caller.readbacks.empty());
	EXPECT_EQ(caller.readbacks[0].first, block - 1);
	EXPECT_EQ(caller.readbacks[0].second, 1u);
}

// A read-back that gives the bytes a block early is caught by the result's
// CRC32; with the checks skipped, the result is handed out as made.
TEST(StreamDelta, AReadBackOffByOneBlockIsCaught)
{
	const uint64_t block = ORVANE_BLOCK;
	bytes source = pattern(2 * block + 10, 2);
	bytes patch = deltamodel::bps(source, {{sourceread, 2 * block + 10, 0, {}},
	                                       {targetcopy, 300, int64_t(block + 7), {}}});
	for (unsigned flags : {0u, unsigned(ORVANE_IGNORECHECKSUMS)}) {
		Caller caller;
		caller.source = source;
		caller.readbackshift = block;
		Delta s = streamed(patch, caller, flags);
		EXPECT_EQ(s.status, flags ? ORVANE_OK : ORVANE_ETARGET);
		EXPECT_EQ(s.check.targetchecked, 1);
		EXPECT_EQ(s.check.targetok, 0);
		EXPECT_NE(same(s.target, oneshot(patch, source, 0).target), "the same");
	}
}

// A source read that fails, at the first read and later, for each format:
// the one pass, or the walk; and a read-back or a write that fails.
TEST(StreamDelta, AFailingCallbackStopsTheCall)
{
	const uint64_t block = ORVANE_BLOCK;
	bytes source = pattern(2 * block + 100, 3);
	bytes target = source;
	target[block + 3] ^= 0xFF;
	bytes ups = deltamodel::ups(source, target);
	bytes bps = deltamodel::bps(source, {{sourceread, 2 * block, 0, {}},
	                                     {targetcopy, 50, 9, {}},
	                                     {sourcecopy, 50, int64_t(block), {}}});
	struct Fault {
		const char *what;
		const bytes *patch;
		uint64_t failing; // the read that fails, counted from 1
		const char *message;
	};
	// The pass reads the file in three blocks; then the walk reads again.
	const std::vector<Fault> faults = {
	        {"BPS, the pass's first read", &bps, 1,
	         "reading 262144 bytes of the source at 0 failed"},
	        {"BPS, a source copy", &bps, 6, "reading 50 bytes of the source at 262144 failed"},
	        {"UPS, the pass's last read", &ups, 3,
	         "reading 100 bytes of the source at 524288 failed"},
	        {"UPS, the walk's first read", &ups, 4,
	         "reading 262144 bytes of the source at 0 failed"},
	};
	for (const Fault &f : faults) {
		SCOPED_TRACE(f.what);
		Caller caller;
		caller.source = source;
		uint64_t reads = 0;
		caller.sourcefault = [&](uint64_t, size_t) { return int(++reads == f.failing); };
		Delta s = streamed(*f.patch, caller, 0);
		EXPECT_EQ(s.status, ORVANE_ECALLBACK);
		EXPECT_STREQ(s.check.message, f.message);
	}
	Caller noback;
	noback.source = source;
	noback.noreadback = true;
	Delta s = streamed(bps, noback, 0);
	EXPECT_EQ(s.status, ORVANE_ECALLBACK);
	EXPECT_STREQ(s.check.message,
	             "a target copy reads back the result at 9, and no way to read it was given");

	Caller failing;
	failing.source = source;
	orvane_io io = failing.io();
	io.write = [](void *, const unsigned char *, size_t) { return 1; };
	orvane_check c;
	EXPECT_EQ(orvane_delta_apply_io(ups.data(), ups.size(), &io, 0, &c), ORVANE_ECALLBACK);
	EXPECT_STREQ(c.message,
	             "262144 bytes of the result at 0 could not be handed out: write failed");
	io.write = nullptr;
	EXPECT_EQ(orvane_delta_apply_io(ups.data(), ups.size(), &io, 0, &c), ORVANE_ERANGE);
	io = failing.io();
	io.readsource = nullptr;
	EXPECT_EQ(orvane_delta_apply_io(ups.data(), ups.size(), &io, 0, &c), ORVANE_ERANGE);
	EXPECT_EQ(orvane_delta_apply_io(ups.data(), ups.size(), nullptr, 0, &c), ORVANE_ERANGE);
}

struct Ips {
	int status;
	orvane_result result;
	bytes target;
};

Ips ipsstreamed(const std::string &patch, Caller &caller)
{
	Ips r;
	orvane_io io = caller.io();
	r.status = orvane_ips_apply_io(reinterpret_cast<const unsigned char *>(patch.data()),
	                               patch.size(), &io, &r.result);
	r.target = caller.out;
	return r;
}

// The streaming IPS call against orvane_ips_apply and the model.
void ipsholds(const std::string &patch, const bytes &file, const std::string &what)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(patch.data());
	uint64_t size = orvane_ips_patched_size(file.size(), p, patch.size());
	bytes buf = file;
	buf.resize(size_t(size));
	orvane_result one;
	ASSERT_EQ(orvane_ips_apply(buf.data(), file.size(), buf.size(), p, patch.size(), &one),
	          ORVANE_OK);
	model::Outcome m = model::apply(std::string(file.begin(), file.end()), patch, "p");
	for (bool whole : {false, true}) {
		SCOPED_TRACE(what + (whole ? ", source whole" : ", source read"));
		Caller caller;
		caller.source = file;
		caller.whole = whole;
		Ips s = ipsstreamed(patch, caller);
		ASSERT_EQ(s.status, ORVANE_OK);
		EXPECT_EQ(describe(s.result), describe(one));
		EXPECT_EQ(same(s.target, buf), "the same");
		EXPECT_EQ(same(s.target, m.target), "the same");
		EXPECT_TRUE(caller.readbacks.empty());
	}
}

TEST(StreamIps, AgreesWithTheOneShotCallAndTheModelOnRandomPatches)
{
	for (uint32_t seed = 1; seed <= 400; seed++) {
		generator::Case c = generator::draw(seed);
		ipsholds(c.patch, bytes(c.target.begin(), c.target.end()), c.description);
	}
}

// Records that go backwards and overlap, across blocks' ends, over a file
// larger than the records reach, and past a file's end.
TEST(StreamIps, RecordsInAnyOrderOverlapAcrossBlocks)
{
	const uint32_t block = ORVANE_BLOCK;
	bytes large = pattern(ORVANE_REACH + 3 * block + 5, 4);
	std::string literal(50000, 'L');
	ips::Patch backwards;
	backwards.literal(5 * block - 100, literal)
	        .run(block - 10, 20, 'r')
	        .literal(block - 25000, literal)
	        .run(0xFFFFFF, 0xFFFF, 'e')
	        .literal(0, "first")
	        .run(5 * block - 20, 40, 'o');
	struct File {
		const char *what;
		bytes file;
	};
	for (const File &f : std::vector<File>{{"a file past the reach", large},
	                                       {"a file of a block", pattern(block, 5)},
	                                       {"an empty file", {}},
	                                       {"a file of 1 byte", {0x11}}})
		ipsholds(backwards.bytes(), f.file, f.what);
	// Many records over the same bytes, across a block's end: the last wins.
	ips::Patch layers;
	for (uint32_t k = 0; k < 40; k++)
		if (k % 3 == 0)
			layers.literal(block - 100 + k, std::string(150 - k, char('a' + k % 26)));
		else
			layers.run(block - 90 - k, uint16_t(120 + 2 * k), uint8_t(k));
	ipsholds(layers.bytes(), pattern(2 * block, 7), "layers across a block's end");
	ips::Patch none;
	ipsholds(none.bytes(), {}, "an empty patch on an empty file");
	ipsholds(none.bytes(), {0x22}, "an empty patch on a file of 1 byte");
	ipsholds(ips::Patch().run(0, 1, 'x').bytes(), {}, "one byte on an empty file");
}

TEST(StreamIps, AFailingCallbackStopsTheCall)
{
	bytes file = pattern(ORVANE_BLOCK + 10, 6);
	std::string patch = ips::Patch().run(5, 5, 'x').bytes();
	Caller caller;
	caller.source = file;
	caller.sourcefault = [](uint64_t at, size_t) { return int(at > 0); };
	Ips s = ipsstreamed(patch, caller);
	EXPECT_EQ(s.status, ORVANE_ECALLBACK);
	EXPECT_STREQ(s.result.message, "reading 10 bytes of the source at 262144 failed");
	Caller failing;
	failing.source = file;
	orvane_io io = failing.io();
	io.write = [](void *, const unsigned char *, size_t) { return 1; };
	orvane_result r;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(patch.data());
	EXPECT_EQ(orvane_ips_apply_io(p, patch.size(), &io, &r), ORVANE_ECALLBACK);
	EXPECT_STREQ(r.message, "handing out 262144 bytes of the result at 0 failed");
	io.write = nullptr;
	EXPECT_EQ(orvane_ips_apply_io(p, patch.size(), &io, &r), ORVANE_ERANGE);
	EXPECT_EQ(orvane_ips_apply_io(p, patch.size(), nullptr, &r), ORVANE_ERANGE);
}

} // namespace

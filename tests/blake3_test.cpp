// The library's BLAKE3: the published vectors, the same digests however the
// input is cut, and b3sum's digest of a larger file.
#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "orvane.h"

namespace {

// The published vectors' input: 0, 1, ..., 250, 0, 1, ...
std::vector<unsigned char> vectorinput(size_t n)
{
	// 251 has no factor in common with 64 or 1024, so neighbouring blocks and chunks differ: the
	// second chunk begins with 1024 % 251 = 20. An n of 0 gives an empty input.
	std::vector<unsigned char> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (unsigned char)(i % 251);
	return v;
}

// Two lower-case digits a byte, high half first, as the vectors and b3sum write them: 0xAF gives
// "af".
std::string hex(const unsigned char *d, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[d[i] >> 4];
		s += digits[d[i] & 15];
	}
	return s;
}

// The digest of buf fed in pieces of the sizes given, in turn, over again.
std::string digest(const std::vector<unsigned char> &buf, const std::vector<size_t> &pieces)
{
	// The pieces must not be empty and must hold a size above 0, or the loop could not reach the
	// end of a non-empty buf. With an empty buf there is no update at all, and the result is the
	// digest of no input.
	orvane_blake3 h;
	orvane_blake3_init(&h);
	size_t at = 0;
	for (size_t i = 0; at < buf.size(); i++) {
		// The last piece is cut to what is left: 65 bytes in pieces {0, 3, 0, 2000} go in as 0, 3,
		// 0 and 62. The zeros are kept on purpose, as an update of no bytes must change nothing.
		size_t n = std::min(pieces[i % pieces.size()], buf.size() - at);
		orvane_blake3_update(&h, buf.data() + at, n);
		at += n;
	}
	unsigned char d[32];
	orvane_blake3_final(&h, d);
	return hex(d, 32);
}

std::string digest(const std::vector<unsigned char> &buf)
{
	// All in one update. The added 1 keeps the piece above 0 for an empty buf.
	return digest(buf, {buf.size() + 1});
}

struct Vector {
	size_t length;
	// 64 lower-case digits, compared as text with what hex gives.
	const char *hash;
};

// The first 32 bytes of each "hash" of BLAKE3's test_vectors.json.
const Vector vectors[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
        {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
        {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
        {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
        {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
        {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
        {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
        {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
        {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
        {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
        {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
        {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
        {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
        {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

// Many of the lengths lie at or beside a multiple of the 64-byte block or the 1024-byte chunk,
// where an error in carrying over to the next one would show.
TEST(Blake3, ThePublishedVectors)
{
	for (const Vector &v : vectors)
		EXPECT_EQ(digest(vectorinput(v.length)), v.hash) << v.length << " bytes";
}

TEST(Blake3, TheSameDigestHoweverTheInputIsCut)
{
	// Sizes at and around the block and the chunk, so that updates end just before, on and just
	// after a boundary. {1, 1023, 64} fills a chunk in two steps and then goes on by whole blocks.
	const std::vector<std::vector<size_t>> cuts = {
	        {1}, {7}, {63}, {64}, {65}, {1023}, {1024}, {1025}, {1, 1023, 64}, {0, 3, 0, 2000},
	};
	for (const Vector &v : vectors) {
		std::vector<unsigned char> in = vectorinput(v.length);
		for (const auto &pieces : cuts) {
			std::string cut;
			for (size_t p : pieces)
				cut += std::to_string(p) + " ";
			EXPECT_EQ(digest(in, pieces), v.hash)
			        << v.length << " bytes in pieces of " << cut;
		}
		// Seeded by the length, so a failure can be repeated. The standard fixes what mt19937
		// yields, and plain % is used since the results of its distributions may differ between
		// libraries.
		std::mt19937 rng(unsigned(v.length));
		for (int round = 0; round < 20; round++) {
			std::vector<size_t> pieces;
			// About one piece in three is up to 2999 bytes, which can span chunks; the rest are up
			// to 69, around one block. Either may be 0.
			for (int i = 0; i < 30; i++)
				pieces.push_back(rng() % 3 == 0 ? rng() % 3000 : rng() % 70);
			// Larger than the input, so one piece takes all that the 30 before it left, and digest
			// comes to an end even if those were all 0.
			pieces.push_back(v.length + 1);
			EXPECT_EQ(digest(in, pieces), v.hash)
			        << v.length << " bytes, random pieces from seed " << v.length
			        << ", round " << round;
		}
	}
}

// final takes a const state: the hash goes on after it, and a copy of the
// state goes on alone.
TEST(Blake3, FinalLeavesTheStateAsItWas)
{
	std::vector<unsigned char> in = vectorinput(8193);
	orvane_blake3 h;
	orvane_blake3_init(&h);
	// 3000 is two chunks and 952 bytes, and 952 is 14 blocks and 56 bytes, so final is called in
	// the middle of both a chunk and a block.
	orvane_blake3_update(&h, in.data(), 3000);
	unsigned char d[32];
	orvane_blake3_final(&h, d);
	EXPECT_EQ(hex(d, 32), digest(std::vector<unsigned char>(in.begin(), in.begin() + 3000)));
	// Taken after final and before h goes on. If the two shared anything, finishing h first would
	// spoil the copy's digest.
	orvane_blake3 copy = h;
	orvane_blake3_update(&h, in.data() + 3000, in.size() - 3000);
	orvane_blake3_final(&h, d);
	// The published vector for 8193 bytes, as in the table above.
	EXPECT_EQ(hex(d, 32), "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b");
	orvane_blake3_update(&copy, in.data() + 3000, in.size() - 3000);
	orvane_blake3_final(&copy, d);
	EXPECT_EQ(hex(d, 32), "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b");
}

TEST(Blake3, AgreesWithB3sumOnALargerFile)
{
	const char *b3sum = "/usr/bin/b3sum";
	if (access(b3sum, X_OK) != 0)
		GTEST_SKIP() << "needs " << b3sum;
	// 5 MiB and 17 bytes, far longer than the vectors and ending in a partial block.
	std::vector<unsigned char> in((5 << 20) + 17);
	std::mt19937 rng(5);
	for (auto &b : in)
		b = (unsigned char)(rng() >> 24);
	harness::Scratch dir;
	dir.write("file", std::string(in.begin(), in.end()));
	// Without the file's name the output is the digest and a newline, hence the "\n" added below.
	harness::Result r = dir.run(b3sum, {"--no-names", "file"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(digest(in) + "\n", r.out);
	// Pieces of 12293, 1 and 100000 bytes in turn: long updates that mostly start off a chunk
	// boundary.
	EXPECT_EQ(digest(in, {4096 * 3 + 5, 1, 100000}) + "\n", r.out);
}

} // namespace

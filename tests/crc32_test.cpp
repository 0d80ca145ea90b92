// orvane_crc32, which folds by carry-less multiply where the processor has
// it (x86-64, arm64), against the portable code it falls back on and the
// model's bitwise CRC32: known values, every length and alignment around
// the folds' blocks, a message cut into awkward pieces, and a large one.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../lib/common/crc32.h"
#include "deltamodel.h"
#include "orvane.h"

namespace dm = deltamodel;
using dm::bytes;

namespace {

bytes randomized(size_t n, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	bytes b(n);
	for (auto &c : b)
		c = static_cast<unsigned char>(rng());
	return b;
}

uint32_t portable(uint32_t crc, const unsigned char *p, size_t n)
{
	return ~braided::crc(~crc, p, n);
}

} // namespace

TEST(CRC32, KnownValues)
{
	// Values from Python's zlib.crc32.
	struct {
		bytes message;
		uint32_t crc;
	} cases[] = {
	        {{}, 0},
	        {dm::bytes{'a'}, 0xE8B7BE43u},
	        {dm::bytes{'a', 'b', 'c'}, 0x352441C2u},
	        {dm::bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},
	        {bytes(64, 0), 0x758D6336u},
	        {bytes(100, 0xFF), 0x03D28681u},
	};
	const char *fox = "The quick brown fox jumps over the lazy dog";
	bytes quick(fox, fox + strlen(fox));
	bytes counting;
	for (int i = 0; i < 1024; i++)
		counting.push_back(static_cast<unsigned char>(i));
	for (const auto &c : cases) {
		EXPECT_EQ(orvane_crc32(0, c.message.data(), c.message.size()), c.crc)
		        << c.message.size() << " bytes";
		EXPECT_EQ(portable(0, c.message.data(), c.message.size()), c.crc)
		        << c.message.size() << " bytes";
	}
	EXPECT_EQ(orvane_crc32(0, quick.data(), quick.size()), 0x414FA339u);
	EXPECT_EQ(orvane_crc32(0, counting.data(), counting.size()), 0xB70B4C26u);
	EXPECT_EQ(orvane_crc32(0xDEADBEEF, nullptr, 1000), 0xDEADBEEFu);
}

// Every length to 300 (the folds take 64 bytes and more, in blocks of 16)
// and from 1000 to 1300 (x86-64's wide folds take 1 KiB and more, 256
// bytes a step), from every alignment in 64, from a zero start and from
// another CRC.
TEST(CRC32, EveryLengthAndAlignment)
{
	bytes buf = randomized(64 + 1300, 1);
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 300; n++)
		lengths.push_back(n);
	for (size_t n = 1000; n <= 1300; n++)
		lengths.push_back(n);
	for (uint32_t start : {0u, 0x9E3779B9u})
		for (size_t at = 0; at < 64; at++)
			for (size_t n : lengths) {
				uint32_t want = portable(start, buf.data() + at, n);
				ASSERT_EQ(orvane_crc32(start, buf.data() + at, n), want)
				        << "start " << start << ", at " << at << ", " << n
				        << " bytes";
				if (start == 0) {
					ASSERT_EQ(dm::crc32(buf.data() + at, n), want)
					        << "at " << at << ", " << n << " bytes";
				}
			}
}

// One message fed in pieces of each pattern, round and round, is the CRC of
// the whole: pieces under, at and over a fold's 64 bytes and its 16-byte
// blocks, and long ones with odd tails.
TEST(CRC32, InPieces)
{
	const bytes message = randomized(200000, 2);
	const uint32_t whole = dm::crc32(message);
	const std::vector<std::vector<size_t>> patterns = {
	        {1},          {15, 17},       {63, 64, 65}, {16, 48, 80, 0},
	        {4095, 4097}, {65537, 3, 77}, {127, 129},   {199999},
	};
	for (const auto &pattern : patterns) {
		uint32_t crc = 0;
		size_t at = 0;
		for (size_t i = 0; at < message.size(); i++) {
			size_t n = std::min(pattern[i % pattern.size()], message.size() - at);
			crc = orvane_crc32(crc, message.data() + at, n);
			at += n;
		}
		EXPECT_EQ(crc, whole) << "pieces of " << ::testing::PrintToString(pattern);
	}
}

TEST(CRC32, LargeBuffer)
{
	const bytes big = randomized((size_t(48) << 20) + 13, 3);
	EXPECT_EQ(orvane_crc32(0, big.data(), big.size()), portable(0, big.data(), big.size()));
	EXPECT_EQ(orvane_crc32(0, big.data() + 5, big.size() - 5),
	          portable(0, big.data() + 5, big.size() - 5));
}

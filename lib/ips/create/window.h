/* The creator's first phase: both files compared block by block, into a
 * window of the modified file's last bytes, with which of them a record
 * must write. */
#ifndef ORVANE_LIB_CREATE_WINDOW_H
#define ORVANE_LIB_CREATE_WINDOW_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "record.h"

/* The modified file is read in blocks into a window of two, with which of
 * their bytes a record must write: those that differ and those past the
 * original's end. The planner keeps within 65540 bytes of the last block
 * read (step.cpp), and the last two blocks below reach stay to the end. */
enum { blockshift = 18, blocksize = 1 << blockshift, windowsize = 2 * blocksize };
enum { lastblocks = (((reach - 1) >> blockshift) + 1 - windowsize / blocksize) << blockshift };
static_assert(int(blocksize) == int(ORVANE_BLOCK), "the caller's blocks are the window's");
static_assert(windowsize - blocksize >= 65543 && lastblocks + 65540 <= laststart,
              "the window must hold what the planner reads");

/* The index of the lowest bit set in bits, which is not 0, without a loop
 * of unpredictable length: the lowest bit times a de Bruijn sequence has a
 * different top six bits for each index. */
inline unsigned lowestbit(uint64_t bits)
{
	constexpr uint64_t debruijn = 0x03F79D71B4CB0A89;
	static constexpr auto indexes = [] {
		std::array<unsigned char, 64> t{};
		for (unsigned i = 0; i < 64; i++)
			t[(debruijn << i) >> 58] = static_cast<unsigned char>(i);
		return t;
	}();
	return indexes[((bits & (~bits + 1)) * debruijn) >> 58];
}

/* The large arrays are left as they are at first, so that they cost no
 * memory until used: each is written before it is read (valgrind's
 * memcheck checks that, in the tests). */
struct window {
	unsigned char bytes[windowsize];
	uint64_t required[windowsize / 64] = {}; /* a bit for each byte a record must write */
	/* A bit for each word of required, set when the word is not 0 (it may
	 * stay set when the word is cleared), to find the next change fast. */
	uint64_t nonzero[windowsize / 64 / 64] = {};
	unsigned char originalblock[blocksize];
	unsigned char pastreach[blocksize]; /* the modified file where no record reaches */

	uint64_t blockat = 0;      /* where the next blocks start */
	uint32_t modifiedsize = 0; /* the bytes read below reach */
	uint32_t end = 0;          /* one past the last byte a record must write */
	uint32_t lowend = 0;       /* the same below 0xFFFFFF */

	unsigned char byteat(uint32_t q) const { return bytes[q & (windowsize - 1)]; }
	uint64_t requiredword(uint32_t w) const { return required[w & (windowsize / 64 - 1)]; }
	bool isrequired(uint32_t q) const { return requiredword(q >> 6) >> (q & 63) & 1; }

	/* 64 bits of required from position from on, the first lowest. */
	uint64_t requiredbits(uint32_t from) const
	{
		uint32_t shift = from & 63;
		uint64_t low = requiredword(from >> 6) >> shift;
		return shift == 0 ? low : low | requiredword((from >> 6) + 1) << (64 - shift);
	}
	uint64_t samebits(uint32_t from, uint32_t limit) const;
	uint32_t firstunlike(uint32_t from, uint32_t limit, unsigned char value) const;
	uint32_t lastunlike(uint32_t from, uint32_t limit, unsigned char value) const;

	unsigned char *modifiedblock();
	void take(size_t o, size_t n, refusal &why);
	uint32_t findrequired(uint32_t from, uint32_t horizon) const;
	void copybytes(uint32_t from, size_t n, std::vector<unsigned char> &to) const;
	void requireunlike(uint32_t split);

      private:
	void markrequired(uint32_t word, uint64_t bits);
	void require(uint64_t q, unsigned bytes, refusal &why);
	void findlowend(uint64_t q);
	void compareblock(uint64_t q, const unsigned char *m, size_t o, size_t n, refusal &why);
	uint32_t nextword(uint32_t w, uint32_t last) const;
};

#endif

/* BLAKE3-256, the default mode. The input is cut into chunks of 1024 bytes,
 * each compressed in blocks of 64 with the chunk's index as the counter, the
 * first flagged CHUNK_START and the last CHUNK_END (a short last block is
 * padded with zeros and counted as its length). Chunks' chaining values are
 * joined two by two by PARENT nodes into a tree in which every left subtree
 * is whole (a power of two chunks), and the root is compressed with ROOT:
 * its first 32 bytes are the digest. A block, and so a chunk, is compressed
 * only once more input follows it, so that final still holds the last block
 * to flag; every subtree finished before it is joined as soon as it is
 * whole, which leaves a stack of one chaining value per bit of the count of
 * chunks. Words are read and written byte by byte, little-endian. */
#include "../orvane.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace {

constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr uint32_t chunkstart = 1, chunkend = 2, parentnode = 4, rootnode = 8;
enum : size_t { blocksize = 64, chunksize = 1024, blocksperchunk = chunksize / blocksize };

/* Each round takes the message words in the order of the one before it,
 * moved by this permutation. */
struct schedule {
	unsigned char word[7][16];
};

constexpr schedule makeschedule()
{
	constexpr unsigned char permutation[16] = {2, 6,  3,  10, 7, 0,  4,  13,
	                                           1, 11, 12, 5,  9, 14, 15, 8};
	schedule s{};
	for (int i = 0; i < 16; i++)
		s.word[0][i] = (unsigned char)i;
	for (int r = 1; r < 7; r++)
		for (int i = 0; i < 16; i++)
			s.word[r][i] = s.word[r - 1][permutation[i]];
	return s;
}

constexpr schedule order = makeschedule();

/* The chunks of an input below 2^64 bytes number below 2^54, and the stack
 * holds one chaining value per bit of their count. */
constexpr int maxdepth = 54;

struct state {
	uint32_t cv[8];                 /* the current chunk's, so far */
	uint32_t stack[maxdepth][8];    /* the whole subtrees' */
	uint64_t chunks;                /* chunks finished */
	unsigned char block[blocksize]; /* the block held */
	unsigned blocklen;              /* its bytes */
	unsigned blocks;                /* the current chunk's blocks compressed */
	unsigned depth;                 /* the stack's entries */
};

static_assert(sizeof(state) <= sizeof(orvane_blake3), "the state fits in orvane_blake3");
static_assert(alignof(state) <= alignof(orvane_blake3), "orvane_blake3 is aligned for it");
static_assert(std::is_trivially_copyable<state>::value, "the caller may copy a state");

inline uint32_t le32(const unsigned char *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t rotr(uint32_t x, int n)
{
	return x >> n | x << (32 - n);
}

inline void g(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t x, uint32_t y)
{
	a += b + x;
	d = rotr(d ^ a, 16);
	c += d;
	b = rotr(b ^ c, 12);
	a += b + y;
	d = rotr(d ^ a, 8);
	c += d;
	b = rotr(b ^ c, 7);
}

template <int r> inline void mix(uint32_t *v, const uint32_t *m)
{
	constexpr const unsigned char *s = order.word[r];
	g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
	g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
	g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
	g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
	g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
	g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
	g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
	g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

/* The compression function, only the first half of its output: the
 * chaining value, or the digest's words at the root. cv may be out. */
inline void compress(uint32_t *out, const uint32_t *cv, const uint32_t *m, uint64_t counter,
                     uint32_t len, uint32_t flags)
{
	uint32_t v[16] = {cv[0],
	                  cv[1],
	                  cv[2],
	                  cv[3],
	                  cv[4],
	                  cv[5],
	                  cv[6],
	                  cv[7],
	                  iv[0],
	                  iv[1],
	                  iv[2],
	                  iv[3],
	                  uint32_t(counter),
	                  uint32_t(counter >> 32),
	                  len,
	                  flags};
	mix<0>(v, m);
	mix<1>(v, m);
	mix<2>(v, m);
	mix<3>(v, m);
	mix<4>(v, m);
	mix<5>(v, m);
	mix<6>(v, m);
	for (int i = 0; i < 8; i++)
		out[i] = v[i] ^ v[i + 8];
}

inline void words(uint32_t *m, const unsigned char *p)
{
	for (int i = 0; i < 16; i++)
		m[i] = le32(p + 4 * i);
}

inline void parent(uint32_t *out, const uint32_t *left, const uint32_t *right, uint32_t flags)
{
	uint32_t m[16];
	for (int i = 0; i < 8; i++) {
		m[i] = left[i];
		m[i + 8] = right[i];
	}
	compress(out, iv, m, 0, blocksize, parentnode | flags);
}

/* A finished chunk's chaining value onto the stack, joined with every
 * subtree it makes whole. */
void push(state &s, const uint32_t *cv)
{
	uint32_t c[8];
	std::memcpy(c, cv, sizeof c);
	s.chunks++;
	for (uint64_t t = s.chunks; (t & 1) == 0; t >>= 1)
		parent(c, s.stack[--s.depth], c, 0);
	std::memcpy(s.stack[s.depth++], c, sizeof c);
}

/* A whole block that is not the input's last. */
void take(state &s, const unsigned char *p)
{
	uint32_t m[16];
	words(m, p);
	uint32_t flags = s.blocks == 0 ? chunkstart : 0;
	if (s.blocks == blocksperchunk - 1) {
		compress(s.cv, s.cv, m, s.chunks, blocksize, flags | chunkend);
		push(s, s.cv);
		std::memcpy(s.cv, iv, sizeof iv);
		s.blocks = 0;
	} else {
		compress(s.cv, s.cv, m, s.chunks, blocksize, flags);
		s.blocks++;
	}
}

/* A whole chunk that is not the input's last, straight from the input. */
void chunk(state &s, const unsigned char *p)
{
	uint32_t cv[8], m[16];
	std::memcpy(cv, iv, sizeof iv);
	words(m, p);
	compress(cv, cv, m, s.chunks, blocksize, chunkstart);
	for (size_t b = 1; b < blocksperchunk - 1; b++) {
		words(m, p + b * blocksize);
		compress(cv, cv, m, s.chunks, blocksize, 0);
	}
	words(m, p + chunksize - blocksize);
	compress(cv, cv, m, s.chunks, blocksize, chunkend);
	push(s, cv);
}

state &stateof(orvane_blake3 *h)
{
	return *std::launder(reinterpret_cast<state *>(h->opaque));
}

const state &stateof(const orvane_blake3 *h)
{
	return *std::launder(reinterpret_cast<const state *>(h->opaque));
}

} // namespace

void orvane_blake3_init(orvane_blake3 *h)
{
	state *s = new (h->opaque) state();
	std::memcpy(s->cv, iv, sizeof iv);
}

void orvane_blake3_update(orvane_blake3 *h, const unsigned char *buf, size_t n)
{
	state &s = stateof(h);
	while (n > 0) {
		if (s.blocklen == blocksize) {
			take(s, s.block);
			s.blocklen = 0;
		} else if (s.blocklen == 0 && s.blocks == 0 && n > chunksize) {
			chunk(s, buf);
			buf += chunksize;
			n -= chunksize;
		} else if (s.blocklen == 0 && n > blocksize) {
			take(s, buf);
			buf += blocksize;
			n -= blocksize;
		} else {
			size_t k = blocksize - s.blocklen < n ? blocksize - s.blocklen : n;
			std::memcpy(s.block + s.blocklen, buf, k);
			s.blocklen += unsigned(k);
			buf += k;
			n -= k;
		}
	}
}

void orvane_blake3_final(const orvane_blake3 *h, unsigned char digest[32])
{
	const state &s = stateof(h);
	unsigned char last[blocksize] = {};
	std::memcpy(last, s.block, s.blocklen);
	uint32_t m[16], out[8];
	words(m, last);
	uint32_t flags = (s.blocks == 0 ? chunkstart : 0) | chunkend;
	if (s.depth == 0) {
		compress(out, s.cv, m, s.chunks, s.blocklen, flags | rootnode);
	} else {
		compress(out, s.cv, m, s.chunks, s.blocklen, flags);
		for (unsigned i = s.depth; i-- > 1;)
			parent(out, s.stack[i], out, 0);
		parent(out, s.stack[0], out, rootnode);
	}
	for (int i = 0; i < 8; i++)
		for (int k = 0; k < 4; k++)
			digest[4 * i + k] = (unsigned char)(out[i] >> (8 * k));
}

/* CRC32 by carry-less multiply where the processor has it (x86-64's
 * PCLMULQDQ, arm64's PMULL), found at run time, else the portable code
 * (crc32.h): s390x, WebAssembly, and processors without it.
 *
 * Written here rather than taken from libdeflate (MIT, which would allow
 * it): its code would have to be built from source for every target the
 * library reaches (mingw, the static cross builds, WebAssembly), where
 * Debian has no package of it, and its symbols hidden, for some hundred
 * and fifty lines; and Debian's libdeflate 1.14 has no AVX-512 path, so on
 * a processor with one it runs at half this code's speed (bench/README.md).
 *
 * The method is folding, as Intel's white paper "Fast CRC Computation for
 * Generic Polynomials Using PCLMULQDQ" sets it out. The message is taken
 * 16 bytes at a time as polynomials of degree 127 (byte 0's bit 0 highest,
 * the CRC's reflected order). A block B that has D more bits of message
 * behind it counts as B * x^D, which is congruent modulo the CRC's
 * polynomial P to L * (x^(D+64) mod P) + H * (x^D mod P), L and H its two
 * halves: two products of 64 by 32 bits, exclusive-ored into the block D
 * bits on, whose CRC is then the whole message's. Four blocks side by side
 * move 64 bytes at a time (D = 512), then fold into one (D = 128), and the
 * last block's 16 bytes go through the portable code with the rest. The
 * register's starting value is exclusive-ored into the first four bytes.
 * Where x86-64 has AVX-512's wide form, each register holds four blocks. */
#include "crc32.h"
#include "../orvane.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_CRC32_FOLD 1
#elif defined(__aarch64__) && defined(__linux__) && defined(__GNUC__) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#include <sys/auxv.h>
#define ORVANE_CRC32_FOLD 1
#endif

#ifdef ORVANE_CRC32_FOLD
namespace {

constexpr int ways = 4;

/* x^n mod P, reflected, as the multiplier of a 64-bit half: a reflected
 * 64 by 64 product comes out one place short, and a 32-bit constant sits
 * at the half's top, so n is the fold's distance plus or minus 32. */
constexpr uint64_t xpow(int n)
{
	uint32_t r = 0x80000000u;
	for (int i = 0; i < n; i++)
		r = r & 1 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
	return uint64_t(r) << 1;
}

constexpr uint64_t farlow = xpow(128 * ways + 32), farhigh = xpow(128 * ways - 32);
constexpr uint64_t nearlow = xpow(128 + 32), nearhigh = xpow(128 - 32);

#if defined(__x86_64__)

/* Asked of the compiler's runtime (libgcc's or compiler-rt's record of
 * cpuid, which it fills once at start-up and never writes again), so the
 * library keeps no state of its own; cpuid itself is no choice for each
 * call: in a virtual machine it traps to the hypervisor, 3.2 us a call
 * here, as long as the CRC32 of 200 KiB. Where that record is not yet
 * filled (a caller's static constructor), it says no and the portable code
 * runs. */
inline bool hasfold()
{
	return __builtin_cpu_supports("pclmul");
}

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
	return _mm_xor_si128(
	        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
	        next);
}

__attribute__((target("pclmul"))) inline __m128i load(const unsigned char *p)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

/* The register after blocks (at least ways) of 16 bytes. */
__attribute__((target("pclmul"))) uint32_t foldblocks(uint32_t c, const unsigned char *p,
                                                      size_t blocks)
{
	const __m128i far = _mm_set_epi64x(int64_t(farhigh), int64_t(farlow));
	const __m128i near = _mm_set_epi64x(int64_t(nearhigh), int64_t(nearlow));
	__m128i x[ways];
	for (int i = 0; i < ways; i++)
		x[i] = load(p + 16 * i);
	x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(int(c)));
	p += 16 * ways;
	blocks -= ways;
	for (; blocks >= ways; blocks -= ways, p += 16 * ways)
		for (int i = 0; i < ways; i++)
			x[i] = fold(x[i], far, load(p + 16 * i));
	for (int i = 1; i < ways; i++)
		x[i] = fold(x[i - 1], near, x[i]);
	__m128i last = x[ways - 1];
	for (; blocks > 0; blocks--, p += 16)
		last = fold(last, near, load(p));
	unsigned char out[16];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), last);
	return braided::crc(0, out, 16);
}

#ifndef _WIN32
/* With AVX-512's wide carry-less multiply (VPCLMULQDQ), four blocks to a
 * register and four registers side by side: 256 bytes a step, from 1 KiB
 * on. Not on Windows, where GCC does not align the stack for the 64-byte
 * registers it spills. */
#define ORVANE_CRC32_WIDE 1
constexpr size_t widefrom = 1024;
constexpr uint64_t widelow = xpow(2048 + 32), widehigh = xpow(2048 - 32);

inline bool haswide()
{
	return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
	       __builtin_cpu_supports("pclmul");
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i widefold(__m512i x, __m512i k,
                                                                      const unsigned char *next)
{
	return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
	                                 _mm512_clmulepi64_epi128(x, k, 0x11),
	                                 _mm512_loadu_si512(next), 0x96);
}

/* The register after blocks (at least 16) of 16 bytes. */
__attribute__((target("avx512f,vpclmulqdq,pclmul"))) uint32_t
widefoldblocks(uint32_t c, const unsigned char *p, size_t blocks)
{
	const __m512i far = _mm512_set_epi64(int64_t(widehigh), int64_t(widelow), int64_t(widehigh),
	                                     int64_t(widelow), int64_t(widehigh), int64_t(widelow),
	                                     int64_t(widehigh), int64_t(widelow));
	const __m128i near = _mm_set_epi64x(int64_t(nearhigh), int64_t(nearlow));
	__m512i x[4];
	for (int i = 0; i < 4; i++)
		x[i] = _mm512_loadu_si512(p + 64 * i);
	x[0] = _mm512_xor_si512(
	        x[0], _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(int(c)), 0));
	p += 256;
	blocks -= 16;
	for (; blocks >= 16; blocks -= 16, p += 256)
		for (int i = 0; i < 4; i++)
			x[i] = widefold(x[i], far, p + 64 * i);
	/* The sixteen blocks they hold, in order, into one. */
	unsigned char held[256];
	for (int i = 0; i < 4; i++)
		_mm512_storeu_si512(held + 64 * i, x[i]);
	__m128i last = load(held);
	for (int i = 1; i < 16; i++)
		last = fold(last, near, load(held + 16 * i));
	for (; blocks > 0; blocks--, p += 16)
		last = fold(last, near, load(p));
	unsigned char out[16];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), last);
	return braided::crc(0, out, 16);
}
#endif

#else

/* The kernel's word, kept by the C library (getauxval reads what it was
 * handed at start-up). */
inline bool hasfold()
{
	return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
}

__attribute__((target("+crypto"))) inline uint64x2_t fold(uint64x2_t x, uint64x2_t k,
                                                          uint64x2_t next)
{
	poly128_t low = vmull_p64(poly64_t(vgetq_lane_u64(x, 0)), poly64_t(vgetq_lane_u64(k, 0)));
	poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(x), vreinterpretq_p64_u64(k));
	return veorq_u64(veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high)),
	                 next);
}

__attribute__((target("+crypto"))) inline uint64x2_t load(const unsigned char *p)
{
	return vreinterpretq_u64_u8(vld1q_u8(p));
}

__attribute__((target("+crypto"))) uint32_t foldblocks(uint32_t c, const unsigned char *p,
                                                       size_t blocks)
{
	const uint64x2_t far = vcombine_u64(vcreate_u64(farlow), vcreate_u64(farhigh));
	const uint64x2_t near = vcombine_u64(vcreate_u64(nearlow), vcreate_u64(nearhigh));
	uint64x2_t x[ways];
	for (int i = 0; i < ways; i++)
		x[i] = load(p + 16 * i);
	x[0] = veorq_u64(x[0], vcombine_u64(vcreate_u64(c), vcreate_u64(0)));
	p += 16 * ways;
	blocks -= ways;
	for (; blocks >= ways; blocks -= ways, p += 16 * ways)
		for (int i = 0; i < ways; i++)
			x[i] = fold(x[i], far, load(p + 16 * i));
	for (int i = 1; i < ways; i++)
		x[i] = fold(x[i - 1], near, x[i]);
	uint64x2_t last = x[ways - 1];
	for (; blocks > 0; blocks--, p += 16)
		last = fold(last, near, load(p));
	unsigned char out[16];
	vst1q_u8(out, vreinterpretq_u8_u64(last));
	return braided::crc(0, out, 16);
}

#endif

} // namespace
#endif

uint32_t orvane_crc32(uint32_t crc, const unsigned char *buf, size_t n)
{
	if (buf == nullptr)
		return crc;
	uint32_t c = ~crc;
#ifdef ORVANE_CRC32_FOLD
#ifdef ORVANE_CRC32_WIDE
	if (n >= widefrom && haswide()) {
		c = widefoldblocks(c, buf, n / 16);
		buf += n & ~size_t(15);
		n &= 15;
	}
#endif
	if (n >= 16 * ways && hasfold()) {
		c = foldblocks(c, buf, n / 16);
		buf += n & ~size_t(15);
		n &= 15;
	}
#endif
	return ~braided::crc(c, buf, n);
}

/* liblzma's config.h, in place of the one its configure would write, for
 * every build that compiles liblzma itself (cmake/xz.cmake: mingw-w64,
 * s390x, aarch64; web/build: wasm32-wasi): the .xz stream decoder with LZMA1
 * and LZMA2 and the CRC32, CRC64 and SHA-256 checks, without threads, NLS,
 * or other filters. ORVANE_XZ_ENCODER adds the LZMA1 and LZMA2 encoders,
 * which the tests make their streams with. What differs between targets is
 * taken from the compiler (GCC and clang). */
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE___BUILTIN_BSWAPXX 1
#define HAVE___BUILTIN_ASSUME_ALIGNED 1
#define HAVE_VISIBILITY 0

#define HAVE_DECODERS 1
#define HAVE_DECODER_LZMA1 1
#define HAVE_DECODER_LZMA2 1
#ifdef ORVANE_XZ_ENCODER
#define HAVE_ENCODERS 1
#define HAVE_ENCODER_LZMA1 1
#define HAVE_ENCODER_LZMA2 1
/* Its match finders, as configure's default has them. */
#define HAVE_MF_HC3 1
#define HAVE_MF_HC4 1
#define HAVE_MF_BT2 1
#define HAVE_MF_BT3 1
#define HAVE_MF_BT4 1
#endif

#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_CHECK_SHA256 1

#define SIZEOF_SIZE_T __SIZEOF_SIZE_T__
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define WORDS_BIGENDIAN 1
#endif
#define ASSUME_RAM 128

#define PACKAGE_NAME "XZ Utils"
#define PACKAGE_URL ""

/* As its configure does unless --enable-debug: no asserts. */
#define NDEBUG 1

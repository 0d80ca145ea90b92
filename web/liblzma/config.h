/* liblzma's config.h for wasm32-wasi, in place of the one its configure would
 * write: the .xz stream decoder with LZMA1 and LZMA2 and the CRC32, CRC64
 * and SHA-256 checks, without threads, NLS, encoders or other filters. */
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

#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_CHECK_SHA256 1

#define SIZEOF_SIZE_T 4
#define ASSUME_RAM 128

#define PACKAGE_NAME "XZ Utils"
#define PACKAGE_URL ""

/* As its configure does unless --enable-debug: no asserts. */
#define NDEBUG 1

/* Stands in for the config.h that libmd's configure writes: only the byte
 * order matters to md5.c, sha1.c and sha2.c. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define WORDS_BIGENDIAN 1
#endif

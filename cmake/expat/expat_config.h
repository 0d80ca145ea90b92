/* Stands in for the expat_config.h that expat's own build writes, for the
 * three targets built from its source: Linux (glibc) and Windows. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define BYTEORDER 4321
#define WORDS_BIGENDIAN 1
#else
#define BYTEORDER 1234
#endif
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_INTTYPES_H 1
#define STDC_HEADERS 1
#ifndef _WIN32
#define HAVE_GETRANDOM 1
#define HAVE_UNISTD_H 1
#define XML_DEV_URANDOM 1
#endif
#define PACKAGE "expat"
#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_NS 1
#endif

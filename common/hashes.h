/* A file's identity: its size, CRC32, MD5, SHA-1 and SHA-256, each block
 * fed to all four as it is read; and, where a copier's or an iNES header
 * begins it, the same for the file without that header. Checked against a
 * hash given (--expect) and named from a DAT (common/dat.h). */
#ifndef ORVANE_HASHES_H
#define ORVANE_HASHES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <md5.h>
#include <sha1.h>
#include <sha2.h>

/* The four digests of a run of bytes, as they come. */
struct hasher {
	uint64_t size;
	uint32_t crc;
	MD5_CTX md5;
	SHA1_CTX sha1;
	SHA2_CTX sha256;
};

/* Lowercase hex, as md5sum and the DATs print them. */
struct digests {
	uint64_t size;
	std::string crc32, md5, sha1, sha256;
};

void hashstart(hasher &h);
void hashfeed(hasher &h, const unsigned char *bytes, size_t n);
digests hashend(hasher &h);

/* The file whole, and without its header where it has one. */
enum headerkind { noheader, copierheader, ineshader };
struct identity {
	headerkind header;
	uint64_t headersize; /* 512 or 16 */
	digests whole, bare;
};

/* Fed in order; a size not known (a pipe) is told at the end. */
struct identifier {
	hasher whole, bare;
	uint64_t at, skip; /* skip: the header's size, 0 while none is known */
	bool sizeknown, ines;
	uint64_t size;
};
/* size: the file's, when sizeknown. The first block fed holds the whole file
 * or at least its first 4 bytes, which tell an iNES header. */
void identifystart(identifier &id, bool sizeknown, uint64_t size);
void identifyfeed(identifier &id, const unsigned char *bytes, size_t n);
identity identifyend(identifier &id);
/* A file read from a stream, in blocks; fails with its name on a read error. */
identity identifyfile(const char *name);
identity identifystream(FILE *f, const char *name);
identity identifymemory(const unsigned char *bytes, size_t n);

/* The lines that show an identity: "size: 16 bytes", "crc32: ...", then, with
 * a header, "header: ..." and "headerless crc32: ..."; each line begins with
 * prefix. */
std::string identitylines(const identity &id, const char *prefix);
const char *headername(const identity &id); /* "512-byte copier header" */

/* --expect: HASH's kind from its length (8, 32, 40 or 64 hex digits), or
 * null when it is no hash. */
const char *expectedkind(const std::string &hash);
/* Whether the file's digest of HASH's kind is HASH (any case); bare, when
 * only the file without its header matches. */
bool matches(const identity &id, const std::string &hash, bool *bare);
/* The digest of that kind, lowercase. */
const std::string &digestof(const digests &d, const std::string &hash);
/* --expect=HASH: fails with status 1 unless the file named name, or the file
 * without its header (then *bare), has that hash. */
void expect(const identity &id, const char *name, const std::string &hash, bool *bare);
/* Fails with status 2 unless HASH is one (a usage error, before any file is
 * read). */
void checkexpected(const char *hash);

#endif

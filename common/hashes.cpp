/*
 * Computes a file's size and four digests in one pass, and alongside them those of the file
 * without a header it may have, then prints them or compares them with a hash given. An identifier
 * goes through identifystart, identifyfeed for each block in file order, and identifyend once;
 * identifystream and identifymemory do so for a stream and a buffer. Whether the bare digests
 * count is settled in identifyend, and the code that uses them looks at header first.
 */
#include <cctype>
#include <cstring>
#include <system_error>
#include <thread>

#include "common.h"
#include "archive.h"
#include "hashes.h"
#include "orvane.h"
#include "system.h"

void hashstart(hasher &h)
{
	h.size = 0;
	h.crc = 0;
	MD5Init(&h.md5);
	SHA1Init(&h.sha1);
	SHA256Init(&h.sha256);
}

static void sha256(SHA2_CTX *c, const unsigned char *bytes, size_t n)
{
	SHA256Update(c, bytes, n);
}

/* SHA-256 is the slowest of the four by far: on a large block it runs on a
 * thread of its own beside the other three, on the same bytes. Where no
 * thread can be had, it runs after them. */
void hashfeed(hasher &h, const unsigned char *bytes, size_t n)
{
	if (n == 0)
		return;
	h.size += n;
	std::thread beside;
	if (n >= (1 << 16)) {
		try {
			// The thread touches only h.sha256 and reads bytes, so it shares nothing that the
			// other three write.
			beside = std::thread(sha256, &h.sha256, bytes, n);
		} catch (const std::system_error &) {
		}
	}
	h.crc = orvane_crc32(h.crc, bytes, n);
	MD5Update(&h.md5, bytes, n);
	SHA1Update(&h.sha1, bytes, n);
	// Not joinable means that the block was small or no thread could be started. The join has to
	// come before the return: the caller refills the block, and destroying a thread not yet joined
	// would end the program.
	if (beside.joinable())
		beside.join();
	else
		sha256(&h.sha256, bytes, n);
}

static std::string hex(const unsigned char *bytes, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += digits[bytes[i] >> 4], s += digits[bytes[i] & 15];
	return s;
}

// The final calls use the states up; the hasher needs hashstart before it is fed again.
digests hashend(hasher &h)
{
	unsigned char md5[MD5_DIGEST_LENGTH], sha1[SHA1_DIGEST_LENGTH],
	        sha256[SHA256_DIGEST_LENGTH];
	MD5Final(md5, &h.md5);
	SHA1Final(sha1, &h.sha1);
	SHA256Final(sha256, &h.sha256);
	// Highest byte first, so that 0x0000ABCD is written "0000abcd", its zeros kept.
	unsigned char crc[4] = {
	        static_cast<unsigned char>(h.crc >> 24), static_cast<unsigned char>(h.crc >> 16),
	        static_cast<unsigned char>(h.crc >> 8), static_cast<unsigned char>(h.crc)};
	return {h.size, hex(crc, 4), hex(md5, sizeof md5), hex(sha1, sizeof sha1),
	        hex(sha256, sizeof sha256)};
}

void identifystart(identifier &id, bool sizeknown, uint64_t size)
{
	hashstart(id.whole);
	hashstart(id.bare);
	id.at = 0;
	id.skip = 0;
	id.sizeknown = sizeknown;
	id.ines = false;
	id.size = size;
}

/* A copier's header makes a file 512 bytes more than a multiple of 1024; an
 * iNES header (16 bytes) begins with "NES" and 0x1A. Where the size is not
 * known before the end, the file without 512 bytes is hashed too, and kept
 * if the size then says so. */
void identifyfeed(identifier &id, const unsigned char *bytes, size_t n)
{
	// Decided once, on the first block that is not empty. With fewer than 4 bytes in that block
	// the file is not taken for an iNES image.
	if (id.at == 0 && n > 0) {
		id.ines = n >= 4 && std::memcmp(bytes, "NES\x1a", 4) == 0;
		if (id.ines)
			id.skip = 16;
		else if (!id.sizeknown || id.size % 1024 == 512)
			id.skip = 512;
	}
	hashfeed(id.whole, bytes, n);
	// With a skip of 512 and blocks of 300 bytes, the first adds nothing to bare, the second is
	// fed from its byte 212 on, and later ones whole.
	if (id.skip > 0 && id.at + n > id.skip) {
		size_t from = id.at >= id.skip ? 0 : size_t(id.skip - id.at);
		hashfeed(id.bare, bytes + from, n - from);
	}
	id.at += n;
}

identity identifyend(identifier &id)
{
	identity r;
	r.whole = hashend(id.whole);
	r.bare = hashend(id.bare);
	r.header = noheader;
	r.headersize = 0;
	// Goes by the bytes actually fed, not the size told at the start. A file of 1,049,088 bytes
	// leaves 512 over 1024 and keeps its bare digests; where header stays noheader, bare is not to
	// be used.
	if (id.ines && r.whole.size >= 16)
		r.header = ineshader, r.headersize = 16;
	else if (!id.ines && id.skip == 512 && r.whole.size % 1024 == 512)
		r.header = copierheader, r.headersize = 512;
	return r;
}

identity identifyfile(const char *name)
{
	FILE *f = openoperand(name);
	identity r = identifystream(f, name);
	fclose(f);
	return r;
}

identity identifystream(FILE *f, const char *name)
{
	identifier id;
	uint64_t size = 0;
	bool known = seeksize(f, &size);
	identifystart(id, known, size);
	// Static, as a megabyte is much for a stack; two streams cannot be identified at the same
	// time.
	static unsigned char block[1 << 20];
	for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
		identifyfeed(id, block, n);
	if (ferror(f))
		errnofailed(name);
	return identifyend(id);
}

identity identifymemory(const unsigned char *bytes, size_t n)
{
	identifier id;
	identifystart(id, true, n);
	identifyfeed(id, bytes, n);
	return identifyend(id);
}

const char *headername(const identity &id)
{
	return id.header == ineshader ? "16-byte iNES header" : "512-byte copier header";
}

std::string identitylines(const identity &id, const char *prefix)
{
	std::string p = prefix, out;
	for (int k = 0; k < (id.header == noheader ? 1 : 2); k++) {
		const digests &d = k == 0 ? id.whole : id.bare;
		std::string q = p + (k == 0 ? "" : "headerless ");
		if (k == 1)
			out += p + "header: " + headername(id) + "\n";
		out += q + "size: " + std::to_string(d.size) + " byte" + plural(d.size) + "\n";
		out += q + "crc32: " + d.crc32 + "\n";
		out += q + "md5: " + d.md5 + "\n";
		out += q + "sha1: " + d.sha1 + "\n";
		out += q + "sha256: " + d.sha256 + "\n";
	}
	return out;
}

// The kind follows from the length alone. An empty string passes the loop but has no kind, so it
// gives null as well.
const char *expectedkind(const std::string &hash)
{
	for (char c : hash)
		if (!std::isxdigit(static_cast<unsigned char>(c)))
			return nullptr;
	switch (hash.size()) {
	case 8:
		return "CRC32";
	case 32:
		return "MD5";
	case 40:
		return "SHA-1";
	case 64:
		return "SHA-256";
	}
	return nullptr;
}

// The reference points into d, which must outlive it. A length that is no hash's falls to sha256,
// where same then finds the lengths unequal.
const std::string &digestof(const digests &d, const std::string &hash)
{
	switch (hash.size()) {
	case 8:
		return d.crc32;
	case 32:
		return d.md5;
	case 40:
		return d.sha1;
	}
	return d.sha256;
}

static bool same(const std::string &digest, const std::string &hash)
{
	if (digest.size() != hash.size())
		return false;
	// Only hash is lowered, as hex writes digests in lowercase already.
	for (size_t i = 0; i < hash.size(); i++)
		if (digest[i] != std::tolower(static_cast<unsigned char>(hash[i])))
			return false;
	return true;
}

// The whole file is tried first, so *bare is true only when nothing but the file without its
// header matches.
bool matches(const identity &id, const std::string &hash, bool *bare)
{
	*bare = false;
	if (same(digestof(id.whole, hash), hash))
		return true;
	*bare = id.header != noheader && same(digestof(id.bare, hash), hash);
	return *bare;
}

static std::string lower(const std::string &s)
{
	std::string out;
	for (char c : s)
		out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return out;
}

// To be called before expect, which prints what expectedkind returns and so needs it not to be
// null.
void checkexpected(const char *hash)
{
	if (expectedkind(hash) == nullptr)
		fail(statuserror,
		     "--expect=%s: not a CRC32, MD5, SHA-1 or SHA-256 (8, 32, 40 or 64 hex digits)",
		     hash);
}

void expect(const identity &id, const char *name, const std::string &hash, bool *bare)
{
	if (matches(id, hash, bare))
		return;
	std::string without;
	if (id.header != noheader)
		without = std::string("; without its ") + headername(id) + ", " +
		          digestof(id.bare, hash);
	fail(statusrefused, "%s: its %s is %s, not the %s expected%s", name, expectedkind(hash),
	     digestof(id.whole, hash).c_str(), lower(hash).c_str(), without.c_str());
}

/* A DAT: the Logiqx XML that dump groups (No-Intro, Redump) publish, a
 * game to an entry with one rom or more, each with its size and hashes.
 * Read whole, through expat, and searched for a file's identity. */
#ifndef ORVANE_DAT_H
#define ORVANE_DAT_H

#include <string>
#include <vector>

#include "hashes.h"

struct datrom {
	std::string game, name; /* the game's name, the rom's */
	uint64_t size;
	bool sized;
	std::string crc32, md5, sha1, sha256; /* lowercase; empty when not given */
};

/* Fails with the file's name, and the line where it is malformed. */
std::vector<datrom> readdat(const char *name);

/* The lines that name a file's dump: "dump: Game (USA)", with
 * " (rom: ...)" where the rom's name is not the game's, one line an entry;
 * "headerless dump: ..." for the file without its header; or "dump: in no
 * entry of DAT". Each begins with prefix. */
std::string dumplines(const std::vector<datrom> &dat, const char *datname, const identity &id,
                      const char *prefix);

#endif

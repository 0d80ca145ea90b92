/* Archives (.zip, .7z, .gz, .rar) as the commands' inputs: the one member
 * that fits is unpacked to a temporary file that the system removes however
 * the run ends, and read from there as if it were the file named. A member's name is never used as a path. Through
 * libarchive, where the build has it (ORVANE_ARCHIVE); a build without it
 * says so of any archive it is given. */
#ifndef ORVANE_ARCHIVE_H
#define ORVANE_ARCHIVE_H

#include <cstdio>
#include <string>

enum memberkind { patchmember, filemember };

/* The operand as the program goes on to read it: itself when it is no
 * archive (or cannot be opened, which openoperand then reports), else the
 * member that fits kind, or the one that ARCHIVE:MEMBER names, unpacked.
 * A member is then known by the name returned, "hack.zip:patch.bps", which
 * messages use; a member picked is named on standard error. An archive that
 * cannot be read, or a member past the limit, fails the run. */
const char *takemember(const char *operand, memberkind kind);
/* Opens what takemember returned, at its start: the file, or the member. */
FILE *openoperand(const char *name);
/* The file on disk that name is read from: the archive, for a member. */
const char *ondisk(const char *name);
/* The name an output made from name is given before its extension: for a
 * member, its base name, made safe as a file's name, beside the archive;
 * else name. */
std::string outputbase(const char *name);

#endif

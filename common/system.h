/* Where Windows differs: names in the process's code page, devices that
 * std::filesystem does not report, and a pipe closed under the output; and
 * where Linux does, large pages for large buffers. On other systems each is
 * the plain standard call or nothing. All the programs use these. */
#ifndef ORVANE_SYSTEM_H
#define ORVANE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

/* A standard descriptor that is closed would be given to the first file
 * opened, and messages meant for the terminal would be written into it. Each
 * is opened on the null device instead; without one, the program ends with
 * status before it opens anything. */
void openstdstreams(int status);
/* The first operand (1 on) whose name the process's code page cannot hold,
 * which the C library would have mapped to another; 0 when there is none.
 * That operand is then spelled with "?" for what was lost. Also has the
 * console show messages in that code page. */
int unrepresented(int argc, char *argv[]);
/* A name from the command line as a path, and back, in the same code page as
 * fopen takes it. */
std::filesystem::path pathof(const char *name);
std::string nameof(const std::filesystem::path &path);
/* A device such as NUL or CON, which std::filesystem reports as missing. */
bool isdevice(const std::filesystem::path &path);
/* The last write to standard output failed because its pipe was closed:
 * where a system has no SIGPIPE, the program then ends quietly. */
bool outputpipeclosed();
enum { statuspipeclosed = 128 + 13 }; /* as a shell reports death by SIGPIPE */
/* Moves f to the offset at, past what long holds where it is 32 bits
 * (Windows); false when f cannot seek (a pipe). */
bool seekto(FILE *f, uint64_t at);
/* The size of f, by seeking to its end and back to where it was; false when
 * f cannot seek. */
bool seeksize(FILE *f, uint64_t *size);
/* Asks for the n bytes at p, a buffer for a whole file, to be given in large
 * pages where the system can: it is advice, which changes no byte. */
void largepages(void *p, size_t n);

#endif

/* Orvane: applies an IPS patch to a file in place. */
#ifndef ORVANE_RUNSTATE_H
#define ORVANE_RUNSTATE_H

#include <cstdint>
#include <cstdio>

/* Declares the state that run.cpp, reader.cpp and writer.cpp share: the reader fills the fields of
   one record, the writer puts them into the target, and main repeats this until the patch ends. */
enum { maxchunk = 50000, patchblock = 1 << 18 };
enum { statusok = 0, statusrefused = 1, statusfailed = -1 };

extern FILE *sourcefile;
extern FILE *patchfile;
extern const char *sourcename;
extern const char *patchname;
extern unsigned char header[5];
extern unsigned char addarray[3];
extern unsigned char bytesarray[2];
extern unsigned char rlearray[3];
extern int32_t address;
extern uint32_t numbytes;
extern uint32_t rlebytes;
extern uint8_t rlebyte;
extern unsigned char chunkarray[maxchunk];
extern uint32_t count;
extern int overload;
/* Target offset just past the last write; a record starting there, as address says, needs no seek. */
extern long position;
extern unsigned char patchbuffer[patchblock];

/* run.cpp */
[[noreturn]] void closefiles();
bool samefile();
void sourceerror();
void patcherror();
[[noreturn]] void sourcefailed();

/* reader.cpp */
void isitanips();
void getaddress();
void getnumbytes();
void getrle();
void getchunk();

/* writer.cpp */
void applypatch();
void applyrle();

#endif

/* A file reached through the system's memory map, read only, for
 * orvane-diff's BPS patches: the pages are the system's cache, read as the
 * creator reaches them, and given back as it goes on. Where a file cannot be
 * mapped (a pipe, a device), it is read into memory instead. */
#ifndef ORVANE_MAPFILE_H
#define ORVANE_MAPFILE_H

#include <cstddef>
#include <cstdio>

#include "memfile.h"

struct mappedfile {
	const unsigned char *bytes;
	size_t size;
	void *view;   /* the mapping, or null when held is the file */
	memfile held; /* read into memory */
};

/* f, which is name, mapped or read whole. Fails with status 2 when it
 * cannot be. */
mappedfile mapinput(FILE *f, const char *name);
/* Gives back the pages of m that are in this process's memory: they stay in
 * the system's cache, and come back when read again. */
void dropresident(const mappedfile &m);
void unmapinput(mappedfile &m);

#endif

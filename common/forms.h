/* A file's other forms (a header dropped or added, another N64 byte order),
 * as the companions name them, ask for them and try them when a patch's check
 * fails; and the words of the warning a copier header's size gets. */
#ifndef ORVANE_FORMS_H
#define ORVANE_FORMS_H

#include <cstddef>
#include <string>

#include "formats.h"
#include "orvane.h"

/* "name is 512 bytes more than a multiple of 1024: it may begin with a
 * 512-byte copier header": orvane-show's note and orvane-apply's warning on
 * an IPS patch. */
std::string copiersize(const char *name);

/* The form the options ask for: --drop-header (the iNES header of a file
 * that begins with one, else a copier's), --add-header, --byteswap=ORDER
 * (z64, v64 or n64); at most one of them, else a usage error. head is the
 * file's first bytes. */
orvane_form askedform(bool drop, bool add, const char *byteswap, const unsigned char *head,
                      size_t n);
/* The option that asks for f: "--drop-header", "--byteswap=v64", ... */
std::string formflag(orvane_form f);
/* After a file's name: " without its first 512 bytes", " in the .v64 byte
 * order", ... ("" for none). */
std::string asformed(orvane_form f);
/* What was done to the file: "with its first 512 bytes dropped", ... */
std::string formchange(orvane_form f);
/* An N64 image's extension (.z64, .v64, .n64, in any case) for the byte
 * order f puts it in; any other extension as it is. */
std::string formextension(orvane_form f, const std::string &extension);
/* Takes the file held whole to f, or fails, naming it, with the reason it
 * cannot take that form. */
void convertform(orvane_form f, const char *name, unsigned char *&bytes, size_t &size,
                 size_t &capacity);

/* The form, other than the file as given, that is the file the patch is
 * for: by the file held whole, or by a VCDIFF source read in blocks. */
orvane_form findform(const unsigned char *patch, size_t patchsize, const unsigned char *file,
                     size_t size);
orvane_form findform(const unsigned char *patch, size_t patchsize, sourcefile &s);
/* "\nprogram: name without its first 16 bytes (an iNES header) is the file
 * patchname needs: apply it with --drop-header", or "" for none. */
std::string formoffer(orvane_form f, const char *name, const char *patchname);

/* "note: in the .z64 byte order (big-endian) it would be right; orvane-apply
 * --byteswap=z64 applies it so\n", orvane-show's words; "" for none. */
std::string formnote(orvane_form f);

#endif

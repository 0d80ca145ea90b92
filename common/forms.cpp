/*
 * Ties each form to the option that asks for it, the words that describe it and the conversion
 * itself. askedform turns the options into one form and convertform carries it out on a file held
 * whole. The two findform functions look for the form that would make a patch fit, and formoffer
 * and formnote put such a form into words. The switches name the header forms and leave the byte
 * orders to default, where ordername tells them apart.
 */
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common.h"
#include "forms.h"
#include "memfile.h"

std::string copiersize(const char *name)
{
	return std::string(name) +
	       " is 512 bytes more than a multiple of 1024: it may begin with a 512-byte copier "
	       "header";
}

orvane_form askedform(bool drop, bool add, const char *byteswap, const unsigned char *head,
                      size_t n)
{
	if (int(drop) + int(add) + int(byteswap != nullptr) > 1)
		usage();
	if (add)
		return ORVANE_FORM_ADDCOPIER;
	// The candidates are a set of bits, one at each form's number; the shift brings the iNES one
	// down to bit 0. Without it the copier's form is taken whatever the size, and convertform
	// refuses a file under 512 bytes.
	if (drop)
		return orvane_form_candidates(n, head, n) >> ORVANE_FORM_DROPINES & 1
		               ? ORVANE_FORM_DROPINES
		               : ORVANE_FORM_DROPCOPIER;
	if (byteswap == nullptr)
		return ORVANE_FORM_NONE;
	if (strcmp(byteswap, "z64") == 0)
		return ORVANE_FORM_Z64;
	if (strcmp(byteswap, "v64") == 0)
		return ORVANE_FORM_V64;
	if (strcmp(byteswap, "n64") == 0)
		return ORVANE_FORM_N64;
	fail(statuserror, "--byteswap=%s: not a byte order: z64, v64 or n64", byteswap);
}

static const char *ordername(orvane_form f)
{
	// Whatever is neither z64 nor v64 comes out as n64, so only a byte order may be passed.
	return f == ORVANE_FORM_Z64 ? "z64" : f == ORVANE_FORM_V64 ? "v64" : "n64";
}

std::string formflag(orvane_form f)
{
	switch (f) {
	case ORVANE_FORM_NONE:
		return "";
	case ORVANE_FORM_DROPCOPIER:
	case ORVANE_FORM_DROPINES:
		return "--drop-header";
	case ORVANE_FORM_ADDCOPIER:
		return "--add-header";
	default:
		return std::string("--byteswap=") + ordername(f);
	}
}

std::string asformed(orvane_form f)
{
	switch (f) {
	case ORVANE_FORM_NONE:
		return "";
	case ORVANE_FORM_DROPCOPIER:
		return " without its first 512 bytes";
	case ORVANE_FORM_DROPINES:
		return " without its first 16 bytes";
	case ORVANE_FORM_ADDCOPIER:
		return " with 512 zero bytes before it";
	default:
		return std::string(" in the .") + ordername(f) + " byte order";
	}
}

std::string formchange(orvane_form f)
{
	switch (f) {
	case ORVANE_FORM_NONE:
		return "";
	case ORVANE_FORM_DROPCOPIER:
		return "with its first 512 bytes dropped";
	case ORVANE_FORM_DROPINES:
		return "with its first 16 bytes dropped";
	case ORVANE_FORM_ADDCOPIER:
		return "with 512 zero bytes put before it";
	default:
		return std::string("put in the .") + ordername(f) + " byte order";
	}
}

std::string formextension(orvane_form f, const std::string &extension)
{
	std::string lower = extension;
	for (char &c : lower)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	// The comparison relies on the byte orders being numbered after the other forms. With the v64
	// order, ".Z64" becomes ".v64" and ".bin" stays as it is.
	if (f < ORVANE_FORM_Z64 || (lower != ".z64" && lower != ".v64" && lower != ".n64"))
		return extension;
	return std::string(".") + ordername(f);
}

void convertform(orvane_form f, const char *name, unsigned char *&bytes, size_t &size,
                 size_t &capacity)
{
	if (f == ORVANE_FORM_DROPCOPIER && size < 512)
		fail(statuserror, "%s has %llu byte%s, fewer than the 512 of a header to drop",
		     name, static_cast<unsigned long long>(size), plural(size));
	// Room for the header is made before the conversion, which works within capacity. The pointer
	// and the capacity are taken back from m, as they may have changed; size stays the old one
	// until the conversion gives the new.
	if (f == ORVANE_FORM_ADDCOPIER) {
		memfile m = {bytes, size, capacity};
		if (!holdmore(m, uint64_t(size) + 512))
			fail(statusrefused, "%s: with a header, more than memory can hold", name);
		bytes = m.bytes;
		capacity = m.capacity;
	}
	// Looked up after the step above, so that it reads through the current pointer.
	orvane_form order = orvane_form_order(bytes, size);
	if (f >= ORVANE_FORM_Z64) {
		if (order == ORVANE_FORM_NONE)
			fail(statuserror,
			     "%s does not begin as an N64 image does (80 37 12 40, 37 80 40 12 or "
			     "40 12 37 80): its byte order is not known",
			     name);
		if (order == f)
			fail(statuserror, "%s is in the .%s byte order already", name,
			     ordername(f));
		// A file of 4,098 bytes leaves 2 over and is refused.
		if (size % 4 != 0)
			fail(statuserror, "%s has %llu bytes, not a whole number of 4-byte words",
			     name, static_cast<unsigned long long>(size));
	}
	size_t made;
	if (orvane_form_convert(f, bytes, size, capacity, &made) != ORVANE_OK)
		fail(statuserror, "%s cannot be taken %s", name, orvane_form_text(f));
	size = made;
}

orvane_form findform(const unsigned char *patch, size_t patchsize, const unsigned char *file,
                     size_t size)
{
	orvane_form found;
	// An error in the search counts as no form found, so callers see one answer for both.
	if (orvane_form_find(patch, patchsize, file, size, &found) != ORVANE_OK)
		return ORVANE_FORM_NONE;
	return found;
}

orvane_form findform(const unsigned char *patch, size_t patchsize, sourcefile &s)
{
	static unsigned char block[1 << 16];
	// What is left after s.skip; the offsets below count from there too, since readsource adds the
	// skip itself.
	uint64_t size = s.size - s.skip;
	size_t n = size < 16 ? size_t(size) : 16;
	readsource(&s, 0, block, n);
	orvane_formtrial *t = orvane_form_trial_new(patch, patchsize, size, block, n);
	if (t == nullptr)
		return ORVANE_FORM_NONE;
	// Starts at 0 again, so the 16 bytes read above are fed as part of the first block. The trial
	// says how long to go on. For 100,000 bytes the blocks are 65,536 and 34,464, and at moves by
	// the length just fed.
	for (uint64_t at = 0; orvane_form_trial_wanted(t); at += n) {
		n = size - at < sizeof block ? size_t(size - at) : sizeof block;
		readsource(&s, at, block, n);
		orvane_form_trial_feed(t, block, n);
	}
	orvane_form found = orvane_form_trial_found(t);
	orvane_form_trial_free(t);
	return found;
}

std::string formoffer(orvane_form f, const char *name, const char *patchname)
{
	// The text opens a new line inside a message, so it repeats the program's name, which fail
	// writes only at the very front.
	if (f == ORVANE_FORM_NONE)
		return "";
	return std::string("\n") + program + ": " + name + " " + orvane_form_text(f) +
	       " is the file " + patchname + " needs: apply it with " + formflag(f);
}

std::string formnote(orvane_form f)
{
	if (f == ORVANE_FORM_NONE)
		return "";
	return std::string("note: ") + orvane_form_text(f) + " it would be right; orvane-apply " +
	       formflag(f) + " applies it so\n";
}

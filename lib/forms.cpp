/* A file's other forms: with or without a copier's header, without an iNES
 * header, and the N64 byte orders; and the trial of each against the file a
 * patch is for. It sits beside the formats' table, not in common/, as it
 * asks what a patch wants through the BPS, UPS and VCDIFF calls. */
#include <cstdlib>
#include <cstring>

#include "orvane.h"

namespace {

enum : uint64_t { copier = 512, ines = 16 };
enum { maxtried = 5, scratchsize = 4096 };

const unsigned char inesmagic[4] = {'N', 'E', 'S', 0x1A};

/* Each N64 order as a permutation of a big-endian word's bytes: byte k of
 * a word in that order is byte order[k] of the .z64 word. Each is its own
 * inverse. */
const unsigned char orders[3][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}};

bool isorder(orvane_form f)
{
	return f == ORVANE_FORM_Z64 || f == ORVANE_FORM_V64 || f == ORVANE_FORM_N64;
}

const unsigned char *orderof(orvane_form f)
{
	return orders[f - ORVANE_FORM_Z64];
}

/* How byte k of a word in the order to comes from a word in the order
 * from. */
void mapping(orvane_form from, orvane_form to, unsigned char map[4])
{
	for (int k = 0; k < 4; k++)
		map[k] = orderof(from)[orderof(to)[k]];
}

void swapwords(const unsigned char map[4], const unsigned char *in, unsigned char *out, size_t n)
{
	for (size_t at = 0; at + 4 <= n; at += 4) {
		unsigned char w[4] = {in[at], in[at + 1], in[at + 2], in[at + 3]};
		for (int k = 0; k < 4; k++)
			out[at + k] = w[map[k]];
	}
}

/* What a patch wants the file to be: a size and CRC32 (BPS; UPS either
 * way), or a BLAKE3 (an armored VCDIFF patch). */
struct want {
	uint64_t size;
	uint32_t crc;
};

/* One form being tried: what is still to be skipped, and its hash so far. */
struct tried {
	orvane_form form;
	uint64_t skip;
	uint32_t crc;
	orvane_blake3 blake3;
};

} // namespace

struct orvane_formtrial {
	uint64_t filesize, fed;
	int wants;
	want wanted[2];
	int digest;
	unsigned char sourcedigest[32];
	orvane_form order; /* the file's N64 order, or ORVANE_FORM_NONE */
	unsigned char carry[4];
	size_t carried;
	int count;
	tried forms[maxtried];
	unsigned char scratch[scratchsize];
};

orvane_form orvane_form_order(const unsigned char *head, size_t n)
{
	if (head == nullptr || n < 4)
		return ORVANE_FORM_NONE;
	const unsigned char z64[4] = {0x80, 0x37, 0x12, 0x40};
	for (int f = ORVANE_FORM_Z64; f <= ORVANE_FORM_N64; f++) {
		const unsigned char *order = orderof(orvane_form(f));
		bool same = true;
		for (int k = 0; k < 4; k++)
			same = same && head[k] == z64[order[k]];
		if (same)
			return orvane_form(f);
	}
	return ORVANE_FORM_NONE;
}

unsigned orvane_form_candidates(uint64_t size, const unsigned char *head, size_t n)
{
	unsigned set = 0;
	if (size % 1024 == copier)
		set |= 1u << ORVANE_FORM_DROPCOPIER;
	if (size > 0 && size % 1024 == 0)
		set |= 1u << ORVANE_FORM_ADDCOPIER;
	if (size >= ines && head != nullptr && n >= 4 && std::memcmp(head, inesmagic, 4) == 0)
		set |= 1u << ORVANE_FORM_DROPINES;
	orvane_form order = orvane_form_order(head, n);
	if (order != ORVANE_FORM_NONE && size % 4 == 0)
		set |= ((1u << ORVANE_FORM_Z64) | (1u << ORVANE_FORM_V64) |
		        (1u << ORVANE_FORM_N64)) &
		       ~(1u << order);
	return set;
}

uint64_t orvane_form_size(orvane_form f, uint64_t size)
{
	switch (f) {
	case ORVANE_FORM_DROPCOPIER:
		return size >= copier ? size - copier : 0;
	case ORVANE_FORM_ADDCOPIER:
		return size + copier;
	case ORVANE_FORM_DROPINES:
		return size >= ines ? size - ines : 0;
	default:
		return size;
	}
}

int orvane_form_convert(orvane_form f, unsigned char *buf, size_t size, size_t capacity,
                        size_t *newsize)
{
	if ((buf == nullptr && size > 0) || newsize == nullptr)
		return ORVANE_ERANGE;
	switch (f) {
	case ORVANE_FORM_DROPCOPIER:
	case ORVANE_FORM_DROPINES: {
		size_t drop = f == ORVANE_FORM_DROPINES ? size_t(ines) : size_t(copier);
		if (size < drop || (f == ORVANE_FORM_DROPINES &&
		                    std::memcmp(buf, inesmagic, sizeof inesmagic) != 0))
			return ORVANE_ERANGE;
		std::memmove(buf, buf + drop, size - drop);
		*newsize = size - drop;
		return ORVANE_OK;
	}
	case ORVANE_FORM_ADDCOPIER:
		if (capacity < size || capacity - size < copier)
			return ORVANE_ERANGE;
		std::memmove(buf + copier, buf, size);
		std::memset(buf, 0, copier);
		*newsize = size + copier;
		return ORVANE_OK;
	case ORVANE_FORM_Z64:
	case ORVANE_FORM_V64:
	case ORVANE_FORM_N64: {
		orvane_form order = orvane_form_order(buf, size);
		if (order == ORVANE_FORM_NONE || order == f || size % 4 != 0)
			return ORVANE_ERANGE;
		unsigned char map[4];
		mapping(order, f, map);
		swapwords(map, buf, buf, size);
		*newsize = size;
		return ORVANE_OK;
	}
	default:
		return ORVANE_ERANGE;
	}
}

namespace {

/* What the patch wants: false when it names no file to try forms against. */
bool wants(orvane_formtrial &t, const unsigned char *patch, size_t patchsize)
{
	orvane_format format = orvane_detect(patch, patchsize);
	if (format == ORVANE_BPS || format == ORVANE_UPS) {
		orvane_delta d;
		if (orvane_delta_read(patch, patchsize, &d, nullptr, 0) != ORVANE_OK ||
		    d.actualpatchcrc != d.patchcrc)
			return false;
		t.wanted[t.wants++] = {d.sourcesize, d.sourcecrc};
		if (format == ORVANE_UPS)
			t.wanted[t.wants++] = {d.targetsize, d.targetcrc};
		return true;
	}
	if (format == ORVANE_VCDIFF) {
		orvane_vcdiff_info info;
		if (orvane_vcdiff_read(patch, patchsize, 0, &info, nullptr, 0) != ORVANE_OK ||
		    !info.hassourcedigest)
			return false;
		t.digest = 1;
		std::memcpy(t.sourcedigest, info.sourcedigest, sizeof t.sourcedigest);
		return true;
	}
	return false;
}

bool sizefits(const orvane_formtrial &t, uint64_t size)
{
	if (t.digest)
		return true;
	for (int k = 0; k < t.wants; k++)
		if (t.wanted[k].size == size)
			return true;
	return false;
}

void take(orvane_formtrial &t, tried &f, const unsigned char *bytes, size_t n)
{
	if (t.digest)
		orvane_blake3_update(&f.blake3, bytes, n);
	else
		f.crc = orvane_crc32(f.crc, bytes, n);
}

/* Whole words of the file, in each order tried, through the scratch. */
void takewords(orvane_formtrial &t, const unsigned char *bytes, size_t n)
{
	for (int k = 0; k < t.count; k++) {
		tried &f = t.forms[k];
		if (!isorder(f.form))
			continue;
		unsigned char map[4];
		mapping(t.order, f.form, map);
		for (size_t at = 0; at < n; at += scratchsize) {
			size_t m = n - at < scratchsize ? n - at : size_t(scratchsize);
			swapwords(map, bytes + at, t.scratch, m);
			take(t, f, t.scratch, m);
		}
	}
}

} // namespace

orvane_formtrial *orvane_form_trial_new(const unsigned char *patch, size_t patchsize,
                                        uint64_t filesize, const unsigned char *head, size_t n)
{
	orvane_formtrial *t = static_cast<orvane_formtrial *>(std::calloc(1, sizeof *t));
	if (t == nullptr)
		return nullptr;
	t->filesize = filesize;
	if (patch == nullptr || !wants(*t, patch, patchsize))
		return t;
	unsigned set = orvane_form_candidates(filesize, head, n);
	t->order = orvane_form_order(head, n);
	static const unsigned char zeros[copier] = {};
	for (int f = ORVANE_FORM_DROPCOPIER; f <= ORVANE_FORM_N64; f++) {
		orvane_form form = orvane_form(f);
		if (!((set >> f) & 1) || !sizefits(*t, orvane_form_size(form, filesize)))
			continue;
		tried &one = t->forms[t->count++];
		one.form = form;
		one.skip = form == ORVANE_FORM_DROPCOPIER ? uint64_t(copier)
		           : form == ORVANE_FORM_DROPINES ? uint64_t(ines)
		                                          : 0;
		orvane_blake3_init(&one.blake3);
		if (form == ORVANE_FORM_ADDCOPIER)
			take(*t, one, zeros, sizeof zeros);
	}
	return t;
}

void orvane_form_trial_free(orvane_formtrial *t)
{
	std::free(t);
}

int orvane_form_trial_wanted(const orvane_formtrial *t)
{
	return t != nullptr && t->count > 0 && t->fed < t->filesize;
}

int orvane_form_trial_feed(orvane_formtrial *t, const unsigned char *block, size_t n)
{
	if (t == nullptr || (block == nullptr && n > 0) || n > t->filesize - t->fed)
		return ORVANE_ERANGE;
	t->fed += n;
	if (t->count == 0)
		return ORVANE_OK;
	for (int k = 0; k < t->count; k++) {
		tried &f = t->forms[k];
		if (isorder(f.form))
			continue;
		size_t skipped = f.skip < n ? size_t(f.skip) : n;
		f.skip -= skipped;
		take(*t, f, block + skipped, n - skipped);
	}
	if (t->order == ORVANE_FORM_NONE)
		return ORVANE_OK;
	/* A word cut between two blocks waits in carry. */
	if (t->carried > 0) {
		size_t k = 4 - t->carried < n ? 4 - t->carried : n;
		std::memcpy(t->carry + t->carried, block, k);
		t->carried += k;
		block += k;
		n -= k;
		if (t->carried < 4)
			return ORVANE_OK;
		takewords(*t, t->carry, 4);
		t->carried = 0;
	}
	size_t whole = n - n % 4;
	takewords(*t, block, whole);
	std::memcpy(t->carry, block + whole, n - whole);
	t->carried = n - whole;
	return ORVANE_OK;
}

orvane_form orvane_form_trial_found(const orvane_formtrial *t)
{
	if (t == nullptr || t->fed != t->filesize)
		return ORVANE_FORM_NONE;
	for (int k = 0; k < t->count; k++) {
		const tried &f = t->forms[k];
		if (t->digest) {
			unsigned char digest[32];
			orvane_blake3_final(&f.blake3, digest);
			if (std::memcmp(digest, t->sourcedigest, sizeof digest) == 0)
				return f.form;
			continue;
		}
		uint64_t size = orvane_form_size(f.form, t->filesize);
		for (int w = 0; w < t->wants; w++)
			if (t->wanted[w].size == size && t->wanted[w].crc == f.crc)
				return f.form;
	}
	return ORVANE_FORM_NONE;
}

int orvane_form_find(const unsigned char *patch, size_t patchsize, const unsigned char *file,
                     size_t filesize, orvane_form *found)
{
	if (found == nullptr || (file == nullptr && filesize > 0))
		return ORVANE_ERANGE;
	*found = ORVANE_FORM_NONE;
	orvane_formtrial *t = orvane_form_trial_new(patch, patchsize, filesize, file, filesize);
	if (t == nullptr)
		return ORVANE_ENOMEM;
	if (orvane_form_trial_wanted(t))
		orvane_form_trial_feed(t, file, filesize);
	*found = orvane_form_trial_found(t);
	orvane_form_trial_free(t);
	return ORVANE_OK;
}

const char *orvane_form_text(orvane_form f)
{
	switch (f) {
	case ORVANE_FORM_NONE:
		return "as it is";
	case ORVANE_FORM_DROPCOPIER:
		return "without its first 512 bytes (a copier's header)";
	case ORVANE_FORM_ADDCOPIER:
		return "with a 512-byte header of zeros before it";
	case ORVANE_FORM_DROPINES:
		return "without its first 16 bytes (an iNES header)";
	case ORVANE_FORM_Z64:
		return "in the .z64 byte order (big-endian)";
	case ORVANE_FORM_V64:
		return "in the .v64 byte order (bytes swapped in pairs)";
	case ORVANE_FORM_N64:
		return "in the .n64 byte order (little-endian words)";
	}
	return nullptr;
}

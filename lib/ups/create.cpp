/* Making a UPS patch: the two files side by side, exclusive-ored, each run
 * of nonzero bytes a hunk. The hunks are fixed by the files (a 0 can only
 * end a hunk, and every run must), so there is nothing to choose, and the
 * files can be taken in blocks as they come: the header needs only the
 * sizes, the footer the CRC32s. */
#include <cstring>
#include <new>

#include "../common/buffer.h"
#include "../common/number.h"
#include "../orvane.h"
#include "format.h"

struct orvane_upscreator {
	uint64_t inputsize = 0, outputsize = 0, larger = 0;
	uint64_t pos = 0;  /* the bytes of both files taken */
	uint64_t kept = 0; /* unchanged bytes since the last hunk ended */
	bool inhunk = false, finished = false;
	uint32_t inputcrc = 0, outputcrc = 0, patchcrc = 0;
	buffer<unsigned char> out; /* patch bytes not yet read */
	size_t given = 0;          /* of out, already read */
};

namespace {

enum { piece = 1 << 16 }; /* bytes of the files taken at a time, to bound out's growth */

void emit(orvane_upscreator *c, uint64_t v)
{
	c->out.size += writenumber(c->out.at + c->out.size, v);
}

/* Whether any of the eight bytes of v is 0, whatever their order. */
bool haszero(uint64_t v)
{
	return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

/* The hunks of n positions from pos on: a's and b's bytes (zeros past each
 * one's an and bn). out has room for them. Where both files have bytes,
 * stretches alike are passed over 64 bytes at a time, then 4096 while they
 * last; otherwise eight bytes at a time are exclusive-ored (past a file's
 * end, the other's bytes are their own change), skipped while all are 0
 * and added to a hunk while none is. */
void hunks(orvane_upscreator *c, const unsigned char *a, size_t an, const unsigned char *b,
           size_t bn, size_t n)
{
	unsigned char *o = c->out.at;
	size_t both = an < bn ? an : bn;
	if (both > n)
		both = n;
	if (an > n)
		an = n;
	if (bn > n)
		bn = n;
	for (size_t i = 0; i < n;) {
		if (!c->inhunk && i + 64 <= both && std::memcmp(a + i, b + i, 64) == 0) {
			c->kept += 64;
			i += 64;
			while (i + 4096 <= both && std::memcmp(a + i, b + i, 4096) == 0) {
				c->kept += 4096;
				i += 4096;
			}
			continue;
		}
		if (i + 8 <= n && (i + 8 <= an || i >= an) && (i + 8 <= bn || i >= bn)) {
			uint64_t x = 0, y = 0;
			if (i < an)
				std::memcpy(&x, a + i, 8);
			if (i < bn)
				std::memcpy(&y, b + i, 8);
			x ^= y;
			if (!c->inhunk && x == 0) {
				c->kept += 8;
				i += 8;
				continue;
			}
			if (c->inhunk && !haszero(x)) {
				std::memcpy(o + c->out.size, &x, 8);
				c->out.size += 8;
				i += 8;
				continue;
			}
		}
		unsigned x = (i < an ? a[i] : 0u) ^ (i < bn ? b[i] : 0u);
		i++;
		if (x == 0) {
			if (c->inhunk)
				o[c->out.size++] = 0; /* stands for this byte, kept */
			else
				c->kept++;
			c->inhunk = false;
			continue;
		}
		if (!c->inhunk) {
			emit(c, c->kept);
			c->kept = 0;
			c->inhunk = true;
		}
		o[c->out.size++] = (unsigned char)x;
	}
}

/* Makes room in out for what n more positions can give: at worst a hunk
 * for every other byte, three bytes for two. */
bool room(orvane_upscreator *c, size_t n)
{
	if (c->given == c->out.size)
		c->given = c->out.size = 0;
	return c->out.reserve(c->out.size + 2 * n + 2 * maxnumber + 12);
}

void counted(orvane_upscreator *c, size_t from)
{
	c->patchcrc = orvane_crc32(c->patchcrc, c->out.at + from, c->out.size - from);
}

} // namespace

orvane_upscreator *orvane_ups_creator_new(uint64_t inputsize, uint64_t outputsize)
{
	orvane_upscreator *c = new (std::nothrow) orvane_upscreator;
	if (c == nullptr)
		return nullptr;
	c->inputsize = inputsize;
	c->outputsize = outputsize;
	c->larger = inputsize > outputsize ? inputsize : outputsize;
	if (!room(c, 0)) {
		delete c;
		return nullptr;
	}
	std::memcpy(c->out.at, upsformat.magic, upsformat.magicsize);
	c->out.size = 4;
	emit(c, inputsize);
	emit(c, outputsize);
	counted(c, 0);
	return c;
}

void orvane_ups_creator_free(orvane_upscreator *c)
{
	delete c;
}

int orvane_ups_take(orvane_upscreator *c, const unsigned char *input, size_t in,
                    const unsigned char *output, size_t on)
{
	if (c->finished || (input == nullptr && in > 0) || (output == nullptr && on > 0))
		return ORVANE_ERANGE;
	uint64_t n = in > on ? in : on;
	uint64_t inleft = c->pos < c->inputsize ? c->inputsize - c->pos : 0;
	uint64_t outleft = c->pos < c->outputsize ? c->outputsize - c->pos : 0;
	/* Both files from the same position: the shorter block only where its
	 * file ends. */
	if (n > c->larger - c->pos || in != (n < inleft ? n : inleft) ||
	    on != (n < outleft ? n : outleft))
		return ORVANE_ERANGE;
	c->inputcrc = orvane_crc32(c->inputcrc, input, in);
	c->outputcrc = orvane_crc32(c->outputcrc, output, on);
	for (size_t at = 0; at < n; at += piece) {
		size_t k = n - at < piece ? size_t(n - at) : size_t(piece);
		if (!room(c, k))
			return ORVANE_ENOMEM;
		size_t from = c->out.size;
		hunks(c, input + (at < in ? at : 0), at < in ? in - at : 0,
		      output + (at < on ? at : 0), at < on ? on - at : 0, k);
		counted(c, from);
		c->pos += k;
	}
	return ORVANE_OK;
}

int orvane_ups_finish(orvane_upscreator *c)
{
	if (c->finished)
		return ORVANE_OK;
	if (c->pos != c->larger)
		return ORVANE_ERANGE;
	if (!room(c, 0))
		return ORVANE_ENOMEM;
	size_t from = c->out.size;
	if (c->inhunk)
		c->out.at[c->out.size++] = 0; /* at the larger size: nothing past it is kept */
	c->inhunk = false;
	counted(c, from);
	unsigned char *o = c->out.at + c->out.size;
	writele32(o, c->inputcrc);
	writele32(o + 4, c->outputcrc);
	c->patchcrc = orvane_crc32(c->patchcrc, o, 8);
	writele32(o + 8, c->patchcrc);
	c->out.size += 12;
	c->finished = true;
	return ORVANE_OK;
}

size_t orvane_ups_read(orvane_upscreator *c, unsigned char *patch, size_t n)
{
	size_t k = c->out.size - c->given;
	if (k > n)
		k = n;
	if (k > 0)
		std::memcpy(patch, c->out.at + c->given, k);
	c->given += k;
	return k;
}

int orvane_ups_create(const unsigned char *input, size_t in, const unsigned char *output, size_t on,
                      unsigned char **patch, size_t *size)
{
	if (patch == nullptr || size == nullptr || (input == nullptr && in > 0) ||
	    (output == nullptr && on > 0))
		return ORVANE_ERANGE;
	*patch = nullptr;
	*size = 0;
	orvane_upscreator *c = orvane_ups_creator_new(in, on);
	if (c == nullptr)
		return ORVANE_ENOMEM;
	int status = orvane_ups_take(c, input, in, output, on);
	if (status == ORVANE_OK)
		status = orvane_ups_finish(c);
	if (status == ORVANE_OK) {
		*size = c->out.size;
		*patch = c->out.release();
	}
	orvane_ups_creator_free(c);
	return status;
}

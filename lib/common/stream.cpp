/*
 * Moves source, patch and result bytes through one buffer. The four copying calls share a loop:
 * room flushes a full block, then as much is copied as is left or fits, and fill advances. A last,
 * partly filled block stays in buf until the caller flushes it.
 */
#include <cstring>

#include "copy.h"
#include "delta.h"
#include "stream.h"

namespace {

// The first letter of what selects the wording: "source" is read, anything else is the target read
// back.
int callback(char *why, size_t n, const char *what, size_t bytes, uint64_t at)
{
	if (why != nullptr && n > 0)
		snprintf(why, n, "%s %llu byte%s of the %s at %llu failed",
		         what[0] == 's' ? "reading" : "reading back", (unsigned long long)bytes,
		         plural(bytes), what[0] == 's' ? "source" : "target",
		         (unsigned long long)at);
	return ORVANE_ECALLBACK;
}

} // namespace

int sourcein::read(uint64_t at, unsigned char *buf, size_t n, char *why, size_t wn) const
{
	if (n == 0)
		return ORVANE_OK;
	if (bytes != nullptr) {
		std::memcpy(buf, bytes + at, n);
		return ORVANE_OK;
	}
	if (io->readsource(io->user, at, buf, n) == 0)
		return ORVANE_OK;
	return callback(why, wn, "source", n, at);
}

int resultout::flush(char *why, size_t n)
{
	// The CRC32 takes the block in before write is called, and a failed write leaves fill as it
	// was. Flushing again after a failure would count those bytes twice.
	crc = orvane_crc32(crc, buf, fill);
	if (io != nullptr && fill > 0 && io->write(io->user, buf, fill) != 0) {
		if (why != nullptr && n > 0)
			snprintf(why, n,
			         "%llu byte%s of the result at %llu could not be handed out: "
			         "write failed",
			         (unsigned long long)fill, plural(fill), (unsigned long long)base);
		return ORVANE_ECALLBACK;
	}
	base += fill;
	fill = 0;
	return ORVANE_OK;
}

int resultout::fromsource(const sourcein &src, uint64_t from, uint64_t length, char *why, size_t n)
{
	while (length > 0) {
		if (int status = room(why, n))
			return status;
		// With cap 8, fill 6 and length 5, the first round takes 2 bytes and the next, after a
		// flush, 3.
		size_t k = size_t(length < cap - fill ? length : cap - fill);
		if (int status = src.read(from, buf + fill, k, why, n))
			return status;
		fill += k;
		from += k;
		length -= k;
	}
	return ORVANE_OK;
}

int resultout::zeros(uint64_t length, char *why, size_t n)
{
	while (length > 0) {
		if (int status = room(why, n))
			return status;
		size_t k = size_t(length < cap - fill ? length : cap - fill);
		std::memset(buf + fill, 0, k);
		fill += k;
		length -= k;
	}
	return ORVANE_OK;
}

int resultout::put(const unsigned char *bytes, uint64_t length, char *why, size_t n)
{
	while (length > 0) {
		if (int status = room(why, n))
			return status;
		size_t k = size_t(length < cap - fill ? length : cap - fill);
		std::memcpy(buf + fill, bytes, k);
		fill += k;
		bytes += k;
		length -= k;
	}
	return ORVANE_OK;
}

int resultout::fromtarget(uint64_t from, uint64_t length, char *why, size_t n)
{
	while (length > 0) {
		if (int status = room(why, n))
			return status;
		size_t k = size_t(length < cap - fill ? length : cap - fill);
		// Tested anew each round, since room may have flushed and moved base.
		if (from >= base) {
			copyforward(buf, from - base, fill, k);
		} else {
			/* Only bytes already handed out: the copy's source is behind its
			 * end, which it reaches one block at a time. */
			if (k > base - from)
				k = size_t(base - from);
			if (io->readtarget == nullptr) {
				if (why != nullptr && n > 0)
					snprintf(why, n,
					         "a target copy reads back the result at %llu, and "
					         "no way to read it was given",
					         (unsigned long long)from);
				return ORVANE_ECALLBACK;
			}
			if (io->readtarget(io->user, from, buf + fill, k) != 0)
				return callback(why, n, "target", k, from);
		}
		fill += k;
		from += k;
		length -= k;
	}
	return ORVANE_OK;
}

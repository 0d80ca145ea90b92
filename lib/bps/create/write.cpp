/* The patch from the parse's path: the header, the metadata, the actions
 * with their moves counted from the cursors as an applier keeps them, and
 * the footer; and orvane_bps_create, which runs the phases. Nothing here or
 * in the phases throws: every allocation is a buffer's, checked. */
#include <new>

#include "../format.h"
#include "create.h"

namespace bps {

/* The CRC32 of a file, in pieces between the progress calls. */
static bool check(const unsigned char *bytes, uint64_t size, reporter &progress, uint32_t &crc)
{
	// Passing the CRC32 so far back into orvane_crc32 continues it, so the pieces give the same
	// value as one call over the whole file; an empty file gives 0.
	crc = 0;
	for (uint64_t at = 0; at < size; at += reporter::every) {
		uint64_t n = size - at < reporter::every ? size - at : reporter::every;
		crc = orvane_crc32(crc, bytes + at, size_t(n));
		if (!progress.at(at + n))
			return false;
	}
	return progress.passed(size);
}

// Expects a finished parse in p. False means either that memory ran out or that the callback
// stopped the run; the caller tells them apart by p.progress.stopped.
bool write(parser &p, const unsigned char *metadata, uint64_t metadatasize,
           buffer<unsigned char> &patch)
{
	buffer<uint32_t> path;
	// The entries link backwards from the end of the target, and index 0 ends the chain, so path
	// holds the last action first and the loop below walks it from its end.
	for (uint32_t e = p.best; e != 0; e = p.arena[e].prev)
		if (!path.push(e))
			return false;
	// This is the only check of room: from here on bytes go through o unchecked, so p.cost must be
	// no less than what the actions take. The 12 are the footer's three CRC32s.
	if (!patch.reserve(size_t(4 + 3 * maxnumber + metadatasize + p.cost + 12)))
		return false;
	unsigned char *o = patch.at;
	std::memcpy(o, bpsformat.magic, bpsformat.magicsize);
	o += 4;
	o += writenumber(o, p.sourcesize);
	o += writenumber(o, p.targetsize);
	o += writenumber(o, metadatasize);
	if (metadatasize > 0)
		std::memcpy(o, metadata, size_t(metadatasize));
	o += metadatasize;
	// Where the last source copy and the last target copy ended, kept apart. After a source copy
	// of 20 bytes from 100, sp is 120, so a next one from 110 is a move of 10 back.
	uint64_t sp = 0, tp = 0;
	for (size_t i = path.size; i-- > 0;) {
		const entry &e = p.arena[path[i]];
		// The kind takes the low two bits and the length is stored less one, so it must be at
		// least 1: length 5 with kind 1 gives 4 << 2 | 1 = 17.
		o += writenumber(o, (e.length - 1) << 2 | e.kind);
		switch (e.kind) {
		case targetread:
			for (uint64_t at = 0; at < e.length; at += reporter::every) {
				uint64_t n = e.length - at < reporter::every ? e.length - at
				                                             : reporter::every;
				// e.end is the target offset just past the action: with end 50 and length 20, the
				// bytes are 30 to 49.
				std::memcpy(o + at, p.target + (e.end - e.length) + at, size_t(n));
				if (!p.progress.at(e.end - e.length + at + n))
					return false;
			}
			o += e.length;
			break;
		case sourcecopy:
			o += writenumber(o, move(sp, e.from));
			sp = e.from + e.length;
			break;
		case targetcopy:
			o += writenumber(o, move(tp, e.from));
			tp = e.from + e.length;
			break;
		}
	}
	uint32_t sourcecrc, targetcrc;
	if (!p.progress.passed(p.targetsize) ||
	    !check(p.source, p.sourcesize, p.progress, sourcecrc) ||
	    !check(p.target, p.targetsize, p.progress, targetcrc))
		return false;
	writele32(o, sourcecrc);
	writele32(o + 4, targetcrc);
	o += 8;
	// Covers all bytes before it, the two CRC32s included, so it has to be computed last.
	writele32(o, orvane_crc32(0, patch.at, size_t(o - patch.at)));
	patch.size = size_t(o + 4 - patch.at);
	return true;
}

} // namespace bps

int orvane_bps_create_bounded(const unsigned char *source, size_t sourcesize,
                              const unsigned char *target, size_t targetsize,
                              const unsigned char *metadata, size_t metadatasize, uint64_t memory,
                              int (*progress)(void *user, uint64_t done, uint64_t total),
                              void *user, unsigned char **patch, size_t *patchsize)
{
	if (patch == nullptr || patchsize == nullptr || (source == nullptr && sourcesize > 0) ||
	    (target == nullptr && targetsize > 0) || (metadata == nullptr && metadatasize > 0) ||
	    (memory != 0 && memory < ORVANE_BPS_LEASTMEMORY))
		return ORVANE_ERANGE;
	*patch = nullptr;
	*patchsize = 0;
	bps::parser *p = new (std::nothrow) bps::parser;
	if (p == nullptr)
		return ORVANE_ENOMEM;
	/* No table can be larger than the address space. */
	const uint64_t reach = uint64_t(SIZE_MAX) / 4;
	p->memory = memory == 0 ? UINT64_MAX : memory < reach ? memory : reach;
	p->progress.call = progress;
	p->progress.user = user;
	buffer<unsigned char> made;
	bool done = p->run(source, sourcesize, target, targetsize) &&
	            bps::write(*p, metadata, metadatasize, made);
	// Read before the delete, since the flag lives in the parser.
	bool stopped = p->progress.stopped;
	delete p;
	if (!done)
		return stopped ? ORVANE_ECALLBACK : ORVANE_ENOMEM;
	*patchsize = made.size;
	*patch = made.release();
	return ORVANE_OK;
}

int orvane_bps_create(const unsigned char *source, size_t sourcesize, const unsigned char *target,
                      size_t targetsize, const unsigned char *metadata, size_t metadatasize,
                      unsigned char **patch, size_t *patchsize)
{
	return orvane_bps_create_bounded(source, sourcesize, target, targetsize, metadata,
	                                 metadatasize, 0, nullptr, nullptr, patch, patchsize);
}

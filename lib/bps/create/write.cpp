/* The patch from the parse's path: the header, the metadata, the actions
 * with their moves counted from the cursors as an applier keeps them, and
 * the footer; and orvane_bps_create, which runs the phases. Nothing here or
 * in the phases throws: every allocation is a buffer's, checked. */
#include <new>

#include "../format.h"
#include "create.h"

namespace bps {

bool write(const parser &p, const unsigned char *metadata, uint64_t metadatasize,
           buffer<unsigned char> &patch)
{
	buffer<uint32_t> path;
	for (uint32_t e = p.best; e != 0; e = p.arena[e].prev)
		if (!path.push(e))
			return false;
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
	uint64_t sp = 0, tp = 0;
	for (size_t i = path.size; i-- > 0;) {
		const entry &e = p.arena[path[i]];
		o += writenumber(o, (e.length - 1) << 2 | e.kind);
		switch (e.kind) {
		case targetread:
			std::memcpy(o, p.target + (e.end - e.length), size_t(e.length));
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
	writele32(o, orvane_crc32(0, p.source, size_t(p.sourcesize)));
	writele32(o + 4, orvane_crc32(0, p.target, size_t(p.targetsize)));
	o += 8;
	writele32(o, orvane_crc32(0, patch.at, size_t(o - patch.at)));
	patch.size = size_t(o + 4 - patch.at);
	return true;
}

} // namespace bps

int orvane_bps_create(const unsigned char *source, size_t sourcesize, const unsigned char *target,
                      size_t targetsize, const unsigned char *metadata, size_t metadatasize,
                      unsigned char **patch, size_t *patchsize)
{
	if (patch == nullptr || patchsize == nullptr || (source == nullptr && sourcesize > 0) ||
	    (target == nullptr && targetsize > 0) || (metadata == nullptr && metadatasize > 0))
		return ORVANE_ERANGE;
	*patch = nullptr;
	*patchsize = 0;
	bps::parser *p = new (std::nothrow) bps::parser;
	if (p == nullptr)
		return ORVANE_ENOMEM;
	buffer<unsigned char> made;
	bool done = p->run(source, sourcesize, target, targetsize) &&
	            bps::write(*p, metadata, metadatasize, made);
	delete p;
	if (!done)
		return ORVANE_ENOMEM;
	*patchsize = made.size;
	*patch = made.release();
	return ORVANE_OK;
}

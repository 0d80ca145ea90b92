#include <algorithm>

#include "orvane-show.h"

std::vector<unsigned char> before, after;
uint64_t oldsize, size;
uint64_t gaps, firstgap;
uint32_t gapat, gapend;

/* Only the bytes that records can reach are kept; the size is counted from
 * the bytes read, not taken from what the system reports. */
void readfile()
{
	FILE *f = fopen(filename, "rb");
	if (f == nullptr)
		errnofailed(filename);
	static unsigned char block[1 << 16];
	for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) {
		if (oldsize < reach)
			before.insert(before.end(), block,
			              block + std::min<uint64_t>(n, reach - oldsize));
		oldsize += n;
	}
	if (ferror(f))
		errnofailed(filename);
	fclose(f);
	after = before;
	size = oldsize;
}

uint64_t tryrecord()
{
	uint32_t end = record.offset + record.length;
	if (record.length == 0)
		return 0;
	if (record.offset > size) {
		if (gaps++ == 0) {
			firstgap = accepted;
			gapat = record.offset;
			gapend = static_cast<uint32_t>(size);
		}
	}
	if (after.size() < end)
		after.resize(end, 0);
	uint64_t changes = 0;
	for (uint32_t at = record.offset; at < end; at++) {
		unsigned char b = record.run ? record.value : record.data[at - record.offset];
		changes += at >= size || after[at] != b;
		after[at] = b;
	}
	size = std::max<uint64_t>(size, end);
	return changes;
}

/* Bytes of the result that differ from the file: every byte past its old
 * end, and the written ones before it that now differ. */
uint64_t changed()
{
	uint64_t c = size - oldsize;
	for (size_t w = 0; w < written.size(); w++)
		for (size_t bit = 0; bit < 64 && written[w] >> bit != 0; bit++) {
			size_t at = w * 64 + bit;
			if ((written[w] >> bit & 1) && at < oldsize)
				c += before[at] != after[at];
		}
	return c;
}

static uint64_t ones(uint64_t x)
{
	x = x - (x >> 1 & 0x5555555555555555u);
	x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
	return x * 0x0101010101010101u >> 56;
}

/* Whole words at a time: a run can cover 65535 bytes. */
void markwritten()
{
	if (record.run)
		runs++;
	else
		literals++;
	if (record.length == 0)
		return;
	uint32_t from = record.offset, to = record.offset + record.length; /* [from, to) */
	bool over = false;
	uint64_t fresh = 0;
	for (uint32_t w = from / 64; w <= (to - 1) / 64; w++) {
		uint64_t mask = ~uint64_t(0);
		if (w == from / 64)
			mask &= ~uint64_t(0) << (from % 64);
		if (w == (to - 1) / 64 && to % 64 != 0)
			mask &= ~(~uint64_t(0) << (to % 64));
		over = over || (written[w] & mask) != 0;
		fresh += ones(mask & ~written[w]);
		written[w] |= mask;
	}
	overlaps += over;
	if (byteswritten == 0 || from < lowest)
		lowest = from;
	if (byteswritten == 0 || to - 1 > highest)
		highest = to - 1;
	byteswritten += fresh;
}

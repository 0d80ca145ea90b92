#include <algorithm>

#include "rules.h"

/* ---- The walk back, over what was kept ---- */

/* The segment that holds evaluated position q. The walk back and the patch
 * look in order, so the last one found and its neighbours are tried first. */
const segment &planner::segmentof(uint32_t q)
{
	size_t &last = lastsegment;
	auto holds = [this, q](size_t i) {
		return i < kept.segments.size() && kept.segments[i].first <= q &&
		       (i + 1 == kept.segments.size() || q < kept.segments[i + 1].first);
	};
	if (holds(last + 1))
		last++;
	else if (last > 0 && holds(last - 1))
		last--;
	else if (!holds(last))
		last = static_cast<size_t>(
		        std::upper_bound(kept.segments.begin(), kept.segments.end(), q,
		                         [](uint32_t p, const segment &s) { return p < s.first; }) -
		        kept.segments.begin() - 1);
	return kept.segments[last];
}

/* Byte q-1, kept for evaluated position q. */
unsigned char planner::keptbyte(uint32_t q)
{
	const segment &s = segmentof(q);
	return kept.bytes[s.index + (q - s.first)];
}

/* Where the bytes equal to byte q-1 begin, from the kept bytes. */
uint32_t planner::alikeat(uint32_t q)
{
	const segment &s = segmentof(q);
	/* Byte x is kept at index(x), for x from first-1 on. Going down from
	 * q-1, the first byte unlike byte q-1 above what a run reaches ends the
	 * search; below first, the segment says. */
	auto index = [&](uint32_t x) { return s.index + (x + 1 - s.first); };
	const uint32_t bound = q > maxrun ? q - maxrun + 1 : 1; /* from no lower */
	const uint32_t lowest =
	        std::max(bound, s.first); /* of the from whose byte before is read */
	if (q >= 2 && q - 1 >= lowest) {
		const unsigned char *bytes = kept.bytes.data();
		const unsigned char b = bytes[index(q - 1)];
		size_t lo = index(lowest - 1), i = index(q - 2) + 1;
		const uint64_t all = uint64_t(b) * 0x0101010101010101;
		while (i > lo) {
			if (i - lo >= 8) {
				uint64_t x = 0;
				for (int k = 7; k >= 0; k--)
					x = x << 8 | bytes[i - 8 + k];
				if ((x ^ all) == 0) {
					i -= 8;
					continue;
				}
			}
			if (bytes[i - 1] != b)
				return static_cast<uint32_t>(i - 1 - s.index) + s.first; /* from */
			i--;
		}
	}
	return s.first > bound ? s.alike : bound - 1;
}

void planner::literalbytes(uint32_t offset, uint32_t length, unsigned char *to)
{
	if (offset >= lastblocks) {
		for (uint32_t i = 0; i < length; i++)
			to[i] = w.byteat(offset + i);
		return;
	}
	const segment &s = segmentof(offset + 1);
	std::copy_n(&kept.bytes[s.index + (offset + 1 - s.first)], length, to);
}

/* Slot k's last life that began at or before since. */
const life &planner::lifeof(int k, uint32_t since)
{
	const std::vector<life> &lives = kept.lives[k];
	return *(std::upper_bound(lives.begin(), lives.end(), since,
	                          [](uint32_t p, const life &t) { return p < t.start; }) -
	         1);
}

/* The step into q of the flat layer; *jump is where a stepped-over stretch
 * that holds q begins. */
unsigned char planner::flatstepat(uint32_t q, size_t *segment, uint32_t *jump)
{
	while (*segment > 0 && kept.segments[*segment].first > q)
		--*segment;
	const auto &s = kept.segments[*segment];
	uint32_t last = lastin(*segment);
	if (s.first <= q && q <= last) {
		*jump = q;
		return kept.steps[s.index + (q - s.first)];
	}
	*jump = last; /* stepped over, down to the evaluated position below */
	return stepskip;
}

/* From the end back to 0, the records that the steps chose: those of the
 * runs underneath, in order, then those on top. */
void planner::walkback(std::vector<record> &underneath, std::vector<record> &top)
{
	int in = -1;        /* the slot whose run underneath the walk is in, or -1: flat */
	uint32_t bgend = 0; /* where that run underneath ends: the walk entered it there */
	const life *inlife = nullptr; /* of that slot, which the walk stays in to its open */
	size_t segment = kept.segments.size() - 1;
	for (uint32_t q = w.end; q > 0 || in >= 0;) {
		uint32_t floor = 0; /* where the slot's life began: its runs start no earlier */
		uint32_t jump = q;
		unsigned char how;
		if (in < 0) {
			how = flatstepat(q, &segment, &jump);
		} else {
			how = kept.slotsteps[in][inlife->index + (q - inlife->start)];
			floor = inlife->start;
		}
		if (in < 0 && how >= stepclose && how < stepclose + slots) {
			in = how - stepclose;
			bgend = q;
			/* The slot may have begun a new life at q; the walk is in
			 * the one that closed there. */
			inlife = &lifeof(in, q - 1);
		} else if (in >= 0 && how == stepopen) {
			for (uint32_t s = q; s < bgend;) {
				uint32_t e = bgend - s <= maxrun ? bgend : nextpiece(s);
				underneath.push_back({s, e - s, true, inlife->value});
				s = e;
			}
			in = -1;
		} else if (how == stepskip) {
			q = in < 0 && jump < q ? jump : q - 1;
		} else if (how == steprun) {
			uint32_t r = runstart(q, alikeat(q), floor);
			top.push_back({r, q - r, true, keptbyte(q)});
			q = r;
		} else {
			uint32_t n =
			        literallength(in < 0 ? kept.flatlong : kept.slotlong[in], q, how);
			top.push_back({q - n, n, false, 0});
			q -= n;
		}
	}
}

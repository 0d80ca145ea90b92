/* One window's instructions. Addresses run over the source segment S (s
 * bytes) followed by the target window T: here is s plus the bytes of T
 * made so far. Each opcode names up to two instructions of the default
 * code table, run in turn; a size of 0 there is read from the
 * instructions section. */
#include <cstring>

#include "../common/copy.h"
#include "vcdiff.h"

namespace vcdiff {

namespace {

// Indexed by an instruction's type for the messages, so the order here must match the values of
// NOOP, ADD, RUN and COPY.
const char typename_[4][5] = {"NOOP", "ADD", "RUN", "COPY"};

} // namespace

// Runs the window's instructions in one pass and checks each before it writes anything. With
// target null the same pass only checks and counts: no byte is written and seg is not touched, so
// seg may be null then. Otherwise target must hold w.targetsize bytes. The first failure returns
// at once, with the bytes made before it left in target and f's counts as they stood.
int decode(const window &w, const unsigned char *const sections[3], unsigned char *target,
           const segment *seg, orvane_vcdiff_figures *f, char *why, size_t n)
{
	unsigned long long k = w.number;
	// The ends come from expanded, not size: a compressed section must already be decompressed
	// when it is handed in.
	const unsigned char *data = sections[DATA], *dataend = data + w.expanded[DATA];
	const unsigned char *inst = sections[INSTRUCTIONS],
	                    *instend = inst + w.expanded[INSTRUCTIONS];
	const unsigned char *addr = sections[ADDRESSES], *addrend = addr + w.expanded[ADDRESSES];
	const uint64_t s = w.segsize, t = w.targetsize;
	uint64_t made = 0;
	cache c;
	// The address cache starts afresh in each call, so no window's addresses depend on an earlier
	// window's.
	c.reset();
	while (inst < instend) {
		unsigned code = *inst++;
		const opcode &op = table.op[code];
		for (int half = 0; half < 2; half++) {
			const instruction &in = half == 0 ? op.first : op.second;
			if (in.type == NOOP)
				continue;
			uint64_t size = in.size;
			if (size == 0) {
				integerstatus st = readinteger(inst, instend, size);
				if (st != integerok)
					return fail(ORVANE_EINVALID, why, n,
					            "invalid: window %llu: the size of a %s "
					            "(opcode %u) "
					            "%s",
					            k, typename_[in.type], code,
					            st == integerended
					                    ? "runs past the instructions section"
					                    : "runs past 64 bits");
			}
			// made never exceeds t, so t - made cannot wrap, where made + size could. With t 100
			// and made 90, a size of 10 fits and 11 is refused. This also bounds size before the
			// casts to size_t below.
			if (size > t - made)
				return fail(ORVANE_EINVALID, why, n,
				            "invalid: window %llu: a %s of %llu byte%s at %llu "
				            "takes the "
				            "target window past its %llu byte%s",
				            k, typename_[in.type], (unsigned long long)size,
				            plural(size), (unsigned long long)made,
				            (unsigned long long)t, plural(t));
			// Index into f's counts: 0 for ADD, 1 for RUN, 2 for a COPY from a source segment, 3
			// for a COPY of target bytes, whether from a VCD_TARGET segment or from this window.
			unsigned kind = 0;
			if (in.type == ADD) {
				if (size > uint64_t(dataend - data))
					return fail(
					        ORVANE_EINVALID, why, n,
					        "invalid: window %llu: an ADD of %llu byte%s runs "
					        "past the data section",
					        k, (unsigned long long)size, plural(size));
				if (target != nullptr)
					std::memcpy(target + made, data, size_t(size));
				data += size;
			} else if (in.type == RUN) {
				kind = 1;
				if (data == dataend)
					return fail(
					        ORVANE_EINVALID, why, n,
					        "invalid: window %llu: a RUN runs past the data "
					        "section",
					        k);
				if (target != nullptr)
					std::memset(target + made, *data, size_t(size));
				// A RUN takes one byte of data however long it is.
				data++;
			} else {
				uint64_t here = s + made, a = 0, v = 0;
				unsigned mode = in.mode;
				// Modes 0 to 5 read an integer from the addresses section; higher ones read a
				// single byte. Mode 1 counts back from here: with s 100 and made 20, here is 120,
				// and a v of 30 gives address 90, inside the segment.
				if (mode < 6) {
					integerstatus st = readinteger(addr, addrend, v);
					if (st != integerok)
						return fail(
						        ORVANE_EINVALID, why, n,
						        "invalid: window %llu: a COPY's address %s",
						        k,
						        st == integerended
						                ? "runs past the addresses section"
						                : "runs past 64 bits");
					if (mode == 0)
						a = v;
					else if (mode == 1) {
						if (v > here)
							return fail(
							        ORVANE_EINVALID, why, n,
							        "invalid: window %llu: a COPY goes "
							        "back %llu bytes from %llu, before "
							        "the segment's start",
							        k, (unsigned long long)v,
							        (unsigned long long)here);
						a = here - v;
					} else {
						// Modes 2 to 5 pick near[0] to near[3], and v is an offset forward from
						// that address.
						uint64_t base = c.near[mode - 2];
						if (v > UINT64_MAX - base)
							return fail(
							        ORVANE_EINVALID, why, n,
							        "invalid: window %llu: a COPY's "
							        "address runs past 64 bits",
							        k);
						a = base + v;
					}
				} else {
					if (addr == addrend)
						return fail(ORVANE_EINVALID, why, n,
						            "invalid: window %llu: a COPY's "
						            "address runs "
						            "past the addresses section",
						            k);
					// The byte picks one of 256 slots in the mode's own block: mode 7 with byte 5
					// reads same[261].
					a = c.same[(mode - 6) * 256 + *addr++];
				}
				// Each COPY's address enters the cache, whatever its mode. Skipping one would
				// leave later near and same modes looking up other addresses than the patch was
				// coded against.
				c.update(a);
				if (a >= here)
					return fail(
					        ORVANE_EINVALID, why, n,
					        "invalid: window %llu: a COPY from %llu, not below "
					        "here (%llu)",
					        k, (unsigned long long)a, (unsigned long long)here);
				// Below s the address lies in the segment, from s on in this window. A COPY that
				// starts in the segment must also end there: with s 100 and address 90, at most 10
				// bytes.
				if (a < s) {
					kind = (w.indicator & VCD_SOURCE) ? 2 : 3;
					if (size > s - a)
						return fail(
						        ORVANE_EINVALID, why, n,
						        "invalid: window %llu: a COPY of %llu "
						        "byte%s "
						        "from %llu runs past the source segment's "
						        "%llu byte%s",
						        k, (unsigned long long)size, plural(size),
						        (unsigned long long)a,
						        (unsigned long long)s, plural(s));
					if (target != nullptr) {
						int status =
						        seg->get(seg->user, w, a, target + made,
						                 size_t(size), why, n);
						if (status != ORVANE_OK)
							return status;
					}
				} else {
					// Only the start is known to be below here, so the range may run into bytes
					// this same COPY makes. With made 2 and a - s 0, a size of 6 repeats the first
					// two bytes three times, which needs a copy that goes forward.
					kind = 3;
					if (target != nullptr)
						copyforward(target, a - s, made, size);
				}
			}
			// Counted in a checking pass too, and only once the instruction has passed its checks.
			if (f != nullptr) {
				f->instructions[kind]++;
				f->bytes[kind] += size;
			}
			made += size;
		}
	}
	// The instructions must fill the target window exactly and use up both other sections; a
	// remainder in any of them makes the window invalid.
	if (made != t)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its instructions make %llu byte%s of its %llu",
		            k, (unsigned long long)made, plural(made), (unsigned long long)t);
	if (data != dataend)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its data section has %llu byte%s left over", k,
		            (unsigned long long)(dataend - data), plural(uint64_t(dataend - data)));
	if (addr != addrend)
		return fail(ORVANE_EINVALID, why, n,
		            "invalid: window %llu: its addresses section has %llu byte%s left over",
		            k, (unsigned long long)(addrend - addr),
		            plural(uint64_t(addrend - addr)));
	return ORVANE_OK;
}

} // namespace vcdiff

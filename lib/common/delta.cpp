/* The delta calls: the header and footer, the checks in their order (the
 * patch's own CRC32, the file, the result), and the way to each format's
 * header, file check and walk, through its row. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "delta.h"
#include "format.h"
#include "number.h"

int invalid(char *why, size_t n, const char *format, ...)
{
	if (why != nullptr && n > 0) {
		int used = snprintf(why, n, "invalid: ");
		va_list ap;
		va_start(ap, format);
		if (used >= 0 && size_t(used) < n)
			vsnprintf(why + used, n - size_t(used), format, ap);
		va_end(ap);
	}
	return ORVANE_EINVALID;
}

char *grouped(unsigned long long n, char *out)
{
	char digits[21];
	int count = snprintf(digits, sizeof digits, "%llu", n);
	char *at = out;
	for (int k = 0; k < count; k++) {
		if (k > 0 && (count - k) % 3 == 0)
			*at++ = ',';
		*at++ = digits[k];
	}
	*at = 0;
	return out;
}

namespace {

void say(char *text, size_t n, const char *s)
{
	if (text != nullptr && n > 0)
		snprintf(text, n, "%s", s);
}

/* "not a BPS or UPS patch": the formats the delta calls take, from their
 * rows. */
void notdelta(char *text, size_t n)
{
	if (text == nullptr || n == 0)
		return;
	size_t used = 0, named = 0, names = 0;
	for (size_t k = 0; k < formatcount; k++)
		names += formattable[k]->read != nullptr;
	auto put = [&](const char *s) {
		int k = snprintf(text + used, n - used, "%s", s);
		if (k > 0)
			used = std::min(n - 1, used + size_t(k));
	};
	put("not a ");
	for (size_t k = 0; k < formatcount; k++) {
		if (formattable[k]->read == nullptr)
			continue;
		if (named > 0)
			put(named + 1 == names ? " or " : ", ");
		put(formattable[k]->name);
		named++;
	}
	put(" patch");
}

/* The header and footer, without counting the patch's CRC32. */
int readdelta(const unsigned char *patch, size_t patchsize, orvane_delta *d, char *message,
              size_t n, const formatinfo **row)
{
	std::memset(d, 0, sizeof *d);
	say(message, n, "");
	const formatinfo *f = formatrow(orvane_detect(patch, patchsize));
	*row = f;
	if (f == nullptr || f->read == nullptr) {
		notdelta(message, n);
		return ORVANE_EFORMAT;
	}
	d->format = f->format;
	if (patchsize < f->smallest)
		return invalid(message, n,
		               "%llu byte%s, less than the %llu of the smallest %s patch",
		               (unsigned long long)patchsize, plural(patchsize),
		               (unsigned long long)f->smallest, f->name);
	d->footer = patchsize - deltafooter;
	int status = f->read(patch, d, message, n);
	if (status != ORVANE_OK) {
		d->footer = 0;
		return status;
	}
	const unsigned char *end = patch + d->footer;
	d->sourcecrc = readle32(end);
	d->targetcrc = readle32(end + 4);
	d->patchcrc = readle32(end + 8);
	return ORVANE_OK;
}

} // namespace

int orvane_delta_read(const unsigned char *patch, size_t patchsize, orvane_delta *d, char *message,
                      size_t n)
{
	const formatinfo *f;
	int status = readdelta(patch, patchsize, d, message, n, &f);
	if (status == ORVANE_OK)
		d->actualpatchcrc = orvane_crc32(0, patch, patchsize - 4);
	return status;
}

int orvane_delta_survey(const unsigned char *patch, size_t patchsize, orvane_deltafigures *f,
                        char *message, size_t n)
{
	std::memset(f, 0, sizeof *f);
	orvane_delta d;
	int status = orvane_delta_read(patch, patchsize, &d, message, n);
	if (status != ORVANE_OK)
		return status;
	sourcein none = {nullptr, nullptr, d.sourcesize};
	return formatrow(d.format)->walk(patch, d, none, nullptr, d.targetsize, f, message, n);
}

namespace {

void wrongfile(const orvane_check &c, char *text, size_t n)
{
	size_t used = strlen(text);
	if (c.headerhint && used < n)
		snprintf(text + used, n - used,
		         "; without its first 512 bytes (a copier's header) it would be right");
}

void wrongtarget(const orvane_check &c, char *text, size_t n)
{
	snprintf(text, n, "the result's CRC32 is %08X, but the patch says %08X",
	         (unsigned)c.actualtargetcrc, (unsigned)c.targetcrc);
}

} // namespace

namespace {

/* The header and footer, and the first check: the patch's own CRC32. */
int readchecked(const unsigned char *patch, size_t patchsize, orvane_delta &d, orvane_check *c)
{
	std::memset(c, 0, sizeof *c);
	int status = orvane_delta_read(patch, patchsize, &d, c->message, sizeof c->message);
	c->format = d.format;
	if (status != ORVANE_OK)
		return status;
	c->patchok = d.actualpatchcrc == d.patchcrc;
	if (c->patchok)
		return ORVANE_OK;
	snprintf(c->message, sizeof c->message, "damaged: its CRC32 is %08X, but it says %08X",
	         (unsigned)d.actualpatchcrc, (unsigned)d.patchcrc);
	return ORVANE_EDAMAGED;
}

/* The one pass over the file, from its first byte to its last: through
 * buf (bufsize bytes) when it is read through the callback. The CRC32
 * after a copier's header is taken beside it only where the size says
 * the file may have one. */
int sumfile(const orvane_delta &d, const sourcein &src, unsigned char *buf, size_t bufsize,
            filesums &s, char *why, size_t n)
{
	s = {src.size, 0, 0, 0};
	s.hint = src.size >= 512 &&
	         (src.size - 512 == d.sourcesize || src.size - 512 == d.targetsize);
	if (src.bytes != nullptr || src.size == 0) {
		s.crc = orvane_crc32(0, src.bytes, size_t(src.size));
		if (s.hint)
			s.afterheader = orvane_crc32(0, src.bytes + 512, size_t(src.size - 512));
		return ORVANE_OK;
	}
	for (uint64_t at = 0; at < src.size;) {
		size_t k = size_t(src.size - at < bufsize ? src.size - at : bufsize);
		if (int status = src.read(at, buf, k, why, n))
			return status;
		s.crc = orvane_crc32(s.crc, buf, k);
		if (s.hint && at + k > 512) {
			size_t skip = at < 512 ? size_t(512 - at) : 0;
			s.afterheader = orvane_crc32(s.afterheader, buf + skip, k - skip);
		}
		at += k;
	}
	return ORVANE_OK;
}

/* The second check: the file against the patch. */
int checkfile(const orvane_delta &d, const filesums &sums, unsigned flags, orvane_check *c)
{
	c->actualsize = sums.size;
	c->actualcrc = sums.crc;
	formatrow(d.format)->check(d, sums, c);
	if (c->sourceok)
		return ORVANE_OK;
	if (flags & ORVANE_IGNORECHECKSUMS) {
		c->message[0] = '\0';
		return ORVANE_OK;
	}
	wrongfile(*c, c->message, sizeof c->message);
	return ORVANE_EWRONGFILE;
}

/* The walk into target, and the last check: the result's CRC32. */
int make(const unsigned char *patch, size_t patchsize, const sourcein &source, resultout &target,
         unsigned flags, orvane_check *c)
{
	orvane_delta d;
	const formatinfo *f;
	readdelta(patch, patchsize, &d, nullptr, 0, &f);
	char why[sizeof c->message];
	int status = f->walk(patch, d, source, &target, c->targetsize, nullptr, why, sizeof why);
	if (status == ORVANE_OK)
		status = target.flush(why, sizeof why);
	if (status != ORVANE_OK) {
		/* Unchecked, a short file fails the walk: blame it, not a patch
		 * whose every rule holds without it. */
		orvane_deltafigures figures;
		char given[27], wanted[27];
		if (status == ORVANE_EINVALID && source.size < c->expectedsize &&
		    orvane_delta_survey(patch, patchsize, &figures, nullptr, 0) == ORVANE_OK)
			snprintf(why, sizeof why,
			         "the file is shorter than the patch's source: it has %s byte%s, "
			         "the "
			         "source %s byte%s",
			         grouped(source.size, given), plural(source.size),
			         grouped(c->expectedsize, wanted), plural(c->expectedsize));
		std::memcpy(c->message, why, sizeof why);
		return status;
	}
	c->targetchecked = 1;
	c->actualtargetcrc = target.crc;
	c->targetok = c->actualtargetcrc == c->targetcrc;
	if (c->targetok || (flags & ORVANE_IGNORECHECKSUMS))
		return ORVANE_OK;
	wrongtarget(*c, c->message, sizeof c->message);
	return ORVANE_ETARGET;
}

/* The library's block, allocated for one call. */
struct block {
	unsigned char *bytes = nullptr;
	~block() { std::free(bytes); }
};

} // namespace

int orvane_delta_check(const unsigned char *patch, size_t patchsize, const unsigned char *source,
                       size_t sourcesize, unsigned flags, orvane_check *c)
{
	orvane_delta d;
	int status = readchecked(patch, patchsize, d, c);
	if (status != ORVANE_OK)
		return status;
	sourcein src = {source, nullptr, sourcesize};
	filesums sums;
	sumfile(d, src, nullptr, 0, sums, nullptr, 0);
	return checkfile(d, sums, flags, c);
}

/* The text is made again from *c: the file's sizes and CRC32s are all in it
 * once the file is found wrong, and the header's hint too. */
size_t orvane_delta_why(const orvane_check *c, int status, char *text, size_t n)
{
	char why[sizeof c->message] = "";
	if (c != nullptr && c->patchok && status == ORVANE_EWRONGFILE && !c->sourceok) {
		orvane_check again = *c;
		orvane_delta d{};
		d.format = c->format;
		d.sourcesize = c->expectedsize;
		d.sourcecrc = c->expectedcrc;
		d.targetsize = c->targetsize;
		d.targetcrc = c->targetcrc;
		again.message[0] = '\0';
		filesums sums = {c->actualsize, c->actualcrc, 0, 0};
		formatrow(c->format)->check(d, sums, &again);
		std::memcpy(why, again.message, sizeof why);
		wrongfile(*c, why, sizeof why);
	} else if (c != nullptr && status == ORVANE_ETARGET && c->targetchecked && !c->targetok) {
		wrongtarget(*c, why, sizeof why);
	}
	say(text, n, why);
	return strlen(why);
}

int orvane_delta_apply(const unsigned char *patch, size_t patchsize, const unsigned char *source,
                       size_t sourcesize, unsigned char *target, size_t capacity, unsigned flags,
                       orvane_check *c)
{
	int status = orvane_delta_check(patch, patchsize, source, sourcesize, flags, c);
	if (status != ORVANE_OK)
		return status;
	if (c->targetsize > capacity || (target == nullptr && c->targetsize > 0)) {
		snprintf(c->message, sizeof c->message,
		         "the result needs %llu byte%s, more than the %llu given",
		         (unsigned long long)c->targetsize, plural(c->targetsize),
		         (unsigned long long)capacity);
		return ORVANE_ERANGE;
	}
	sourcein src = {source, nullptr, sourcesize};
	resultout out = {target, size_t(c->targetsize), 0, 0, nullptr, 0};
	return make(patch, patchsize, src, out, flags, c);
}

int orvane_delta_apply_io(const unsigned char *patch, size_t patchsize, const orvane_io *io,
                          unsigned flags, orvane_check *c)
{
	if (c == nullptr)
		return ORVANE_ERANGE;
	std::memset(c, 0, sizeof *c);
	if (io == nullptr) {
		say(c->message, sizeof c->message, "no io given");
		return ORVANE_ERANGE;
	}
	orvane_delta d;
	int status = readchecked(patch, patchsize, d, c);
	if (status != ORVANE_OK)
		return status;
	sourcein src = {io->source, io, io->sourcesize};
	if (src.bytes == nullptr && io->readsource == nullptr && src.size > 0) {
		say(c->message, sizeof c->message,
		    "the source was given neither whole nor through readsource");
		return ORVANE_ERANGE;
	}
	uint64_t most = std::max({src.size, d.sourcesize, d.targetsize, uint64_t(1)});
	size_t size = size_t(std::min<uint64_t>(most, ORVANE_BLOCK));
	block b;
	b.bytes = static_cast<unsigned char *>(std::malloc(size));
	if (b.bytes == nullptr) {
		say(c->message, sizeof c->message, "out of memory");
		return ORVANE_ENOMEM;
	}
	filesums sums;
	status = sumfile(d, src, b.bytes, size, sums, c->message, sizeof c->message);
	if (status != ORVANE_OK)
		return status;
	status = checkfile(d, sums, flags, c);
	if (status != ORVANE_OK)
		return status;
	if (c->targetsize > 0 && io->write == nullptr) {
		snprintf(c->message, sizeof c->message,
		         "the result has %llu byte%s, and no write was given for them",
		         (unsigned long long)c->targetsize, plural(c->targetsize));
		return ORVANE_ERANGE;
	}
	resultout out = {b.bytes, size, 0, 0, io, 0};
	return make(patch, patchsize, src, out, flags, c);
}

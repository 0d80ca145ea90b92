/* BPS and UPS: the header and footer, the checks in their order (the
 * patch's own CRC32, the file, the result), and the way to each format's
 * walk. */
#include <cstring>

#include "delta.h"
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

namespace {

void say(char *text, size_t n, const char *s)
{
	if (text != nullptr && n > 0)
		snprintf(text, n, "%s", s);
}

bool matches(uint64_t size, uint32_t crc, const orvane_check &c)
{
	return c.actualsize == size && c.actualcrc == crc;
}

/* The file without its first 512 bytes is the one wanted. */
bool headerhint(const unsigned char *source, size_t size, uint64_t wantsize, uint32_t wantcrc)
{
	return size >= 512 && size - 512 == wantsize &&
	       orvane_crc32(0, source + 512, size - 512) == wantcrc;
}

/* The header and footer, without counting the patch's CRC32. */
int readdelta(const unsigned char *patch, size_t patchsize, orvane_delta *d, char *message,
              size_t n)
{
	std::memset(d, 0, sizeof *d);
	say(message, n, "");
	orvane_format format = orvane_detect(patch, patchsize);
	if (format != ORVANE_BPS && format != ORVANE_UPS) {
		say(message, n, "not a BPS or UPS patch");
		return ORVANE_EFORMAT;
	}
	d->format = format;
	size_t smallest = format == ORVANE_BPS ? 19 : 18;
	if (patchsize < smallest)
		return invalid(message, n,
		               "%llu byte%s, less than the %llu of the smallest %s patch",
		               (unsigned long long)patchsize, plural(patchsize),
		               (unsigned long long)smallest, format == ORVANE_BPS ? "BPS" : "UPS");
	const unsigned char *p = patch + 4, *end = patch + patchsize - 12;
	if (!readnumber(p, end, d->sourcesize) || !readnumber(p, end, d->targetsize) ||
	    (format == ORVANE_BPS && !readnumber(p, end, d->metadatasize)))
		return invalid(message, n, "its header runs past its body or past 64 bits");
	if (d->metadatasize > uint64_t(end - p))
		return invalid(message, n, "its metadata of %llu byte%s runs past its body",
		               (unsigned long long)d->metadatasize, plural(d->metadatasize));
	d->metadata = p;
	p += d->metadatasize;
	d->body = uint64_t(p - patch);
	d->footer = patchsize - 12;
	d->sourcecrc = readle32(end);
	d->targetcrc = readle32(end + 4);
	d->patchcrc = readle32(end + 8);
	return ORVANE_OK;
}

} // namespace

int orvane_delta_read(const unsigned char *patch, size_t patchsize, orvane_delta *d, char *message,
                      size_t n)
{
	int status = readdelta(patch, patchsize, d, message, n);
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
	if (d.format == ORVANE_BPS)
		return bpswalk(patch, d, nullptr, d.sourcesize, nullptr, f, message, n);
	return upswalk(patch, d, nullptr, 0, nullptr, 0, f, message, n);
}

int orvane_delta_check(const unsigned char *patch, size_t patchsize, const unsigned char *source,
                       size_t sourcesize, unsigned flags, orvane_check *c)
{
	std::memset(c, 0, sizeof *c);
	orvane_delta d;
	int status = orvane_delta_read(patch, patchsize, &d, c->message, sizeof c->message);
	c->format = d.format;
	if (status != ORVANE_OK)
		return status;
	c->patchok = d.actualpatchcrc == d.patchcrc;
	if (!c->patchok) {
		snprintf(c->message, sizeof c->message,
		         "damaged: its CRC32 is %08X, but it says %08X", (unsigned)d.actualpatchcrc,
		         (unsigned)d.patchcrc);
		return ORVANE_EDAMAGED;
	}
	c->actualsize = sourcesize;
	c->actualcrc = orvane_crc32(0, source, sourcesize);
	c->expectedsize = d.sourcesize;
	c->expectedcrc = d.sourcecrc;
	c->targetsize = d.targetsize;
	c->targetcrc = d.targetcrc;
	c->sourceok = matches(d.sourcesize, d.sourcecrc, *c);
	if (!c->sourceok && d.format == ORVANE_UPS && matches(d.targetsize, d.targetcrc, *c)) {
		c->reversed = 1;
		c->sourceok = 1;
		c->expectedsize = d.targetsize;
		c->expectedcrc = d.targetcrc;
		c->targetsize = d.sourcesize;
		c->targetcrc = d.sourcecrc;
	}
	if (c->sourceok)
		return ORVANE_OK;
	c->headerhint = headerhint(source, sourcesize, d.sourcesize, d.sourcecrc) ||
	                (d.format == ORVANE_UPS &&
	                 headerhint(source, sourcesize, d.targetsize, d.targetcrc));
	int used;
	if (d.format == ORVANE_UPS)
		used = snprintf(c->message, sizeof c->message,
		                "for another file: it takes %llu byte%s with CRC32 %08X, or %llu "
		                "byte%s with "
		                "CRC32 %08X to undo it; the file has %llu byte%s with CRC32 %08X",
		                (unsigned long long)d.sourcesize, plural(d.sourcesize),
		                (unsigned)d.sourcecrc, (unsigned long long)d.targetsize,
		                plural(d.targetsize), (unsigned)d.targetcrc,
		                (unsigned long long)sourcesize, plural(sourcesize),
		                (unsigned)c->actualcrc);
	else
		used = snprintf(
		        c->message, sizeof c->message,
		        "for another file: it takes %llu byte%s with CRC32 %08X; the file has %llu "
		        "byte%s with CRC32 %08X",
		        (unsigned long long)d.sourcesize, plural(d.sourcesize),
		        (unsigned)d.sourcecrc, (unsigned long long)sourcesize, plural(sourcesize),
		        (unsigned)c->actualcrc);
	if (c->headerhint && used >= 0 && size_t(used) < sizeof c->message)
		snprintf(c->message + used, sizeof c->message - size_t(used),
		         "; without its first 512 bytes (a copier's header) it would be right");
	return flags & ORVANE_IGNORECHECKSUMS ? ORVANE_OK : ORVANE_EWRONGFILE;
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
	orvane_delta d;
	readdelta(patch, patchsize, &d, nullptr, 0);
	char why[sizeof c->message];
	status = d.format == ORVANE_BPS
	                 ? bpswalk(patch, d, source, sourcesize, target, nullptr, why, sizeof why)
	                 : upswalk(patch, d, source, sourcesize, target, c->targetsize, nullptr,
	                           why, sizeof why);
	if (status != ORVANE_OK) {
		std::memcpy(c->message, why, sizeof why);
		return status;
	}
	c->targetchecked = 1;
	c->actualtargetcrc = orvane_crc32(0, target, size_t(c->targetsize));
	c->targetok = c->actualtargetcrc == c->targetcrc;
	if (c->targetok)
		return ORVANE_OK;
	snprintf(c->message, sizeof c->message,
	         "the result's CRC32 is %08X, but the patch says %08X",
	         (unsigned)c->actualtargetcrc, (unsigned)c->targetcrc);
	return flags & ORVANE_IGNORECHECKSUMS ? ORVANE_OK : ORVANE_ETARGET;
}

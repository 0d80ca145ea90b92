/* The names of ABI 1 that the scheme of lib/README.md replaced: exported
 * still, each a call of its new name, until ABI 2. */
#include "orvane.h"

int orvane_whole(orvane_ending ending)
{
	return orvane_ips_whole(ending);
}

uint64_t orvane_patchedsize(uint64_t filesize, const unsigned char *patch, size_t patchsize)
{
	return orvane_ips_patched_size(filesize, patch, patchsize);
}

int orvane_apply(unsigned char *buf, size_t size, size_t capacity, const unsigned char *patch,
                 size_t patchsize, orvane_result *result)
{
	return orvane_ips_apply(buf, size, capacity, patch, patchsize, result);
}

orvane_reader *orvane_reader_new(void)
{
	return orvane_ips_reader_new();
}

void orvane_reader_free(orvane_reader *r)
{
	orvane_ips_reader_free(r);
}

int orvane_feed(orvane_reader *r, const unsigned char *block, size_t n, int last)
{
	return orvane_ips_reader_feed(r, block, n, last);
}

int orvane_next(orvane_reader *r, orvane_record *rec)
{
	return orvane_ips_reader_next(r, rec);
}

orvane_ending orvane_readerending(const orvane_reader *r)
{
	return orvane_ips_reader_ending(r);
}

uint64_t orvane_accepted(const orvane_reader *r)
{
	return orvane_ips_reader_accepted(r);
}

uint64_t orvane_trailing(const orvane_reader *r)
{
	return orvane_ips_reader_trailing(r);
}

uint32_t orvane_refusedsize(const orvane_reader *r)
{
	return orvane_ips_reader_refused_size(r);
}

size_t orvane_endingtext(orvane_ending ending, uint64_t accepted, uint64_t trailing,
                         uint32_t refusedsize, char *text, size_t n)
{
	return orvane_ips_ending_text(ending, accepted, trailing, refusedsize, text, n);
}

orvane_survey *orvane_survey_new(int dryrun)
{
	return orvane_ips_survey_new(dryrun);
}

void orvane_survey_free(orvane_survey *s)
{
	orvane_ips_survey_free(s);
}

int orvane_survey_file(orvane_survey *s, const unsigned char *block, size_t n)
{
	return orvane_ips_survey_file(s, block, n);
}

int64_t orvane_survey_record(orvane_survey *s, const orvane_record *rec)
{
	return orvane_ips_survey_record(s, rec);
}

void orvane_survey_figures(const orvane_survey *s, orvane_figures *f)
{
	orvane_ips_survey_figures(s, f);
}

orvane_creator *orvane_creator_new(uint64_t sizehint)
{
	return orvane_ips_creator_new(sizehint);
}

void orvane_creator_free(orvane_creator *c)
{
	orvane_ips_creator_free(c);
}

void orvane_create_blocks(orvane_creator *c, unsigned char **original, unsigned char **modified)
{
	orvane_ips_create_blocks(c, original, modified);
}

int orvane_create_took(orvane_creator *c, size_t o, size_t m)
{
	return orvane_ips_create_took(c, o, m);
}

uint64_t orvane_create_size(const orvane_creator *c)
{
	return orvane_ips_create_size(c);
}

size_t orvane_create_read(orvane_creator *c, unsigned char *out, size_t n)
{
	return orvane_ips_create_read(c, out, n);
}

void orvane_create_why(const orvane_creator *c, uint64_t *at, char *text, size_t n)
{
	orvane_ips_create_why(c, at, text, n);
}

int orvane_create(const unsigned char *original, size_t o, const unsigned char *modified, size_t m,
                  unsigned char **patch, size_t *size, char *message, size_t n)
{
	return orvane_ips_create(original, o, modified, m, patch, size, message, n);
}

size_t orvane_recordhead(unsigned char head[8], const orvane_record *rec)
{
	return orvane_ips_record_head(head, rec);
}

int orvane_shiftrecord(const orvane_record *rec, int64_t delta, orvane_record *moved, int64_t *at)
{
	return orvane_ips_shift_record(rec, delta, moved, at);
}

size_t orvane_shiftwhy(const orvane_record *rec, uint64_t number, int64_t delta, char *text,
                       size_t n)
{
	return orvane_ips_shift_why(rec, number, delta, text, n);
}

int orvane_shift(const unsigned char *patch, size_t patchsize, int64_t delta, unsigned char *out,
                 size_t outcap, size_t *outsize, char *message, size_t n)
{
	return orvane_ips_shift(patch, patchsize, delta, out, outcap, outsize, message, n);
}

int orvane_vcdiff_applybuffer(const unsigned char *patch, size_t patchsize,
                              const unsigned char *source, size_t sourcesize, unsigned char *target,
                              size_t capacity, unsigned flags, orvane_vcdiff_check *c)
{
	return orvane_vcdiff_apply_buffer(patch, patchsize, source, sourcesize, target, capacity,
	                                  flags, c);
}

/* The survey of a whole patch in one call, for orvane.js's summary(): a
 * million records would otherwise be two million calls from JavaScript. */
#include "../lib/orvane.h"

int orvane_wasm_survey(orvane_reader *r, orvane_survey *s, orvane_record *rec);

/* Returns ORVANE_OK once the reader has no more records, or ORVANE_ENOMEM. */
int orvane_wasm_survey(orvane_reader *r, orvane_survey *s, orvane_record *rec)
{
	while (orvane_ips_reader_next(r, rec) == 1)
		if (orvane_ips_survey_record(s, rec) < 0)
			return ORVANE_ENOMEM;
	return ORVANE_OK;
}

/* Where the library's structures keep their fields in the WebAssembly build,
 * for orvane.js, which reads them in the module's memory: the glue asks
 * the compiler rather than repeating its layout. The order is the one
 * orvane.js names them in. */
#include <stddef.h>

#include "../lib/orvane.h"

static const unsigned int layout[] = {
        sizeof(orvane_record),
        offsetof(orvane_record, offset),
        offsetof(orvane_record, length),
        offsetof(orvane_record, run),
        offsetof(orvane_record, value),
        offsetof(orvane_record, data),

        sizeof(orvane_result),
        offsetof(orvane_result, ending),
        offsetof(orvane_result, status),
        offsetof(orvane_result, records),
        offsetof(orvane_result, size),
        offsetof(orvane_result, refusedsize),
        offsetof(orvane_result, message),

        sizeof(orvane_figures),
        offsetof(orvane_figures, literals),
        offsetof(orvane_figures, runs),
        offsetof(orvane_figures, overlaps),
        offsetof(orvane_figures, written),
        offsetof(orvane_figures, lowest),
        offsetof(orvane_figures, highest),
        offsetof(orvane_figures, dryrun),
        offsetof(orvane_figures, oldsize),
        offsetof(orvane_figures, newsize),
        offsetof(orvane_figures, changed),
        offsetof(orvane_figures, gaps),
        offsetof(orvane_figures, firstgap),
        offsetof(orvane_figures, gapat),
        offsetof(orvane_figures, gapend),
        offsetof(orvane_figures, headerhint),
};

const unsigned int *orvane_wasm_layout(void);

const unsigned int *orvane_wasm_layout(void)
{
	return layout;
}

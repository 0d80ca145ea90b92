/* Where the library's structures keep their fields in the WebAssembly build,
 * for orvane.js, which reads them in the module's memory: the glue asks
 * the compiler rather than repeating its layout. The names, in the same
 * order, let orvane.js check at load that it reads the fields it means. */
#include <stddef.h>

#include "../lib/orvane.h"

/* clang-format off */
#define STRUCTURES(S, F) \
	S(record) F(record, offset) F(record, length) F(record, run) F(record, value) \
		F(record, data) \
	S(result) F(result, ending) F(result, status) F(result, records) F(result, size) \
		F(result, refusedsize) F(result, message) \
	S(figures) F(figures, literals) F(figures, runs) F(figures, overlaps) F(figures, written) \
		F(figures, lowest) F(figures, highest) F(figures, dryrun) F(figures, oldsize) \
		F(figures, newsize) F(figures, changed) F(figures, gaps) F(figures, firstgap) \
		F(figures, gapat) F(figures, gapend) F(figures, headerhint) \
	S(delta) F(delta, sourcesize) F(delta, targetsize) F(delta, metadatasize) \
		F(delta, metadata) F(delta, sourcecrc) F(delta, targetcrc) F(delta, patchcrc) \
		F(delta, actualpatchcrc) \
	S(deltafigures) F(deltafigures, actions) F(deltafigures, bytes) F(deltafigures, hunks) \
		F(deltafigures, changed) \
	S(check) F(check, patchok) F(check, reversed) F(check, sourceok) F(check, expectedsize) \
		F(check, expectedcrc) F(check, actualsize) F(check, actualcrc) F(check, headerhint) \
		F(check, targetsize) F(check, targetchecked) F(check, targetok) F(check, targetcrc) \
		F(check, actualtargetcrc) F(check, message) \
	S(vcdiff_info) F(vcdiff_info, version) F(vcdiff_info, indicator) \
		F(vcdiff_info, compressor) F(vcdiff_info, hasappheader) F(vcdiff_info, appheader) \
		F(vcdiff_info, appheadersize) F(vcdiff_info, targetname) F(vcdiff_info, sourcename) \
		F(vcdiff_info, targetnamesize) F(vcdiff_info, sourcenamesize) \
		F(vcdiff_info, hassourcedigest) F(vcdiff_info, hastargetdigest) \
		F(vcdiff_info, sourcedigest) F(vcdiff_info, targetdigest) F(vcdiff_info, windows) \
		F(vcdiff_info, sourcewindows) F(vcdiff_info, targetwindows) \
		F(vcdiff_info, checkedwindows) F(vcdiff_info, largestwindow) \
		F(vcdiff_info, largestsegment) F(vcdiff_info, readssource) F(vcdiff_info, sourcelow) \
		F(vcdiff_info, sourcehigh) F(vcdiff_info, targetsize) F(vcdiff_info, memory) \
	S(vcdiff_figures) F(vcdiff_figures, instructions) F(vcdiff_figures, bytes) \
	S(vcdiff_check) F(vcdiff_check, sourcechecked) F(vcdiff_check, sourceok) \
		F(vcdiff_check, alreadypatched) F(vcdiff_check, neededsize) F(vcdiff_check, window) \
		F(vcdiff_check, expectedadler) F(vcdiff_check, actualadler) \
		F(vcdiff_check, targetchecked) F(vcdiff_check, targetok) F(vcdiff_check, written) \
		F(vcdiff_check, memory) F(vcdiff_check, message)
/* clang-format on */

#define SIZE(s) sizeof(orvane_##s),
#define OFFSET(s, f) offsetof(orvane_##s, f),
#define STRUCTNAME(s) "\n" #s
#define FIELDNAME(s, f) " " #f

static const unsigned int layout[] = {STRUCTURES(SIZE, OFFSET)};
static const char names[] = STRUCTURES(STRUCTNAME, FIELDNAME);

const unsigned int *orvane_wasm_layout(void);
const char *orvane_wasm_layoutnames(void);

/* Each structure's size, then its fields' offsets, in the order of names. */
const unsigned int *orvane_wasm_layout(void)
{
	return layout;
}

/* A line for each structure: its name, then its fields'. */
const char *orvane_wasm_layoutnames(void)
{
	return names;
}

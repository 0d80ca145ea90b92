/* VCDIFF's row: it names the format and tells it by its magic. Its read,
 * check and walk are the delta calls', which take a patch whole with BPS's
 * and UPS's CRC32 footer: VCDIFF goes window by window through its own
 * calls (orvane_vcdiff_*), so they stay null, and the delta calls refuse it
 * as ORVANE_EFORMAT, "not a BPS or UPS patch". */
#include "format.h"

const formatinfo vcdiffformat = {ORVANE_VCDIFF,
                                 "VCDIFF",
                                 "vcdiff",
                                 ".xdelta .xdelta3 .vcdiff .delta",
                                 {0xD6, 0xC3, 0xC4},
                                 3,
                                 /* the header, and one empty window */
                                 5 + 7,
                                 nullptr,
                                 nullptr,
                                 nullptr};

/* VCDIFF's row: told by its magic and named. The delta calls' read, check
 * and walk are null, so those calls refuse it as not a BPS or UPS patch. */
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

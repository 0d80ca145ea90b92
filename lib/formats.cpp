/* Every format the library reads, one row each, in orvane_format's order
 * (orvane_formats numbers them so): adding a format is its folder, with its
 * row, and a line here. The shared code (common/) reaches the formats only
 * through this table. */
#include "bps/format.h"
#include "ips/format.h"
#include "ups/format.h"

/* VCDIFF's row, until lib/vcdiff/ defines it (as vcdiffformat, in its
 * format.cpp, declared in its format.h like the others'). It is told by its
 * magic and named; VCDIFF is read window by window through its own calls
 * (orvane_vcdiff_*), so the delta calls' read, check and walk are null and
 * those calls refuse it as not a BPS or UPS patch. */
static const formatinfo vcdiffformat = {ORVANE_VCDIFF,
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

const formatinfo *const formattable[] = {&ipsformat, &bpsformat, &upsformat, &vcdiffformat};
const size_t formatcount = sizeof formattable / sizeof formattable[0];

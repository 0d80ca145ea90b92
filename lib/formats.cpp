/* Every format the library reads, one row each, in orvane_format's order
 * (orvane_formats numbers them so): adding a format is its folder, with its
 * row, and a line here. The shared code (common/) reaches the formats only
 * through this table. */
#include "bps/format.h"
#include "ips/format.h"
#include "ups/format.h"

/* VCDIFF's row stays here until lib/vcdiff/ has its own (vcdiffformat in
 * its format.cpp, declared in its format.h and included above, as the
 * others). It names the format and tells it by its magic. Its read, check
 * and walk are the delta calls', which take a patch whole with BPS's and
 * UPS's CRC32 footer: VCDIFF goes window by window through its own calls
 * (orvane_vcdiff_*), so they stay null, and the delta calls refuse it as
 * ORVANE_EFORMAT, "not a BPS or UPS patch". */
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

/* Every format the library reads, one row each, in orvane_format's order
 * (orvane_formats numbers them so): adding a format is its folder, with its
 * row, and a line here. The shared code (common/) reaches the formats only
 * through this table. */
#include "bps/format.h"
#include "ips/format.h"
#include "ups/format.h"
#include "vcdiff/format.h"

const formatinfo *const formattable[] = {&ipsformat, &bpsformat, &upsformat, &vcdiffformat};
const size_t formatcount = sizeof formattable / sizeof formattable[0];

#include "../common/dat.h"
#include "orvane-show.h"

/* A file alone, not a patch: its identity, read once, and what --expect and
 * --dat say of it. */
int showidentity(const char *name, const char *expected, const char *datname)
{
	if (expected != nullptr)
		checkexpected(expected);
	std::vector<datrom> dat;
	if (datname != nullptr)
		dat = readdat(datname);
	identity id = identifyfile(name);
	bool bare = false;
	if (expected != nullptr)
		expect(id, name, expected, &bare);
	std::string out = identitylines(id, "");
	if (expected != nullptr)
		out += std::string("expected: ") + expectedkind(expected) +
		       (bare ? std::string(" matches, without the ") + headername(id) + "\n"
		             : " matches\n");
	if (datname != nullptr)
		out += dumplines(dat, datname, id, "");
	fwrite(out.data(), 1, out.size(), stdout);
	return statusok;
}

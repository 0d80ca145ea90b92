#include <algorithm>
#include <cstring>
#include <string>

#include "common.h"
#include "patch.h"

patchrecord record;
patchend ending;
uint64_t accepted;
uint64_t trailing;
uint32_t refusedsize;

static FILE *patch;
static const char *patchname;
static unsigned char buffer[1 << 18];

/*
 * The patch, front to back; numbers are unsigned, most significant byte first.
 *
 *	header		5	"PATCH"
 *	records, each:
 *	  offset	3	"EOF" ends the patch instead
 *	  size		2	bytes of data; 0 makes it a run record
 *	  data		size	(literal record) at most 50000 bytes, else refused
 *	  run length	2	(run record)
 *	  run value	1	(run record)
 *	end marker	3	"EOF"; what follows is ignored
 *
 * A patch that ends between records ends like one with the end marker.
 */
static size_t held, used; /* buffer[used..held) is read and not yet taken */

/* Fields are taken from a buffer of our own: a patch may hold millions of
 * records, and a library call for each field would cost more than the
 * reading. */
static size_t take(void *to, size_t n)
{
	unsigned char *into = static_cast<unsigned char *>(to);
	size_t got = 0;
	while (got < n) {
		if (used == held) {
			used = 0;
			held = fread(buffer, 1, sizeof buffer, patch);
			if (held == 0) {
				if (ferror(patch))
					errnofailed(patchname);
				break;
			}
		}
		size_t k = std::min(n - got, held - used);
		memcpy(into + got, buffer + used, k);
		used += k;
		got += k;
	}
	return got;
}

void openpatch(const char *name)
{
	patchname = name;
	patch = fopen(name, "rb");
	if (patch == nullptr)
		errnofailed(name);
	setvbuf(patch, nullptr, _IONBF, 0);
	char header[5];
	ending = take(header, 5) == 5 && memcmp(header, "PATCH", 5) == 0 ? reading : notips;
}

static bool stop(patchend how)
{
	ending = how;
	return false;
}

bool nextrecord()
{
	unsigned char field[5];
	if (ending != reading)
		return false;
	size_t got = take(field, 3);
	if (got == 0)
		return stop(atend);
	if (got < 3)
		return stop(truncated);
	if (memcmp(field, "EOF", 3) == 0) {
		static unsigned char rest[1 << 16];
		for (size_t n; (n = take(rest, sizeof rest)) > 0;)
			trailing += n;
		return stop(atmarker);
	}
	record.offset = uint32_t(field[0]) << 16 | uint32_t(field[1]) << 8 | field[2];
	if (take(field, 2) < 2)
		return stop(truncated);
	record.length = uint32_t(field[0]) << 8 | field[1];
	record.run = record.length == 0;
	if (record.run) {
		if (take(field, 3) < 3)
			return stop(truncated);
		record.length = uint32_t(field[0]) << 8 | field[1];
		record.value = field[2];
	} else if (record.length > maxliteral) {
		refusedsize = record.length;
		return stop(refused);
	} else if (take(record.data, record.length) < record.length) {
		return stop(truncated);
	}
	accepted++;
	return true;
}

void closepatch()
{
	fclose(patch);
}

const char *endingtext()
{
	static std::string text;
	std::string k = std::to_string(accepted + 1);
	switch (ending) {
	case atmarker:
		text = "at the end marker";
		if (trailing > 0)
			text += ", " + std::to_string(trailing) +
			        (trailing == 1 ? " byte after it ignored"
			                       : " bytes after it ignored");
		break;
	case atend:
		text = "without an end marker";
		break;
	case truncated:
		text = "truncated inside record " + k;
		break;
	case refused:
		text = "record " + k + " refused (a literal of " + std::to_string(refusedsize) +
		       " bytes, more than 50000)";
		break;
	default:
		text = "not an IPS patch";
	}
	return text.c_str();
}

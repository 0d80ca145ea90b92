/*
 * Reads a DAT into a flat list of its roms and looks a file's digests up in that list. readdat
 * hands the file to expat block by block; opened and closed are called from within XML_Parse,
 * share one datreader and go by its depth to tell the root, the games and their roms apart. A
 * handler that meets a bad value leaves its words through stop, and readdat ends the run with them
 * and the line. dumplines then goes through the list with matchesrom, a second time when the file
 * has a header.
 */
#include <cerrno>
#include <cstring>

#include <expat.h>

#include "common.h"
#include "dat.h"

/* <datafile><header>...</header><game name="..."><rom name="..." size="..."
 * crc="..." md5="..." sha1="..." sha256="..."/>...</game>...</datafile>;
 * MAME's DATs say machine for game. Other elements are skipped. */
struct datreader {
	XML_Parser parser;
	const char *name;
	std::vector<datrom> *roms;
	std::string game, error;
	// Elements open at this point, the one just opened included: 1 at the root, 2 at a game, 3 at
	// a rom.
	int depth;
};

static const char *attribute(const XML_Char **attributes, const char *key)
{
	// expat gives names and values in turn, ended by a null, hence the step of two.
	for (int i = 0; attributes[i] != nullptr; i += 2)
		if (std::strcmp(attributes[i], key) == 0)
			return attributes[i + 1];
	return nullptr;
}

/* A hash as given: empty, or its hex digits lowercase; false when it is no
 * hash of that length. */
static bool takehash(const char *value, size_t digits, std::string &out)
{
	out.clear();
	// A hash that is absent or empty passes and leaves out empty, which matchesrom takes as not
	// given.
	if (value == nullptr || *value == '\0')
		return true;
	for (const char *c = value; *c != '\0'; c++) {
		if (!std::isxdigit(static_cast<unsigned char>(*c)))
			return false;
		out += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
	}
	return out.size() == digits;
}

static void stop(datreader &r, const std::string &why)
{
	// The first reason is kept, since expat may still call a handler after it is told to stop.
	// XML_FALSE makes the stop final, so XML_Parse returns an error and readdat reaches its
	// failure.
	if (r.error.empty())
		r.error = why;
	XML_StopParser(r.parser, XML_FALSE);
}

static void XMLCALL opened(void *user, const XML_Char *element, const XML_Char **attributes)
{
	datreader &r = *static_cast<datreader *>(user);
	// Counted before any test, for skipped elements too, because closed takes one off for each
	// element.
	r.depth++;
	if (r.depth == 1 && std::strcmp(element, "datafile") != 0)
		return stop(r, std::string("not a Logiqx XML DAT: its root is <") + element +
		                       ">, not <datafile>");
	if (r.depth == 2 &&
	    (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0)) {
		const char *name = attribute(attributes, "name");
		r.game = name != nullptr ? name : "";
		return;
	}
	if (r.depth != 3 || std::strcmp(element, "rom") != 0)
		return;
	datrom rom;
	const char *name = attribute(attributes, "name");
	rom.game = r.game;
	rom.name = name != nullptr ? name : "";
	rom.sized = false;
	rom.size = 0;
	if (const char *size = attribute(attributes, "size")) {
		// size="" is no size at all, while size="0" is a size that matchesrom compares.
		rom.sized = *size != '\0';
		for (const char *c = size; *c != '\0'; c++) {
			// Up to this bound, ten times the size plus a digit of 9 still fits in 64 bits.
			if (*c < '0' || *c > '9' || rom.size > (UINT64_MAX - 9) / 10)
				return stop(r, std::string("rom size \"") + size +
				                       "\" is not a number");
			rom.size = rom.size * 10 + static_cast<uint64_t>(*c - '0');
		}
	}
	static const struct {
		const char *key;
		size_t digits;
		std::string datrom::*field;
	} hashes[] = {{"crc", 8, &datrom::crc32},
	              {"md5", 32, &datrom::md5},
	              {"sha1", 40, &datrom::sha1},
	              {"sha256", 64, &datrom::sha256}};
	for (const auto &h : hashes) {
		const char *value = attribute(attributes, h.key);
		// A null value never gets into the message: takehash accepts it.
		if (!takehash(value, h.digits, rom.*h.field))
			return stop(r, std::string("rom ") + h.key + " \"" + value + "\" is not " +
			                       std::to_string(h.digits) + " hex digits");
	}
	r.roms->push_back(rom);
}

static void XMLCALL closed(void *user, const XML_Char *)
{
	static_cast<datreader *>(user)->depth--;
}

std::vector<datrom> readdat(const char *name)
{
	std::vector<datrom> roms;
	FILE *f = openinput(name);
	datreader r{XML_ParserCreate(nullptr), name, &roms, "", "", 0};
	if (r.parser == nullptr)
		filefailed(name, strerror(ENOMEM));
	XML_SetUserData(r.parser, &r);
	XML_SetElementHandler(r.parser, opened, closed);
	static char block[1 << 16];
	for (bool last = false; !last;) {
		size_t n = fread(block, 1, sizeof block, f);
		if (ferror(f))
			errnofailed(name);
		// A short read marks the end. A file of exactly 65,536 bytes takes a second turn with n 0,
		// which only tells expat that the document is over.
		last = n < sizeof block;
		if (XML_Parse(r.parser, block, static_cast<int>(n), last) != XML_STATUS_ERROR)
			continue;
		// After stop, expat's own error says merely that parsing was aborted, so the handler's
		// reason goes first.
		std::string why =
		        r.error.empty() ? XML_ErrorString(XML_GetErrorCode(r.parser)) : r.error;
		fail(statuserror, "%s: line %lu: %s", name,
		     static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)), why.c_str());
	}
	XML_ParserFree(r.parser);
	fclose(f);
	return roms;
}

static bool matchesrom(const datrom &rom, const digests &d)
{
	if (rom.sized && rom.size != d.size)
		return false;
	// An entry with no hash matches nothing; by its size alone it would match every file of that
	// length.
	if (rom.crc32.empty() && rom.md5.empty() && rom.sha1.empty() && rom.sha256.empty())
		return false;
	// Each hash given has to agree: with a crc and a sha1 in the entry, one of them is not enough.
	return (rom.crc32.empty() || rom.crc32 == d.crc32) &&
	       (rom.md5.empty() || rom.md5 == d.md5) && (rom.sha1.empty() || rom.sha1 == d.sha1) &&
	       (rom.sha256.empty() || rom.sha256 == d.sha256);
}

/* Names as the DAT gives them, each control character as \xNN. */
static std::string printable(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		// A newline becomes \x0A, so a name cannot break its line. Bytes from 0x80 up pass as they
		// are, which keeps UTF-8 names whole.
		if (c < 0x20 || c == 0x7f) {
			char hex[5];
			snprintf(hex, sizeof hex, "\\x%02X", c);
			out += hex;
		} else {
			out += static_cast<char>(c);
		}
	}
	return out;
}

/* "Game (USA).sfc" is the game's own name, and so is none; "Game (USA)
 * (Track 2).bin" is named. */
static bool ownname(const datrom &rom)
{
	size_t dot = rom.name.rfind('.');
	return rom.name.empty() || rom.name == rom.game ||
	       (dot != std::string::npos && rom.name.substr(0, dot) == rom.game);
}

std::string dumplines(const std::vector<datrom> &dat, const char *datname, const identity &id,
                      const char *prefix)
{
	std::string out;
	// Matches of the whole file come first, then those without the header, each in the DAT's
	// order. The line for no entry is written only when both passes found nothing.
	for (int k = 0; k < (id.header == noheader ? 1 : 2); k++)
		for (const datrom &rom : dat)
			if (matchesrom(rom, k == 0 ? id.whole : id.bare)) {
				out += std::string(prefix) + (k == 0 ? "" : "headerless ") +
				       "dump: " + printable(rom.game);
				if (!ownname(rom))
					out += " (rom: " + printable(rom.name) + ")";
				out += "\n";
			}
	if (out.empty())
		out = std::string(prefix) + "dump: in no entry of " + datname + "\n";
	return out;
}

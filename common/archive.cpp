#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <vector>

#include "archive.h"
#include "common.h"
#include "orvane.h"
#include "system.h"

#ifdef ORVANE_ARCHIVE
#include <archive.h>
#include <archive_entry.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#else
#include <clocale>
#include <locale.h>
#include <unistd.h>
#endif
#endif

namespace {

struct member {
	std::string shown;   /* "hack.zip:patch.bps" */
	std::string archive; /* the archive, as given */
	std::string name;    /* the member's name in it */
	FILE *f;             /* the member unpacked, never read itself */
};

/* Stable addresses: the names handed out point into them. */
std::list<member> members;
std::list<std::string> archives; /* named by ARCHIVE:MEMBER */

enum archivekind { noarchive, zip, sevenzip, gz, rar };

/* By the first bytes, which no patch begins with: a file that does not
 * begin so is read as it is, whatever its name. */
archivekind kindof(const char *name)
{
	FILE *f = fopen(name, "rb");
	if (f == nullptr)
		return noarchive;
	unsigned char b[8] = {0};
	size_t n = fread(b, 1, sizeof b, f);
	fclose(f);
	if (n >= 4 && b[0] == 'P' && b[1] == 'K' &&
	    ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6)))
		return zip;
	if (n >= 6 && std::memcmp(b, "7z\xBC\xAF\x27\x1C", 6) == 0)
		return sevenzip;
	if (n >= 3 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8)
		return gz;
	if (n >= 7 && std::memcmp(b, "Rar!\x1A\x07", 6) == 0)
		return rar;
	return noarchive;
}

bool isfile(const char *name)
{
	std::error_code ec;
	return std::filesystem::is_regular_file(pathof(name), ec);
}

const member *find(const char *name)
{
	for (const member &m : members)
		if (m.shown.c_str() == name)
			return &m;
	return nullptr;
}

std::string basenameof(const std::string &name)
{
	size_t slash = name.find_last_of("/\\");
	return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

#ifndef ORVANE_ARCHIVE

namespace {

[[noreturn]] const char *takefrom(const char *archive, archivekind, const std::string *, memberkind)
{
	fail(statuserror, "%s: this build of %s cannot read archives: unpack it first", archive,
	     program);
}

} // namespace

#else

namespace {

std::string lowered(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
	return s;
}

/* The extension of a member's name, lower case, with its dot. */
std::string extensionof(const std::string &name)
{
	size_t slash = name.find_last_of("/\\"), dot = name.rfind('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		return "";
	return lowered(name.substr(dot));
}

/* A member's name as messages show it: a control character in it would
 * reach the terminal. */
std::string printable(const std::string &name)
{
	std::string out;
	for (char c : name) {
		unsigned char b = static_cast<unsigned char>(c);
		if (b < 0x20 || b == 0x7F || c == '\\') {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02X", b);
			out += hex;
		} else {
			out += c;
		}
	}
	return out;
}

/* What is unpacked, at most: 4 GiB unless ORVANE_UNPACK_LIMIT gives a
 * number of bytes. */
uint64_t unpacklimit()
{
	const char *given = getenv("ORVANE_UNPACK_LIMIT");
	if (given != nullptr && *given >= '0' && *given <= '9') {
		char *end;
		errno = 0;
		unsigned long long n = strtoull(given, &end, 10);
		if (*end == '\0' && errno == 0)
			return n;
	}
	return uint64_t(1) << 32;
}

std::string limittext()
{
	uint64_t limit = unpacklimit();
	if (limit >= (uint64_t(1) << 30) && limit % (uint64_t(1) << 30) == 0)
		return std::to_string(limit >> 30) + " GiB";
	return grouped(limit) + " byte" + plural(limit);
}

/* The archive read through the file as the program opened it. */
struct source {
	FILE *f;
	const char *name;
	uint64_t at, size;
	unsigned char block[1 << 16];
};

la_ssize_t readblock(struct archive *a, void *user, const void **buffer)
{
	source &s = *static_cast<source *>(user);
	size_t n = fread(s.block, 1, sizeof s.block, s.f);
	if (n == 0 && ferror(s.f)) {
		archive_set_error(a, errno, "%s", strerror(errno));
		return -1;
	}
	s.at += n;
	*buffer = s.block;
	return la_ssize_t(n);
}

la_int64_t seekblock(struct archive *, void *user, la_int64_t offset, int whence)
{
	source &s = *static_cast<source *>(user);
	int64_t base = whence == SEEK_SET   ? 0
	               : whence == SEEK_CUR ? int64_t(s.at)
	                                    : int64_t(s.size);
	if (offset < -base || !seekto(s.f, uint64_t(base + offset)))
		return ARCHIVE_FATAL;
	s.at = uint64_t(base + offset);
	return la_int64_t(s.at);
}

la_int64_t skipblock(struct archive *a, void *user, la_int64_t n)
{
	return seekblock(a, user, n, SEEK_CUR) < 0 ? 0 : n;
}

/* What one member is, from the first pass. */
struct entry {
	std::string name, shown; /* as it is, and as messages show it */
	bool sized;
	uint64_t size;
	bool encrypted;
	unsigned char first[16];
	size_t firstn;
};

void closearchive(struct archive *a);

/* Frees a, as every failure below does before it ends the run. */
[[noreturn]] void damaged(const source &s, struct archive *a, const std::string &member)
{
	const char *why = archive_error_string(a);
	std::string reason = why != nullptr ? why : "it ends too soon";
	/* 7z's headers may be encrypted too, and libarchive reads none that are. */
	bool encrypted = archive_read_has_encrypted_entries(a) > 0 ||
	                 reason.find("ncrypt") != std::string::npos;
	closearchive(a);
	if (encrypted)
		fail(statuserror,
		     "%s: encrypted (%s), which %s does not unpack: unpack it with the password "
		     "first",
		     s.name, reason.c_str(), program);
	fail(statuserror, "%s: cannot be unpacked%s (%s): damaged or incomplete; download it again",
	     s.name, member.empty() ? "" : (", at " + member).c_str(), reason.c_str());
}

/* libarchive gives members' names in the C library's locale, and none past
 * ASCII in the C locale the programs run in: they are read in UTF-8, where
 * the system has a locale for it (a static build run by an emulator may
 * have none it can read: a name past ASCII is then "?"). */
void utf8names()
{
#ifndef _WIN32
	static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
	if (utf8 == locale_t(0))
		utf8 = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
	if (utf8 != locale_t(0))
		uselocale(utf8);
#endif
}

void closearchive(struct archive *a)
{
	archive_read_free(a);
#ifndef _WIN32
	uselocale(LC_GLOBAL_LOCALE);
#endif
}

struct archive *openarchive(source &s, archivekind kind)
{
	utf8names();
	struct archive *a = archive_read_new();
	if (a == nullptr)
		filefailed(s.name, strerror(ENOMEM));
	switch (kind) {
	case zip:
		archive_read_support_format_zip(a);
		break;
	case sevenzip:
		archive_read_support_format_7zip(a);
		break;
	case rar:
		archive_read_support_format_rar(a);
		archive_read_support_format_rar5(a);
		break;
	default:
		/* Not tar as well: a game beginning with zeros would be an empty tar. */
		archive_read_support_filter_gzip(a);
		archive_read_support_format_raw(a);
		break;
	}
	if (!seekto(s.f, 0))
		errnofailed(s.name);
	s.at = 0;
	archive_read_set_read_callback(a, readblock);
	archive_read_set_seek_callback(a, seekblock);
	archive_read_set_skip_callback(a, skipblock);
	archive_read_set_callback_data(a, &s);
	if (archive_read_open1(a) != ARCHIVE_OK)
		damaged(s, a, "");
	return a;
}

/* Encrypted, by the member's header (zip's) or by libarchive's refusal to
 * read its data. */
bool encryptedentry(struct archive_entry *e)
{
	return archive_entry_is_encrypted(e) != 0;
}

std::vector<entry> listentries(source &s, archivekind kind)
{
	std::vector<entry> list;
	struct archive *a = openarchive(s, kind);
	struct archive_entry *e;
	for (;;) {
		int r = archive_read_next_header(a, &e);
		if (r == ARCHIVE_EOF)
			break;
		if (r < ARCHIVE_WARN)
			damaged(s, a, "");
		if (archive_entry_filetype(e) != AE_IFREG)
			continue;
		entry m;
		/* In UTF-8, by utf8names. */
		const char *name = archive_entry_pathname_utf8(e);
		if (name == nullptr)
			name = archive_entry_pathname(e);
		m.name = name != nullptr ? name : "?";
#ifdef _WIN32
		/* There, in the process's code page, as the command line's names. */
		if (const wchar_t *wide = archive_entry_pathname_w(e))
			m.name = nameof(std::filesystem::path(wide));
#endif
		/* A gzip file holds one, named after the file without its .gz. */
		if (archive_format(a) == ARCHIVE_FORMAT_RAW) {
			std::string base = basenameof(nameof(pathof(s.name)));
			m.name = lowered(extensionof(base)) == ".gz"
			                 ? base.substr(0, base.size() - 3)
			                 : base;
		}
		m.shown = printable(m.name);
		m.sized = archive_entry_size_is_set(e) != 0;
		m.size = m.sized ? uint64_t(archive_entry_size(e)) : 0;
		m.encrypted = encryptedentry(e);
		m.firstn = 0;
		if (!m.encrypted) {
			la_ssize_t got = archive_read_data(a, m.first, sizeof m.first);
			if (got < 0) {
				if (encryptedentry(e) || archive_read_has_encrypted_entries(a) > 0)
					m.encrypted = true;
				else
					damaged(s, a, m.shown);
			} else {
				m.firstn = size_t(got);
			}
		}
		list.push_back(m);
	}
	closearchive(a);
	return list;
}

bool named(const std::string &name, const char *const *extensions)
{
	std::string ext = extensionof(name);
	for (const char *const *x = extensions; *x != nullptr; x++)
		if (ext == *x)
			return true;
	return false;
}

bool patchnamed(const std::string &name)
{
	std::string ext = extensionof(name);
	for (int k = 1; !ext.empty() && k <= orvane_formats(); k++) {
		std::string list =
		        std::string(" ") + orvane_format_extensions(orvane_format(k)) + " ";
		if (list.find(" " + ext + " ") != std::string::npos)
			return true;
	}
	return false;
}

bool detected(const entry &m)
{
	return orvane_detect(m.first, m.firstn) != ORVANE_NOTAPATCH;
}

/* What comes beside a hack or a game: never the file to patch. */
const char *const beside[] = {".txt",  ".nfo",    ".diz", ".md",  ".htm",  ".html", ".pdf",
                              ".doc",  ".docx",   ".rtf", ".png", ".jpg",  ".jpeg", ".gif",
                              ".bmp",  ".webp",   ".ico", ".url", ".ini",  ".sfv",  ".md5",
                              ".sha1", ".sha256", ".crc", ".log", ".json", ".xml",  nullptr};

/* A Mac's zip keeps its files' attributes in entries of their own. */
bool attributes(const std::string &name)
{
	return name.compare(0, 9, "__MACOSX/") == 0 || basenameof(name) == ".DS_Store";
}

std::vector<size_t> fitting(const std::vector<entry> &list, memberkind kind)
{
	std::vector<size_t> fit, detectednamed, detectedonly, namedonly;
	for (size_t k = 0; k < list.size(); k++) {
		const entry &m = list[k];
		if (attributes(m.name) || (kind == patchmember && named(m.name, beside)))
			continue;
		bool d = detected(m), n = patchnamed(m.name);
		if (kind == filemember) {
			if (!d && !n && !named(m.name, beside))
				fit.push_back(k);
			continue;
		}
		if (d && n)
			detectednamed.push_back(k);
		else if (d)
			detectedonly.push_back(k);
		else if (n)
			namedonly.push_back(k);
	}
	if (kind == filemember)
		return fit;
	if (!detectednamed.empty())
		return detectednamed;
	return !detectedonly.empty() ? detectedonly : namedonly;
}

std::string kindwords(memberkind kind, size_t n)
{
	if (kind == patchmember)
		return n == 1 ? "patch" : "patches";
	return n == 1 ? "file that may be the game" : "files that may be the game";
}

std::string formatwords()
{
	std::string list;
	int n = orvane_formats();
	for (int f = 1; f <= n; f++)
		list += std::string(f == 1   ? ""
		                    : f == n ? " or "
		                             : ", ") +
		        orvane_format_name(orvane_format(f));
	return list;
}

/* A file that no other program sees, and that is gone however the run
 * ends: tmpfile's, which on Windows is made in the drive's root, where a
 * user may not write; there, one in the user's temporary folder that the
 * system deletes once its last handle is closed. */
FILE *tempfile()
{
#ifdef _WIN32
	std::error_code ec;
	std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
	if (ec) {
		errno = ENOENT;
		return nullptr;
	}
	std::random_device seed;
	for (int k = 0; k < 100; k++) {
		wchar_t name[32];
		swprintf(name, 32, L".orvane-%08x", static_cast<unsigned>(seed()));
		int fd = _wopen((dir / name).c_str(),
		                _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY |
		                        _O_SHORT_LIVED,
		                _S_IREAD | _S_IWRITE);
		if (fd >= 0)
			return _fdopen(fd, "w+b");
		if (errno != EEXIST)
			return nullptr;
	}
	return nullptr;
#else
	return tmpfile();
#endif
}

/* The member unpacked, counted against the limit as it comes. */
FILE *unpack(source &s, archivekind kind, size_t index, const entry &m)
{
	uint64_t limit = unpacklimit();
	if (m.encrypted)
		fail(statuserror,
		     "%s: %s is encrypted, which %s does not unpack: unpack it with the password "
		     "first",
		     s.name, m.shown.c_str(), program);
	if (m.sized && m.size > limit)
		fail(statuserror,
		     "%s: %s unpacks to %s bytes, more than the %s that %s unpacks from an archive "
		     "(ORVANE_UNPACK_LIMIT): unpack it first",
		     s.name, m.shown.c_str(), grouped(m.size).c_str(), limittext().c_str(),
		     program);
	FILE *out = tempfile();
	if (out == nullptr)
		fail(statuserror, "%s: cannot unpack %s: no temporary file: %s", s.name,
		     m.shown.c_str(), strerror(errno));
	struct archive *a = openarchive(s, kind);
	struct archive_entry *e;
	size_t k = 0;
	for (;;) {
		int r = archive_read_next_header(a, &e);
		if (r == ARCHIVE_EOF)
			damaged(s, a, m.shown);
		if (r < ARCHIVE_WARN)
			damaged(s, a, "");
		if (archive_entry_filetype(e) == AE_IFREG && k++ == index)
			break;
	}
	static unsigned char block[1 << 16];
	uint64_t total = 0;
	for (;;) {
		la_ssize_t got = archive_read_data(a, block, sizeof block);
		if (got < 0)
			damaged(s, a, m.shown);
		if (got == 0)
			break;
		total += uint64_t(got);
		if (total > limit) {
			closearchive(a);
			fail(statuserror,
			     "%s: %s unpacks to more than the %s that %s unpacks from an archive "
			     "(ORVANE_UNPACK_LIMIT): unpack it first",
			     s.name, m.shown.c_str(), limittext().c_str(), program);
		}
		if (fwrite(block, 1, size_t(got), out) != size_t(got)) {
			int e = errno;
			closearchive(a);
			fail(statuserror, "%s: cannot unpack %s: %s", s.name, m.shown.c_str(),
			     strerror(e));
		}
	}
	closearchive(a);
	if (fflush(out) != 0)
		fail(statuserror, "%s: cannot unpack %s: %s", s.name, m.shown.c_str(),
		     strerror(errno));
	return out;
}

const char *remember(const char *archive, const entry &m, FILE *f)
{
	members.push_back({std::string(archive) + ":" + m.shown, archive, m.name, f});
	return members.back().shown.c_str();
}

const char *takefrom(const char *archive, archivekind kind, const std::string *wanted,
                     memberkind want)
{
	source *s = new source;
	s->name = archive;
	s->f = openinput(archive);
	setvbuf(s->f, nullptr, _IONBF, 0);
	if (!seeksize(s->f, &s->size))
		s->size = 0;
	std::vector<entry> list = listentries(*s, kind);
	size_t index = list.size();
	if (wanted != nullptr) {
		for (size_t k = 0; k < list.size() && index == list.size(); k++)
			if (list[k].name == *wanted || list[k].shown == *wanted)
				index = k;
		if (index == list.size()) {
			std::string names;
			for (const entry &m : list)
				names += "\n  " + std::string(archive) + ":" + m.shown;
			fail(statuserror, "%s: holds no member named %s%s%s", archive,
			     wanted->c_str(), list.empty() ? "" : "; it holds:", names.c_str());
		}
	} else {
		std::vector<size_t> fit = fitting(list, want);
		if (fit.empty() && want == patchmember)
			fail(statuserror, "%s: holds no %s patch", archive, formatwords().c_str());
		if (fit.empty())
			fail(statuserror,
			     "%s: holds no file that may be the game, only patches and what comes "
			     "with them: name one as %s:MEMBER",
			     archive, archive);
		if (fit.size() > 1) {
			std::string names;
			for (size_t k : fit)
				names += "\n  " + std::string(archive) + ":" + list[k].shown;
			fail(statuserror, "%s: holds %llu %s: name one as %s:MEMBER%s", archive,
			     static_cast<unsigned long long>(fit.size()),
			     kindwords(want, fit.size()).c_str(), archive, names.c_str());
		}
		index = fit[0];
	}
	FILE *f = unpack(*s, kind, index, list[index]);
	fclose(s->f);
	delete s;
	if (wanted == nullptr)
		fprintf(stderr, "%s: %s: took %s\n", program, archive, list[index].shown.c_str());
	return remember(archive, list[index], f);
}

} // namespace

#endif

/* A file that exists by the whole name is that file; else the name is
 * ARCHIVE:MEMBER at the first colon before which an archive exists, so a
 * Windows drive's colon is passed over. */
const char *takemember(const char *operand, memberkind kind)
{
	if (isfile(operand)) {
		archivekind k = kindof(operand);
		return k == noarchive ? operand : takefrom(operand, k, nullptr, kind);
	}
	std::string name = operand;
	for (size_t colon = 0; (colon = name.find(':', colon + 1)) != std::string::npos;) {
		std::string archive = name.substr(0, colon);
		if (!isfile(archive.c_str()))
			continue;
		archivekind k = kindof(archive.c_str());
		if (k == noarchive)
			continue;
		std::string wanted = name.substr(colon + 1);
		archives.push_back(archive);
		return takefrom(archives.back().c_str(), k, &wanted, kind);
	}
	return operand;
}

FILE *openoperand(const char *name)
{
	const member *m = find(name);
	if (m == nullptr)
		return openinput(name);
#ifdef ORVANE_ARCHIVE
#ifdef _WIN32
	int fd = _dup(_fileno(m->f));
	FILE *f = fd < 0 ? nullptr : _fdopen(fd, "rb");
#else
	int fd = dup(fileno(m->f));
	FILE *f = fd < 0 ? nullptr : fdopen(fd, "rb");
#endif
	if (f == nullptr || !seekto(f, 0))
		errnofailed(name);
	return f;
#else
	return openinput(name);
#endif
}

const char *ondisk(const char *name)
{
	const member *m = find(name);
	return m == nullptr ? name : m->archive.c_str();
}

std::string outputbase(const char *name)
{
	const member *m = find(name);
	if (m == nullptr)
		return name;
	std::string base = basenameof(m->name);
	for (char &c : base)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || strchr(":*?\"<>|", c))
			c = '_';
	if (base.empty() || base == "." || base == "..")
		base = "_" + base;
	return nameof(pathof(m->archive.c_str()).parent_path() / pathof(base.c_str()));
}

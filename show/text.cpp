/* Text from a patch, which anyone may have written: a control character, a
 * byte that is not UTF-8 or a C1, bidirectional or line-separating control
 * could move a terminal's cursor, change its state or reorder the line. */
#include <cstdio>

#include "orvane-show.h"

static bool bidi(uint32_t c)
{
	return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
	       (c >= 0x2066 && c <= 0x2069);
}

/* The code point at s (n bytes left) and its length, or 0 for bytes that are
 * not UTF-8 (overlong forms, surrogates and past U+10FFFF included). */
static size_t decode(const unsigned char *s, size_t n, uint32_t *c)
{
	unsigned b = s[0];
	if (b < 0x80) {
		*c = b;
		return 1;
	}
	size_t length;
	unsigned low = 0x80, high = 0xBF;
	if (b >= 0xC2 && b <= 0xDF)
		length = 2, *c = b & 0x1F;
	else if (b >= 0xE0 && b <= 0xEF)
		length = 3, *c = b & 0x0F, low = b == 0xE0 ? 0xA0 : 0x80,
		high = b == 0xED ? 0x9F : 0xBF;
	else if (b >= 0xF0 && b <= 0xF4)
		length = 4, *c = b & 0x07, low = b == 0xF0 ? 0x90 : 0x80,
		high = b == 0xF4 ? 0x8F : 0xBF;
	else
		return 0;
	if (length > n || s[1] < low || s[1] > high)
		return 0;
	for (size_t k = 1; k < length; k++) {
		if (k > 1 && (s[k] < 0x80 || s[k] > 0xBF))
			return 0;
		*c = *c << 6 | (s[k] & 0x3F);
	}
	return length;
}

/* A control of any kind but tab and the line ends, which a line keeps. */
static bool control(uint32_t c, bool quoted)
{
	if (c == '\t')
		return quoted;
	return c < 0x20 || (c >= 0x7F && c < 0xA0) || bidi(c) || c == 0x2028 || c == 0x2029;
}

textkind kindoftext(const unsigned char *s, size_t n)
{
	textkind kind = plaintext;
	for (size_t i = 0; i < n;) {
		uint32_t c;
		size_t length = decode(s + i, n - i, &c);
		if (length == 0)
			return notutf8;
		if (c != '\n' && c != '\r' && control(c, false))
			kind = controltext;
		i += length;
	}
	return kind;
}

std::string escaped(const unsigned char *s, size_t n, bool quoted)
{
	std::string text;
	char escape[16];
	for (size_t i = 0; i < n;) {
		uint32_t c;
		size_t length = decode(s + i, n - i, &c);
		if (length == 0 || (length == 1 && control(c, quoted))) {
			snprintf(escape, sizeof escape, "\\x%02X", s[i]);
			text += escape;
			i++;
		} else if (c == '\\' || (quoted && c == '\'')) {
			text += '\\';
			text += static_cast<char>(c);
			i++;
		} else if (control(c, quoted)) {
			snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
			text += escape;
			i += length;
		} else {
			text.append(reinterpret_cast<const char *>(s + i), length);
			i += length;
		}
	}
	return text;
}

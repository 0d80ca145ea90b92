/*
 * vcdiff FILE PATCH OUT: applies the VCDIFF patch PATCH (xdelta3's, LZMA or
 * not) to FILE in memory and writes the result to OUT. CI builds it against
 * the Windows zip's static library, as a C program of someone else's would,
 * to see that the library it ships reads LZMA sections. Exits with 0 when
 * the patch applied, 1 when the library refused it (its message on stderr),
 * 2 for wrong usage or a file that cannot be read or written.
 */
#include <stdio.h>
#include <stdlib.h>

#include <orvane.h>

static unsigned char *readall(const char *name, size_t *size)
{
	FILE *f = fopen(name, "rb");
	unsigned char *buf = NULL, *more;
	size_t cap = 0, n = 0, got;
	if (f == NULL)
		return NULL;
	do {
		if (n == cap) {
			more = realloc(buf, cap = cap * 2 + 65536);
			if (more == NULL) {
				free(buf);
				fclose(f);
				return NULL;
			}
			buf = more;
		}
		got = fread(buf + n, 1, cap - n, f);
		n += got;
	} while (got > 0);
	if (ferror(f)) {
		free(buf);
		fclose(f);
		return NULL;
	}
	fclose(f);
	*size = n;
	return buf;
}

int main(int argc, char *argv[])
{
	size_t filesize = 0, patchsize = 0;
	unsigned char *file, *patch, *target;
	orvane_vcdiff_info info;
	orvane_vcdiff_check check;
	char message[320];
	FILE *out;
	if (argc != 4) {
		fprintf(stderr, "usage: vcdiff FILE PATCH OUT\n");
		return 2;
	}
	file = readall(argv[1], &filesize);
	patch = readall(argv[2], &patchsize);
	if (file == NULL || patch == NULL) {
		fprintf(stderr, "vcdiff: cannot read %s\n", file == NULL ? argv[1] : argv[2]);
		return 2;
	}
	if (orvane_vcdiff_read(patch, patchsize, 0, &info, message, sizeof message) != ORVANE_OK) {
		fprintf(stderr, "vcdiff: %s: %s\n", argv[2], message);
		return 1;
	}
	target = malloc(info.targetsize > 0 ? (size_t)info.targetsize : 1);
	if (target == NULL) {
		fprintf(stderr, "vcdiff: out of memory\n");
		return 2;
	}
	if (orvane_vcdiff_apply_buffer(patch, patchsize, file, filesize, target,
	                               (size_t)info.targetsize, 0, &check) != ORVANE_OK) {
		fprintf(stderr, "vcdiff: %s: %s\n", argv[2], check.message);
		return 1;
	}
	out = fopen(argv[3], "wb");
	if (out == NULL || fwrite(target, 1, (size_t)info.targetsize, out) != info.targetsize ||
	    fclose(out) != 0) {
		fprintf(stderr, "vcdiff: cannot write %s\n", argv[3]);
		return 2;
	}
	return 0;
}

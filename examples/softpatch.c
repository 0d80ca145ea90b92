/*
 * softpatch FILE PATCH OUT: applies PATCH to FILE in memory and writes the
 * result to OUT, a new file, as an emulator's loader would. OUT holds what
 * orvane would leave in FILE, whatever the ending; FILE is never changed.
 * Exits with 0 when the patch applied whole, 1 when orvane would stop part
 * way (a refused record, a truncated patch, not an IPS patch: OUT holds
 * what it leaves), 2 for wrong usage or a file that cannot be read or
 * written, as orvane-show and mkpatch do.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orvane.h>

static int failed(const char *name, const char *why)
{
	fprintf(stderr, "softpatch: %s: %s\n", name, why);
	return 2;
}

/* The whole file in memory, or NULL with errno set. */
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
				errno = ENOMEM;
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
	size_t filesize = 0, patchsize = 0, written;
	unsigned char *file = NULL, *patch = NULL, *buf;
	uint64_t patched;
	orvane_result result;
	int status = 2;
	FILE *out;

	if (argc != 4) {
		fprintf(stderr, "usage: softpatch file patch out\n");
		return 2;
	}
	if ((patch = readall(argv[2], &patchsize)) == NULL) {
		failed(argv[2], strerror(errno));
		goto done;
	}
	if ((file = readall(argv[1], &filesize)) == NULL) {
		failed(argv[1], strerror(errno));
		goto done;
	}

	/* Room for what the patch adds; then the patch is applied in place. */
	patched = orvane_ips_patched_size(filesize, patch, patchsize);
	if ((buf = realloc(file, patched > filesize ? (size_t)patched : filesize + 1)) == NULL) {
		failed(argv[1], strerror(ENOMEM));
		goto done;
	}
	file = buf;
	if (orvane_ips_apply(file, filesize, (size_t)patched, patch, patchsize, &result) !=
	    ORVANE_OK) {
		failed(argv[1], "cannot be patched");
		goto done;
	}

	/* OUT must be new, so that nothing of the user's is replaced: "x" makes
	 * the open fail where a file exists. Windows' C library ignores "x". */
#ifdef _WIN32
	if ((out = fopen(argv[3], "rb")) != NULL) {
		fclose(out);
		failed(argv[3], strerror(EEXIST));
		goto done;
	}
#endif
	if ((out = fopen(argv[3], "wbx")) == NULL) {
		failed(argv[3], strerror(errno));
		goto done;
	}
	written = fwrite(file, 1, (size_t)result.size, out);
	if (fclose(out) != 0 || written != result.size) {
		int e = errno;
		remove(argv[3]);
		failed(argv[3], strerror(e));
		goto done;
	}
	if (result.status != 0)
		fprintf(stderr, "softpatch: %s: %s\n", argv[2], result.message);
	status = result.status == 0 ? 0 : 1;
done:
	free(file);
	free(patch);
	return status;
}

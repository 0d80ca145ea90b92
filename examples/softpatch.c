/*
 * softpatch FILE PATCH OUT: applies PATCH to FILE in memory and writes the
 * result to OUT, a new file, as an emulator's loader would; FILE is never
 * changed. An IPS patch is applied in place, as orvane applies it: OUT holds
 * what orvane would leave in FILE, whatever the ending. A BPS, UPS or VCDIFF
 * patch is applied to a copy, checked, as orvane-apply applies it: OUT is
 * written only when the file is the one the patch is for and the result is
 * right. Exits with 0 when the patch applied whole; 1 when orvane would stop
 * part way (a refused record, a truncated patch, not a patch: OUT holds what
 * it leaves) or orvane-apply would refuse the patch (no OUT), with the
 * library's reason; 2 for wrong usage or a file that cannot be read or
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

/* OUT must be new, so that nothing of the user's is replaced: "x" makes the
 * open fail where a file exists. Windows' C library ignores "x". */
static int writenew(const char *name, const unsigned char *bytes, size_t n)
{
	FILE *out;
	size_t written;
#ifdef _WIN32
	if ((out = fopen(name, "rb")) != NULL) {
		fclose(out);
		return failed(name, strerror(EEXIST));
	}
#endif
	if ((out = fopen(name, "wbx")) == NULL)
		return failed(name, strerror(errno));
	written = fwrite(bytes, 1, n, out);
	if (fclose(out) != 0 || written != n) {
		int e = errno;
		remove(name);
		return failed(name, strerror(e));
	}
	return 0;
}

/* A BPS or UPS patch: the file checked, then the result made into memory of
 * the size the patch gives, and checked. */
static int applydelta(const unsigned char *file, size_t filesize, const unsigned char *patch,
                      size_t patchsize, const char *patchname, const char *outname)
{
	orvane_check check;
	unsigned char *target;
	int status;
	if (orvane_delta_check(patch, patchsize, file, filesize, 0, &check) != ORVANE_OK) {
		fprintf(stderr, "softpatch: %s: %s\n", patchname, check.message);
		return 1;
	}
	if (check.targetsize > (size_t)-1 ||
	    (target = malloc(check.targetsize > 0 ? (size_t)check.targetsize : 1)) == NULL)
		return failed(patchname, strerror(ENOMEM));
	if (orvane_delta_apply(patch, patchsize, file, filesize, target, (size_t)check.targetsize,
	                       0, &check) != ORVANE_OK) {
		fprintf(stderr, "softpatch: %s: %s\n", patchname, check.message);
		status = 1;
	} else {
		status = writenew(outname, target, (size_t)check.targetsize);
	}
	free(target);
	return status;
}

/* A VCDIFF patch: its headers read, then the result made window by window
 * into memory of the size they give, each window checked. */
static int applyvcdiff(const unsigned char *file, size_t filesize, const unsigned char *patch,
                       size_t patchsize, const char *patchname, const char *outname)
{
	orvane_vcdiff_info info;
	orvane_vcdiff_check check;
	unsigned char *target;
	int status;
	if (orvane_vcdiff_read(patch, patchsize, 0, &info, check.message, sizeof check.message) !=
	    ORVANE_OK) {
		fprintf(stderr, "softpatch: %s: %s\n", patchname, check.message);
		return 1;
	}
	if (info.targetsize > (size_t)-1 ||
	    (target = malloc(info.targetsize > 0 ? (size_t)info.targetsize : 1)) == NULL)
		return failed(patchname, strerror(ENOMEM));
	if (orvane_vcdiff_apply_buffer(patch, patchsize, file, filesize, target,
	                               (size_t)info.targetsize, 0, &check) != ORVANE_OK) {
		fprintf(stderr, "softpatch: %s: %s\n", patchname, check.message);
		status = 1;
	} else {
		status = writenew(outname, target, (size_t)info.targetsize);
	}
	free(target);
	return status;
}

int main(int argc, char *argv[])
{
	size_t filesize = 0, patchsize = 0;
	unsigned char *file = NULL, *patch = NULL, *buf;
	uint64_t patched;
	orvane_result result;
	int status = 2;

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

	switch (orvane_detect(patch, patchsize)) {
	case ORVANE_BPS:
	case ORVANE_UPS:
		status = applydelta(file, filesize, patch, patchsize, argv[2], argv[3]);
		goto done;
	case ORVANE_VCDIFF:
		status = applyvcdiff(file, filesize, patch, patchsize, argv[2], argv[3]);
		goto done;
	default: /* IPS, or bytes orvane would read as an IPS patch that is not one */
		break;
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
	if ((status = writenew(argv[3], file, (size_t)result.size)) != 0)
		goto done;
	if (result.status != 0)
		fprintf(stderr, "softpatch: %s: %s\n", argv[2], result.message);
	status = result.status == 0 ? 0 : 1;
done:
	free(file);
	free(patch);
	return status;
}

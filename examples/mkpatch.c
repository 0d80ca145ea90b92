/*
 * mkpatch ORIGINAL MODIFIED PATCH: makes a patch that turns ORIGINAL into
 * MODIFIED, the same bytes as orvane-diff makes, and writes it to PATCH, a
 * new file. Both files are read in blocks straight into the
 * library's memory, so memory stays bounded whatever their sizes. Exits 0,
 * 1 when no patch can express the change, 2 on any other failure.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <orvane.h>

static int failed(const char *name, const char *why)
{
	fprintf(stderr, "mkpatch: %s: %s\n", name, why);
	return 2;
}

/* A whole block, or what is left of the file; 0 at its end. */
static size_t readblock(FILE *f, unsigned char *to)
{
	size_t got = 0, n;
	while (got < ORVANE_BLOCK && (n = fread(to + got, 1, ORVANE_BLOCK - got, f)) > 0)
		got += n;
	return got;
}

int main(int argc, char *argv[])
{
	FILE *original = NULL, *modified = NULL, *out;
	orvane_creator *c = NULL;
	unsigned char *o, *m, chunk[65536];
	int more, status = 2;
	size_t n;

	if (argc != 4) {
		fprintf(stderr, "usage: mkpatch original modified patch\n");
		return 2;
	}
	if ((original = fopen(argv[1], "rb")) == NULL) {
		failed(argv[1], strerror(errno));
		goto done;
	}
	if ((modified = fopen(argv[2], "rb")) == NULL) {
		failed(argv[2], strerror(errno));
		goto done;
	}
	if ((c = orvane_ips_creator_new(0)) == NULL) {
		failed(argv[2], strerror(ENOMEM));
		goto done;
	}

	/* Both files, block by block, side by side. */
	do {
		size_t on, mn;
		orvane_ips_create_blocks(c, &o, &m);
		on = readblock(original, o);
		mn = readblock(modified, m);
		if (ferror(original) || ferror(modified)) {
			failed(ferror(original) ? argv[1] : argv[2], strerror(errno));
			goto done;
		}
		more = orvane_ips_create_took(c, on, mn);
	} while (more == 1);
	if (more == ORVANE_ECREATE) {
		char why[160];
		uint64_t at;
		orvane_ips_create_why(c, &at, why, sizeof why);
		fprintf(stderr, "mkpatch: %s\n", why);
		status = 1;
		goto done;
	}
	if (more != 0) {
		failed(argv[2], strerror(ENOMEM));
		goto done;
	}

	/* PATCH must be new, so that nothing of the user's is replaced: "x"
	 * makes the open fail where a file exists. Windows' C library ignores
	 * "x". */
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
	while ((n = orvane_ips_create_read(c, chunk, sizeof chunk)) > 0)
		if (fwrite(chunk, 1, n, out) != n)
			break;
	if (fclose(out) != 0 || n != 0) {
		int e = errno;
		remove(argv[3]);
		failed(argv[3], strerror(e));
		goto done;
	}
	status = 0;
done:
	orvane_ips_creator_free(c);
	if (original != NULL)
		fclose(original);
	if (modified != NULL)
		fclose(modified);
	return status;
}

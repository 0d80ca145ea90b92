/*
 * liborvane: binary patches in memory. It applies an IPS patch to a buffer,
 * reads a patch record by record, surveys what a patch does (and would do to
 * a file), moves a patch by a header's length, and makes a patch from two
 * files, by the same rules as the orvane commands; and it reads, checks,
 * surveys and applies BPS and UPS patches (at the end). It keeps no global
 * state, does no I/O, never exits and never throws: every failure is a
 * status, and where there is more to say, a message in the commands' words.
 *
 * The calls check what they can: an argument out of range is refused with
 * ORVANE_ERANGE where a call returns a status. What no call can check (a
 * pointer to too little memory, an object already freed, a reader or a
 * creator used from two threads at once) is the caller's to avoid.
 *
 * IPS, front to back; numbers are unsigned, most significant byte first:
 *
 *	header		5	"PATCH"
 *	records, each:
 *	  offset	3	where the record goes; "EOF" ends the patch instead
 *	  size		2	bytes of data; 0 makes it a run record
 *	  data		size	(literal) at most 50000 bytes, else refused
 *	  run length	2	(run) how many bytes the run writes
 *	  run value	1	(run) the byte it repeats
 *	end marker	3	"EOF"; what follows is ignored
 *
 * A patch that ends between two records ends like one with the end marker.
 */
#ifndef ORVANE_LIB_H
#define ORVANE_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_VERSION_MAJOR 1
#define ORVANE_VERSION_MINOR 3

/* Marks a name kept for ABI 1 only: the compiler warns where it is used. */
#if defined(__GNUC__) || defined(__clang__)
#define ORVANE_DEPRECATED __attribute__((deprecated))
#elif defined(_MSC_VER)
#define ORVANE_DEPRECATED __declspec(deprecated)
#else
#define ORVANE_DEPRECATED
#endif

enum {
	ORVANE_MAXLITERAL = 50000,       /* the largest literal record applied */
	ORVANE_LASTSTART = 0xFFFFFF,     /* the last offset a record can start at */
	ORVANE_EOFSTART = 0x454F46,      /* no record starts here: it spells "EOF" */
	ORVANE_REACH = 0xFFFFFF + 0xFFFF /* no record writes at or past this */
};

/* How a run of orvane on a patch ends. */
typedef enum orvane_ending {
	ORVANE_READING = 0, /* not yet ended */
	ORVANE_ATMARKER,    /* at the end marker */
	ORVANE_ATEND,       /* the patch ends between two records */
	ORVANE_TRUNCATED,   /* the patch ends inside a record */
	ORVANE_REFUSED,     /* a literal larger than 50000 bytes */
	ORVANE_NOTIPS       /* the patch does not begin with "PATCH" */
} orvane_ending;

/* Status codes of the calls. */
enum {
	ORVANE_OK = 0,
	ORVANE_ERANGE = -1,     /* an argument is out of range: a buffer too small, a null */
	ORVANE_ENOMEM = -2,     /* memory could not be had */
	ORVANE_ESHIFT = -3,     /* a shift is refused: the message says why */
	ORVANE_ECREATE = -4,    /* no patch can express the change: the message says why */
	ORVANE_EFORMAT = -5,    /* not a patch of the format the call reads */
	ORVANE_EINVALID = -6,   /* the patch breaks a rule of its format: the message says which */
	ORVANE_EDAMAGED = -7,   /* the patch's own CRC32 is not the one it carries */
	ORVANE_EWRONGFILE = -8, /* the file is not the one the patch is for */
	ORVANE_ETARGET = -9,    /* the result's CRC32 is not the one the patch gives */
	ORVANE_EUNSUPPORTED = -10, /* a part of the format this library does not read */
	ORVANE_EINCOMPLETE = -11,  /* the patch ends early: cut short, as by a download */
	ORVANE_ECALLBACK = -12     /* a callback of the caller's returned nonzero */
};

/* One rule for the statuses: a call that can fail returns ORVANE_OK (0) or
 * one of the negative ORVANE_E* above, and orvane_strerror names each. A
 * few calls return a count or an answer instead, each as it says:
 * orvane_ips_reader_next (1, 0, or -1 at the patch's end, which is no
 * status), orvane_ips_survey_record, orvane_ips_create_took and
 * orvane_ips_shift_record (0 or more, else a status). orvane_result's
 * status is the exit status orvane gives (0, 1 or 255), not one of these.
 * A message beside a status, in a result struct or in the caller's buffer,
 * is "" on ORVANE_OK and says why otherwise (the one exception:
 * orvane_vcdiff_check's, below); each call says which fields of its result
 * are to be read after which status. A call that returns a pointer returns
 * null only when memory cannot be had. */

/* A fixed English text for a status, such as "out of memory": for
 * ORVANE_OK and each ORVANE_E*, and "unknown status" for anything else.
 * Never null; the text is the library's and stays. */
const char *orvane_strerror(int status);

/* One record as the patch holds it. A literal's data points into the
 * caller's patch buffer, or into the reader, until the next call. */
typedef struct orvane_record {
	uint32_t offset;
	uint32_t length;
	int run;             /* 1 for a run record, 0 for a literal */
	unsigned char value; /* a run's byte */
	const unsigned char *data;
} orvane_record;

/* What applying a patch did. */
typedef struct orvane_result {
	orvane_ending ending;
	int status;           /* what orvane ends with: 0, 1, or 255 */
	uint64_t records;     /* records applied: all those before the ending */
	uint64_t size;        /* the file's size after */
	uint32_t refusedsize; /* the refused literal's size, for ORVANE_REFUSED */
	char message[96];     /* what went wrong, or "" when status is 0 */
} orvane_result;

/* The library's version, such as "1.0". */
const char *orvane_version(void);

/* 1 when a patch that ends so is applied whole (at the end marker, or
 * between two records): orvane then ends with 0. Otherwise 0, ORVANE_READING
 * included. */
int orvane_ips_whole(orvane_ending ending);

/* The size the file has once the patch is applied to a file of filesize
 * bytes, as orvane leaves it whatever the ending. It reads the patch only.
 * A buffer of at least this many bytes is what orvane_ips_apply needs. */
uint64_t orvane_ips_patched_size(uint64_t filesize, const unsigned char *patch, size_t patchsize);

/* Applies the patch in place to buf, which holds the file's size bytes and
 * has room for capacity. Each record is written as orvane writes it: every
 * record before a refusal or a cut is applied, none after it, and a record
 * cut short is never applied in part; a gap between the file's end and a
 * record past it is zeros. *result says how the patch ended and the size the
 * file now has. Returns ORVANE_OK, or ORVANE_ERANGE with buf unchanged when
 * capacity is less than orvane_ips_patched_size (or an argument is null):
 * *result is then all 0, ending ORVANE_READING. After ORVANE_OK every field
 * of *result holds, message "" when its status is 0. */
int orvane_ips_apply(unsigned char *buf, size_t size, size_t capacity, const unsigned char *patch,
                     size_t patchsize, orvane_result *result);

/* Reads a patch record by record, from blocks the caller gives as they
 * come, in constant memory (about 50 KiB). */
typedef struct orvane_reader orvane_reader;

/* A new reader, or null when memory cannot be had. */
orvane_reader *orvane_ips_reader_new(void);
void orvane_ips_reader_free(orvane_reader *r);

/* Gives the reader the next block of the patch; the block must stay as it is
 * until orvane_ips_reader_next asks for more. last is 1 when no block follows. Once the
 * patch has ended at its end marker, the blocks fed are only counted, as
 * bytes after it (orvane_ips_reader_trailing). Returns ORVANE_OK, or ORVANE_ERANGE,
 * taking nothing, when the reader has not asked for a block: bytes of the
 * last one are still to be read, or that one was the last. */
int orvane_ips_reader_feed(orvane_reader *r, const unsigned char *block, size_t n, int last);

/* The next record: returns 1 with *rec filled, 0 when the reader needs the
 * next block, -1 once the patch has ended (orvane_ips_reader_ending says how). */
int orvane_ips_reader_next(orvane_reader *r, orvane_record *rec);

/* How the patch ended, how many records were read whole, the bytes after
 * the end marker (counted, never read as records), and a refused literal's
 * size. */
orvane_ending orvane_ips_reader_ending(const orvane_reader *r);
uint64_t orvane_ips_reader_accepted(const orvane_reader *r);
uint64_t orvane_ips_reader_trailing(const orvane_reader *r);
uint32_t orvane_ips_reader_refused_size(const orvane_reader *r);

/* How a patch ends, in the commands' words: "at the end marker",
 * "truncated inside record 3", "record 3 refused (a literal of 50001 bytes,
 * more than 50000)", ... Writes at most n bytes, ended by a 0, and returns
 * the length of the whole text; a value that is no orvane_ending gives ""
 * and 0. */
size_t orvane_ips_ending_text(orvane_ending ending, uint64_t accepted, uint64_t trailing,
                              uint32_t refusedsize, char *text, size_t n);

/* What a patch does, record by record, and with a file, what it would do
 * to it (a dry run): the figures of orvane-show's summary. It keeps a bit for
 * each byte a record can reach (2 MiB) and, for a dry run, the file's bytes
 * that records can reach, twice (up to 32 MiB). */
typedef struct orvane_survey orvane_survey;

typedef struct orvane_figures {
	uint64_t literals, runs;
	uint64_t overlaps;        /* records that write over bytes an earlier one wrote */
	uint64_t written;         /* bytes written at least once */
	uint32_t lowest, highest; /* the first and the last byte written, if any */
	int dryrun;               /* 1 when there is a file; the rest is for it */
	uint64_t oldsize, newsize;
	uint64_t changed;       /* bytes of the result that differ from the file */
	uint64_t gaps;          /* records that start past the file's end as it then is */
	uint64_t firstgap;      /* the first of them, counted from 1 */
	uint32_t gapat, gapend; /* where it starts, and the file's end then */
	int headerhint;         /* the file is 512 bytes more than a multiple of 1024: it may
	                           begin with a 512-byte copier header */
} orvane_figures;

/* A new survey, for a dry run when dryrun is 1; null when memory cannot be
 * had. */
orvane_survey *orvane_ips_survey_new(int dryrun);
void orvane_ips_survey_free(orvane_survey *s);

/* For a dry run: the file, block by block, before the first record. Only the
 * bytes that records can reach are kept; the size is counted from the bytes
 * given. Returns ORVANE_OK, or ORVANE_ENOMEM. */
int orvane_ips_survey_file(orvane_survey *s, const unsigned char *block, size_t n);

/* Counts a record read from the patch, in the patch's order. Returns how
 * many of the file's bytes it changes (0 without a file), or ORVANE_ENOMEM
 * when memory for the file's new bytes cannot be had. */
int64_t orvane_ips_survey_record(orvane_survey *s, const orvane_record *rec);

/* The figures so far. */
void orvane_ips_survey_figures(const orvane_survey *s, orvane_figures *f);

/* Makes a patch that turns one file into another, as orvane-diff does, byte
 * for byte: as small as its model allows (see orvane-diff(1)). The streaming
 * form reads both files in blocks of ORVANE_BLOCK bytes straight into the
 * creator's memory, which stays about 5 MiB when the changes are sparse (more
 * when they are dense), whatever the files' sizes. */
typedef struct orvane_creator orvane_creator;

enum { ORVANE_BLOCK = 1 << 18 };

/* A new creator, or null when memory cannot be had. sizehint is the
 * modified file's size where it is known, else 0; it only sizes memory. */
orvane_creator *orvane_ips_creator_new(uint64_t sizehint);
void orvane_ips_creator_free(orvane_creator *c);

/* Where the next block of each file goes: ORVANE_BLOCK bytes of room each. */
void orvane_ips_create_blocks(orvane_creator *c, unsigned char **original,
                              unsigned char **modified);

/* The next blocks are in place, o and m bytes of them. A file gives fewer
 * than ORVANE_BLOCK bytes only where it ends, and 0 after that (the creator
 * takes the blocks as given: a block after a short one is taken for more of
 * the file). Returns 1 while more blocks are wanted, 0 once the modified file
 * has ended (the patch is then planned), ORVANE_ECREATE when no patch can
 * express the change, ORVANE_ENOMEM, or ORVANE_ERANGE, taking nothing, when o
 * or m is more than ORVANE_BLOCK. */
int orvane_ips_create_took(orvane_creator *c, size_t o, size_t m);

/* Once planned: the patch's size, and its bytes, n at most at a time, from
 * the start; returns how many it gave, 0 at the end. */
uint64_t orvane_ips_create_size(const orvane_creator *c);
size_t orvane_ips_create_read(orvane_creator *c, unsigned char *out, size_t n);

/* After ORVANE_ECREATE: why, in orvane-diff's words with "the modified
 * file" and "the original" for the names. Writes at most n bytes, ended by
 * a 0. Also, for a difference no record can reach, *at is its offset;
 * otherwise (the modified file is shorter) it is UINT64_MAX. */
void orvane_ips_create_why(const orvane_creator *c, uint64_t *at, char *text, size_t n);

/* The one-shot form, over two buffers. On ORVANE_OK, *patch is a new buffer
 * of *size bytes, to be given back to orvane_free; on ORVANE_ECREATE, message
 * (at most n bytes) says why. */
int orvane_ips_create(const unsigned char *original, size_t o, const unsigned char *modified,
                      size_t m, unsigned char **patch, size_t *size, char *message, size_t n);
void orvane_free(void *p);

/* A record's head as orvane reads it: 3-byte offset and 2-byte size; a run
 * then has its 2-byte length and its byte. Fills 5 bytes (a literal, whose
 * data follows) or 8 (a run) of head and returns how many. */
size_t orvane_ips_record_head(unsigned char head[8], const orvane_record *rec);

/* What a patch written record by record with orvane_ips_record_head begins and
 * ends with: the header ("PATCH") and the end marker ("EOF"). Each writes
 * its bytes and returns how many, 5 and 3. */
size_t orvane_ips_header(unsigned char header[5]);
size_t orvane_ips_footer(unsigned char footer[3]);

/* Moves a record by delta bytes, any int64_t; bytes that would land before
 * offset 0 are dropped. Sets *at to where the record would start, and returns
 * 1 with *moved filled (a literal's data points into rec's), 0 when the whole
 * record is dropped, or ORVANE_ESHIFT when it would start past 0xFFFFFF or at
 * 0x454F46. Past -(0xFFFFFF + 65536) and 0xFFFFFF + 1 a delta changes nothing
 * more, and is taken as that bound. */
int orvane_ips_shift_record(const orvane_record *rec, int64_t delta, orvane_record *moved,
                            int64_t *at);

/* Why orvane_ips_shift_record refuses to move rec by delta, in orvane-shift's
 * words: "record 3 would start at 0x1000100, past 0xFFFFFF, the last offset a
 * record can start at" (number counts the records from 1; a delta past the
 * bound names no offset). Writes at most n bytes, ended by a 0, and returns
 * the length of the whole text; "" and 0 when the record can be moved. */
size_t orvane_ips_shift_why(const orvane_record *rec, uint64_t number, int64_t delta, char *text,
                            size_t n);

/* Moves a whole patch held in memory, by orvane-shift's rules. out needs
 * patchsize + 8 bytes, apart from the patch. Returns ORVANE_OK with *outsize
 * set; ORVANE_ESHIFT with message (at most n bytes) saying which record
 * cannot be moved or how the patch ends when orvane would not apply it
 * whole; or ORVANE_ERANGE when out is too small or overlaps the patch. */
int orvane_ips_shift(const unsigned char *patch, size_t patchsize, int64_t delta,
                     unsigned char *out, size_t outcap, size_t *outsize, char *message, size_t n);

/* BPS and UPS.
 *
 * Both end with three CRC32s, little-endian: of the source, of the target,
 * and of every byte of the patch before the last four. Numbers are of
 * variable length, seven bits a byte, low group first.
 *
 *	BPS	"BPS1", source size, target size, metadata size, metadata;
 *		actions until the footer, each a number n: length (n >> 2) + 1,
 *		kind n & 3:
 *		  0 source read		the source's bytes at the target's position
 *		  1 target read		length bytes from the patch
 *		  2 source copy		a move, then the source's bytes from there
 *		  3 target copy		a move, then the target's own bytes from
 *					there, one by one (so it may overlap itself)
 *		a move is a number m: by m >> 1, backwards when m & 1.
 *	UPS	"UPS1", input size, output size; hunks until the footer, each a
 *		number of bytes kept, then bytes exclusive-ored into the file up
 *		to and including a 0, which keeps one byte more. The same patch
 *		turns the output back into the input.
 *
 * A patch is first read whole and checked in this order: its own CRC32 (a
 * damaged patch), the file against the sizes and CRC32s it gives (the wrong
 * file), and after applying, the result's CRC32. A caller may skip the last
 * two with ORVANE_IGNORECHECKSUMS, never the first. A patch that breaks a
 * rule of its format (an action that reads past the source, writes past the
 * target's size, copies from bytes not yet written, ...) is invalid.
 */

/* The patch formats the library reads. */
typedef enum orvane_format {
	ORVANE_NOTAPATCH = 0,
	ORVANE_IPS,   /* begins with "PATCH" */
	ORVANE_BPS,   /* "BPS1" */
	ORVANE_UPS,   /* "UPS1" */
	ORVANE_VCDIFF /* D6 C3 C4: VCDIFF, as xdelta writes it */
} orvane_format;

/* Which format a patch is, from its first n bytes (five are enough). */
orvane_format orvane_detect(const unsigned char *patch, size_t n);

/* The formats the library reads are numbered from 1 to orvane_formats().
 * For each: its name as the commands print it ("IPS", "BPS", "UPS",
 * "VCDIFF"), its name in lower case as the module gives it ("ips", ...,
 * "vcdiff"), and the extensions its patches are named with, first the usual
 * one, each with its dot and separated by one space (".xdelta .xdelta3
 * .vcdiff .delta"). A value that is no format gives null. */
int orvane_formats(void);
const char *orvane_format_name(orvane_format f);
const char *orvane_format_id(orvane_format f);
const char *orvane_format_extensions(orvane_format f);

/* The CRC32 of n bytes, continuing from crc: start with 0, and feed the
 * bytes in as many pieces as you like. buf null gives back crc. It uses the
 * processor's carry-less multiply where there is one (x86-64, arm64), asked
 * at each call of what the system and the compiler's runtime found at
 * start-up, and keeps no state. */
uint32_t orvane_crc32(uint32_t crc, const unsigned char *buf, size_t n);

enum { ORVANE_IGNORECHECKSUMS = 1 }; /* flags: skip the file's and the result's checks */

/* A BPS or UPS patch's header and footer. For UPS, source and target are the
 * input and the output. */
typedef struct orvane_delta {
	orvane_format format;
	uint64_t sourcesize, targetsize;
	uint64_t metadatasize;         /* BPS only */
	const unsigned char *metadata; /* into the caller's patch */
	uint32_t sourcecrc, targetcrc; /* as the footer gives them */
	uint32_t patchcrc;             /* as the footer gives it */
	uint32_t actualpatchcrc;       /* the patch's own: patchcrc when it is whole */
	uint64_t body, footer;         /* where the actions or hunks begin, and end */
} orvane_delta;

/* Reads a BPS or UPS patch's header and footer, and counts its CRC32.
 * Returns ORVANE_OK, ORVANE_EFORMAT when it is neither, or ORVANE_EINVALID
 * when it is too short or its header does not fit in it; message (at most n
 * bytes) says why. That the patch is damaged is for the caller to see, in
 * d->actualpatchcrc. */
int orvane_delta_read(const unsigned char *patch, size_t patchsize, orvane_delta *d, char *message,
                      size_t n);

/* What a BPS or UPS patch does, counted without a file: for BPS, the
 * actions of each kind and the bytes they write (by kind: source read,
 * target read, source copy, target copy); for UPS, the hunks and the bytes
 * they change. */
typedef struct orvane_deltafigures {
	uint64_t actions[4], bytes[4]; /* BPS */
	uint64_t hunks, changed;       /* UPS */
} orvane_deltafigures;

/* Counts what the patch does, checking every rule of its format that needs
 * no file (for BPS: that every action stays inside the sizes the header
 * gives). Returns ORVANE_OK, or the status and message of orvane_delta_read,
 * or ORVANE_EINVALID with message saying which action or hunk breaks which
 * rule. */
int orvane_delta_survey(const unsigned char *patch, size_t patchsize, orvane_deltafigures *f,
                        char *message, size_t n);

/* What was checked of a file and the result. */
typedef struct orvane_check {
	orvane_format format;
	int patchok;           /* the patch's own CRC32 is right */
	int reversed;          /* UPS: the file is the output; the input is made */
	int sourceok;          /* the file's size and CRC32 are the patch's */
	uint64_t expectedsize; /* the file the patch is for: the UPS input, */
	uint32_t expectedcrc;  /* or the output when reversed */
	uint64_t actualsize;   /* the file given */
	uint32_t actualcrc;
	int headerhint;              /* the file is not right, but would be without its
	                                first 512 bytes */
	uint64_t targetsize;         /* the size of what the patch makes of the file */
	int targetchecked, targetok; /* after orvane_delta_apply */
	uint32_t targetcrc;          /* the result's, as the patch gives it */
	uint32_t actualtargetcrc;    /* and as it is */
	char message[320];           /* what went wrong, or "": room for the longest */
} orvane_check;

/* Checks a BPS or UPS patch and the file it is given: the patch's own
 * CRC32, then the file. For UPS, a file that is the output makes the
 * input. Fills *c, whose targetsize is the buffer orvane_delta_apply needs;
 * compare it with what you can hold before you allocate it. Returns
 * ORVANE_OK; ORVANE_EFORMAT or ORVANE_EINVALID as orvane_delta_read;
 * ORVANE_EDAMAGED; or ORVANE_EWRONGFILE, unless flags has
 * ORVANE_IGNORECHECKSUMS (c->sourceok still says). *c is zeroed first, and
 * after each status holds:
 *	ORVANE_EFORMAT		message; format is ORVANE_NOTAPATCH
 *	ORVANE_EINVALID		format, message
 *	ORVANE_EDAMAGED		format, patchok (0), message
 *	ORVANE_EWRONGFILE	all but the target*'s checked after applying:
 *				expected* and targetsize, targetcrc are what the
 *				patch takes and makes of the file it is for;
 *				actual* the file's; headerhint; message
 *	ORVANE_OK		the same, message "": the file is the right one,
 *				or with ORVANE_IGNORECHECKSUMS sourceok is 0 and
 *				orvane_delta_why says what the check found
 * The rest is 0. */
int orvane_delta_check(const unsigned char *patch, size_t patchsize, const unsigned char *source,
                       size_t sourcesize, unsigned flags, orvane_check *c);

/* Checks as orvane_delta_check, then applies the patch to source, writing
 * c->targetsize bytes into target, which has room for capacity and must
 * not overlap source; then checks the result's CRC32. Returns ORVANE_OK, a
 * status of orvane_delta_check, ORVANE_ERANGE when capacity is less than
 * c->targetsize, ORVANE_EINVALID (target's bytes are then unspecified), or
 * ORVANE_ETARGET unless flags has ORVANE_IGNORECHECKSUMS (the result is
 * then written whole, for the caller to look at or drop). After a status
 * of the check, *c is as orvane_delta_check leaves it; after ORVANE_ERANGE
 * and ORVANE_EINVALID, as on its ORVANE_OK but for message, which says why;
 * after ORVANE_ETARGET and ORVANE_OK, targetchecked is 1, and targetok and
 * actualtargetcrc say what the result is, message "" on ORVANE_OK (with
 * ORVANE_IGNORECHECKSUMS, orvane_delta_why says what the checks found). */
int orvane_delta_apply(const unsigned char *patch, size_t patchsize, const unsigned char *source,
                       size_t sourcesize, unsigned char *target, size_t capacity, unsigned flags,
                       orvane_check *c);

/* What a check that ORVANE_IGNORECHECKSUMS let pass found, in the words
 * message would have held had it failed: status ORVANE_EWRONGFILE for the
 * file's check (when c->sourceok is 0), ORVANE_ETARGET for the result's
 * (when c->targetchecked is 1 and c->targetok 0). Writes at most n bytes,
 * ended by a 0, and returns the length of the whole text; "" and 0 when
 * that check passed, was not made, or status is neither. */
size_t orvane_delta_why(const orvane_check *c, int status, char *text, size_t n);

/* Makes a BPS patch that turns source into target, carrying metadata (any
 * bytes; by convention UTF-8 text). The actions are chosen by a shortest path
 * over the target's positions with every action's bytes counted exactly; on
 * pairs of up to 256 bytes in all it is searched exhaustively, and the patch
 * is the smallest BPS patch there is but where the search's bounds on the
 * ways it keeps were reached; on larger pairs, it is the smallest over the
 * copies an index finds (lib/bps/create/parse.cpp says which). Both files
 * are held by the caller whole, since a copy may come from anywhere in
 * either. Besides them and the patch, the creator needs under 4 bytes for
 * each byte of the source (8 for a source of up to 64 MiB whose bytes recur
 * everywhere, as text's do: a table of longer windows) and 8 for each byte
 * of the target (its index),
 * and 32 for each action of the path it keeps: with the files, up to 5.8
 * bytes for each byte of the two were measured on large pairs. One-shot:
 * there is no streaming form. On ORVANE_OK, *patch is a new buffer of *patchsize
 * bytes, to be given back to orvane_free. Returns ORVANE_ERANGE for a null
 * where there are bytes, or ORVANE_ENOMEM. Nothing is thrown, even where
 * memory runs out. */
int orvane_bps_create(const unsigned char *source, size_t sourcesize, const unsigned char *target,
                      size_t targetsize, const unsigned char *metadata, size_t metadatasize,
                      unsigned char **patch, size_t *patchsize);

/* orvane_bps_create within a budget, for files past memory: the caller may
 * hold them as the system's memory maps, which the creator reads where it
 * needs (a pass over the target for where it differs from the source, one
 * over the source for its index, the parse's and the patch's over the
 * target with the copies they try, and a pass over each for their CRC32s).
 * memory (at least ORVANE_BPS_LEASTMEMORY; 0 for no bound, which is
 * orvane_bps_create) bounds the creator's own memory but the patch and the
 * path it keeps (32 bytes an action): the index's tables take at most
 * 3/4 of it and the list of the target's stretches that differ from the
 * source at most 1/16 (past that, neighbours are joined, which widens the
 * search and loses nothing). Each table keeps 8 bytes for every position it
 * holds, 16 where the files together are more than a quarter of memory: a
 * second hash of the position's six bytes beside it, so that a search reads
 * the files only where their bytes are alike. The source's table holds its
 * every k-th position (k is 4, up to 64 where the differing stretches are
 * few, and doubled until the positions fit the table), the target's every
 * j-th position of the stretches that differ (j is 1, doubled the same
 * way); a table holds a position divided by k or j in 32 bits, so a file
 * may reach k (or j) times 4 GiB. A copy from anywhere in the source of at
 * least k + 5 bytes (from anywhere behind in the target, j + 5) holds six
 * bytes the table keeps, and is found for certain where the parse searches
 * every position: everywhere once the budget has made k or j larger, and
 * otherwise until 32 searches in a row find nothing (then every 5th, past
 * 256 every 31st position, and the length found for certain is 31 k + 5);
 * but for a copy whose bucket no longer holds it: a bucket keeps the last 8
 * positions whose bytes hash alike, so what repeats more often, or an
 * unlucky collision, is lost. A copy found late is taken back as far as it
 * matches, up to k bytes and at most 1024 (31 where nothing was thinned).
 * A source of up to 64 MiB may have one more table where all fit as they
 * are, unchecked, made once most positions a search reads match: under 4
 * bytes for each of its bytes, its every second position by the 16 bytes
 * there. Where the tables fit as they are and the files together are at
 * most a quarter of memory, the patch is orvane_bps_create's, byte for
 * byte. progress, when not null, is called with user as each 16 MiB of that
 * work passes (done, in bytes passed over, of total: 4 times the target's
 * size and twice the source's), as each 16 MiB is read ahead of it, and at
 * its end (done == total): returning nonzero stops the call with
 * ORVANE_ECALLBACK. A caller that maps the files can give their pages back
 * there. Returns what orvane_bps_create does, and ORVANE_ERANGE for a
 * budget below the least. */
#define ORVANE_BPS_LEASTMEMORY (1u << 20)
int orvane_bps_create_bounded(const unsigned char *source, size_t sourcesize,
                              const unsigned char *target, size_t targetsize,
                              const unsigned char *metadata, size_t metadatasize, uint64_t memory,
                              int (*progress)(void *user, uint64_t done, uint64_t total),
                              void *user, unsigned char **patch, size_t *patchsize);

/* Makes the UPS patch of two files: their hunks are fixed by the files, so
 * there is no choice to make. On ORVANE_OK, *patch is a new buffer of
 * *patchsize bytes, to be given back to orvane_free. Returns ORVANE_ERANGE
 * for a null where there are bytes, or ORVANE_ENOMEM. */
int orvane_ups_create(const unsigned char *input, size_t inputsize, const unsigned char *output,
                      size_t outputsize, unsigned char **patch, size_t *patchsize);

/* The streaming form: the files side by side, in blocks, in constant memory
 * (the patch bytes a block makes wait until read: at most twice the block,
 * and 64 bytes). The header comes first, so the sizes are given first. */
typedef struct orvane_upscreator orvane_upscreator;

/* A new UPS creator for files of these sizes, or null when memory cannot be
 * had. */
orvane_upscreator *orvane_ups_creator_new(uint64_t inputsize, uint64_t outputsize);
void orvane_ups_creator_free(orvane_upscreator *c);

/* The next bytes of both files, from the same position: in of the input and
 * on of the output, which differ only where one file ends (the shorter
 * block then ends it, and later blocks of it are empty). Returns ORVANE_OK;
 * ORVANE_ERANGE, taking nothing, when the blocks are not the files' next
 * bytes by the sizes given, or the patch is finished; or ORVANE_ENOMEM. */
int orvane_ups_take(orvane_upscreator *c, const unsigned char *input, size_t in,
                    const unsigned char *output, size_t on);

/* Once both files are given whole: the footer. Returns ORVANE_OK,
 * ORVANE_ERANGE when the files given fall short of their sizes, or
 * ORVANE_ENOMEM. */
int orvane_ups_finish(orvane_upscreator *c);

/* The patch's bytes made so far and not yet read, n at most at a time, in
 * order; returns how many it gave. */
size_t orvane_ups_read(orvane_upscreator *c, unsigned char *patch, size_t n);

/* VCDIFF (RFC 3284), as xdelta3 writes it: the patches of disc images.
 *
 *	header		D6 C3 C4 00, an indicator, and as it says: the second
 *			compressor's ID, a code table, xdelta3's application
 *			header ("target/compression/source/compression/")
 *	windows		until the patch ends, each: an indicator (the source
 *			segment from the source file or from the target so far,
 *			an Adler-32), the segment's length and position, the
 *			target window's length, three sections (data,
 *			instructions, addresses), each perhaps compressed
 *
 * Numbers are of variable length, seven bits a byte, high group first.
 * A window is decoded whole and checked (its Adler-32) before it is handed
 * out, in order. The sections compressed with LZMA are read through liblzma:
 * one stream for each kind of section, carried across windows. DJW and FGK
 * (xdelta3's own coders) and code tables other than the default are refused
 * with ORVANE_EUNSUPPORTED. Since xdelta3 3.2 the application header may
 * carry BLAKE3 digests of the whole source and target ("name#<64 hex>"):
 * where it does, the source is checked before anything is handed out, and
 * the result once it is whole.
 *
 * Memory is bounded by the windows, never by the files: the library holds
 * one target window, its sections and liblzma's decoders, and asks the
 * caller for source bytes as the copies need them. It takes no more than
 * the limit the caller gives (ORVANE_VCDIFF_MEMLIMIT when 0), and refuses a
 * window that would need more, as soon as its header is read.
 */

enum {
	ORVANE_VCDIFF_NONE = 0, /* the second compressors' IDs, as the header gives them */
	ORVANE_VCDIFF_DJW = 1,
	ORVANE_VCDIFF_LZMA = 2,
	ORVANE_VCDIFF_FGK = 16
};
#define ORVANE_VCDIFF_MEMLIMIT ((uint64_t)1 << 30) /* 1 GiB: the default limit */

/* A VCDIFF patch's header and windows' headers. */
typedef struct orvane_vcdiff_info {
	unsigned version;   /* the header's fourth byte: 0 */
	unsigned indicator; /* the header's indicator */
	int compressor;     /* ORVANE_VCDIFF_NONE, or the second compressor's ID */
	/* xdelta3's application header, into the caller's patch: hasappheader
	 * 0 when there is none. The two names are its first and third fields,
	 * with a digest's "#..." cut off: untrusted bytes, not ended by a 0,
	 * never to be used as paths. */
	int hasappheader;
	const unsigned char *appheader;
	uint64_t appheadersize;
	const unsigned char *targetname, *sourcename;
	size_t targetnamesize, sourcenamesize;
	int hassourcedigest, hastargetdigest; /* BLAKE3-256 digests in the names */
	unsigned char sourcedigest[32], targetdigest[32];
	uint64_t windows;
	uint64_t sourcewindows, targetwindows; /* windows with VCD_SOURCE, VCD_TARGET */
	uint64_t checkedwindows;               /* windows with an Adler-32 */
	uint64_t largestwindow;                /* the largest target window */
	uint64_t largestsegment;               /* the largest source segment */
	int readssource;                       /* some window reads the source file: */
	uint64_t sourcelow, sourcehigh;        /* the bytes [low, high) it spans */
	uint64_t targetsize;                   /* the target windows' sum */
	/* The most the library will hold to apply it, liblzma's included, as the
	 * windows and each LZMA stream's first block header say: a later block
	 * that would take it past the limit is refused with ORVANE_ENOMEM. */
	uint64_t memory;
} orvane_vcdiff_info;

/* Reads the header and every window's header (no section is decompressed),
 * checking every rule they carry, the memory limit included (0 for
 * ORVANE_VCDIFF_MEMLIMIT). Returns ORVANE_OK; ORVANE_EFORMAT when it is no
 * VCDIFF; ORVANE_EUNSUPPORTED (a version other than 0, a code table, DJW or
 * FGK); ORVANE_EINVALID; ORVANE_EINCOMPLETE (it has no window, or a window
 * is cut short); or ORVANE_ENOMEM when a window needs more than the limit.
 * message (at most n bytes) says why. */
int orvane_vcdiff_read(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
                       orvane_vcdiff_info *info, char *message, size_t n);

/* What a VCDIFF patch does, counted without a file, by kind: 0 ADD, 1 RUN,
 * 2 COPY from the source file, 3 COPY from the target (a VCD_TARGET segment
 * or the window itself): the instructions and the bytes they write. */
typedef struct orvane_vcdiff_figures {
	uint64_t instructions[4], bytes[4];
} orvane_vcdiff_figures;

/* Decodes every window's sections and counts their instructions, checking
 * every rule that needs no file. Returns ORVANE_OK or a status of
 * orvane_vcdiff_read, with message saying why. */
int orvane_vcdiff_survey(const unsigned char *patch, size_t patchsize, uint64_t memlimit,
                         orvane_vcdiff_figures *f, char *message, size_t n);

/* Where the bytes come from and go. The source file is either held whole
 * by the caller (source; sourcesize bytes) or, with source null, read
 * through readsource: n bytes at the offset at, each time a copy needs
 * them (at + n never past sourcesize, which is still the file's size).
 * readtarget reads back the target already handed out, for a VCD_TARGET
 * window; when null, such a window fails with ORVANE_ECALLBACK. write is
 * given each target window, whole and checked, in order; with write null
 * the patch is applied and checked without handing anything out. A
 * callback returns 0, or anything else to stop the call with
 * ORVANE_ECALLBACK. */
typedef struct orvane_vcdiff_io {
	void *user;
	const unsigned char *source;
	uint64_t sourcesize;
	int (*readsource)(void *user, uint64_t at, unsigned char *buf, size_t n);
	int (*readtarget)(void *user, uint64_t at, unsigned char *buf, size_t n);
	int (*write)(void *user, const unsigned char *bytes, size_t n);
	uint64_t memlimit; /* 0 for ORVANE_VCDIFF_MEMLIMIT */
} orvane_vcdiff_io;

/* What was checked, and where a check failed. */
typedef struct orvane_vcdiff_check {
	int sourcechecked, sourceok;         /* the source's BLAKE3, when the patch carries it */
	int alreadypatched;                  /* the file is the patch's target already */
	uint64_t neededsize;                 /* the source the patch reads: its sourcehigh */
	uint64_t window;                     /* the window whose check failed, from 1, or 0 */
	uint32_t expectedadler, actualadler; /* and its Adler-32s */
	int targetchecked, targetok;         /* the result's BLAKE3, when the patch carries it */
	uint64_t written;                    /* target bytes handed out */
	uint64_t memory;                     /* the most the library held */
	/* What went wrong, or "". With ORVANE_IGNORECHECKSUMS, on ORVANE_OK:
	 * what the checks let pass found (the last of them), "" when all held. */
	char message[320];
} orvane_vcdiff_check;

/* Applies the patch window by window, as orvane_vcdiff_io says. In order:
 * the header and windows' headers are read (orvane_vcdiff_read's statuses);
 * a source shorter than the patch reads is the wrong file; the source's
 * BLAKE3, when the patch carries one, is taken in one pass before anything
 * is handed out; each window is decoded and its Adler-32 checked before it
 * is handed out; then the result's BLAKE3. Returns ORVANE_OK;
 * ORVANE_EWRONGFILE (the source's digest, or its size, or a window's
 * Adler-32: which says a wrong file or a damaged patch, with the window's
 * number); ORVANE_ETARGET (the result's digest); ORVANE_EINVALID;
 * ORVANE_EINCOMPLETE; ORVANE_EUNSUPPORTED; ORVANE_ENOMEM; or
 * ORVANE_ECALLBACK. With ORVANE_IGNORECHECKSUMS the digests and Adler-32s
 * are still taken and reported in *c, but do not stop the call. On any
 * failure, what was handed out is to be dropped. */
int orvane_vcdiff_apply(const unsigned char *patch, size_t patchsize, const orvane_vcdiff_io *io,
                        unsigned flags, orvane_vcdiff_check *c);

/* The one-shot form over buffers: target has room for capacity bytes, at
 * least orvane_vcdiff_info's targetsize (else ORVANE_ERANGE), and must not
 * overlap source. */
int orvane_vcdiff_apply_buffer(const unsigned char *patch, size_t patchsize,
                               const unsigned char *source, size_t sourcesize,
                               unsigned char *target, size_t capacity, unsigned flags,
                               orvane_vcdiff_check *c);

/* The Adler-32 of n bytes, continuing from adler: start with 1. */
uint32_t orvane_adler32(uint32_t adler, const unsigned char *buf, size_t n);

/* BLAKE3-256, in as many pieces as you like: a state the caller owns. */
typedef struct orvane_blake3 {
	uint64_t opaque[256];
} orvane_blake3;
void orvane_blake3_init(orvane_blake3 *h);
void orvane_blake3_update(orvane_blake3 *h, const unsigned char *buf, size_t n);
void orvane_blake3_final(const orvane_blake3 *h, unsigned char digest[32]);

/* A file's other forms. A BPS or UPS patch (by its CRC32s) and a VCDIFF
 * patch that carries the source's BLAKE3 say which file they are for; where
 * the file given is not it, it may be that file in another form: a SNES
 * image with or without a copier's 512-byte header, an NES image with a
 * 16-byte iNES header ("NES" 1A) the patch was made without, an N64 image
 * in another of its three byte orders, told by its first four bytes:
 * .z64 80 37 12 40 (big-endian), .v64 37 80 40 12 (bytes swapped in pairs),
 * .n64 40 12 37 80 (little-endian words). */
typedef enum orvane_form {
	ORVANE_FORM_NONE = 0,   /* the file as it is */
	ORVANE_FORM_DROPCOPIER, /* without its first 512 bytes: size % 1024 is 512 */
	ORVANE_FORM_ADDCOPIER,  /* with 512 zero bytes before it: size % 1024 is 0 */
	ORVANE_FORM_DROPINES,   /* without its first 16 bytes: it begins "NES" 1A */
	ORVANE_FORM_Z64,        /* an N64 image (size % 4 is 0) in each byte order */
	ORVANE_FORM_V64,
	ORVANE_FORM_N64
} orvane_form;

/* The forms a file of size bytes that begins with head (n bytes of it; 4
 * are enough) can be taken to, as a set of bits, 1 << form: only those its
 * size or its first bytes allow (above), never ORVANE_FORM_NONE, nor the
 * byte order it is in. */
unsigned orvane_form_candidates(uint64_t size, const unsigned char *head, size_t n);

/* The N64 byte order the file is in, by its first four bytes:
 * ORVANE_FORM_Z64, _V64 or _N64, or ORVANE_FORM_NONE when it is none. */
orvane_form orvane_form_order(const unsigned char *head, size_t n);

/* The size of a file of size bytes in the form f. */
uint64_t orvane_form_size(orvane_form f, uint64_t size);

/* Takes the file in buf (size bytes, room for capacity) to the form f, in
 * place, whatever its size: a header dropped, 512 zero bytes put before it
 * (capacity at least size + 512), or its words put in the byte order f from
 * the one its first four bytes tell. Sets *newsize. Returns ORVANE_OK, or
 * ORVANE_ERANGE with buf unchanged when the file cannot take f: shorter than
 * the header to drop, no iNES header, no N64 byte order or already in f, a
 * size not a multiple of 4; capacity too small, f no form, or a null. */
int orvane_form_convert(orvane_form f, unsigned char *buf, size_t size, size_t capacity,
                        size_t *newsize);

/* The trial of a file's forms against what a patch wants, given the file
 * in blocks, in one pass: every form's CRC32 (BPS, UPS either way) or
 * BLAKE3 (VCDIFF) is taken as the bytes come, each byte order's by the
 * block through 4 KiB of the trial's. Only the forms among
 * orvane_form_candidates are tried, and for BPS and UPS, only those of the
 * size the patch wants. A damaged BPS or UPS patch, a VCDIFF patch without
 * the source's BLAKE3, and any other patch have no form tried. The trial
 * holds about 16 KiB. */
typedef struct orvane_formtrial orvane_formtrial;

/* A new trial of a file of filesize bytes beginning with head (n bytes of
 * it, 4 are enough) against the patch, which must stay as it is until the
 * trial is freed; null when memory cannot be had. */
orvane_formtrial *orvane_form_trial_new(const unsigned char *patch, size_t patchsize,
                                        uint64_t filesize, const unsigned char *head, size_t n);
void orvane_form_trial_free(orvane_formtrial *t);

/* 1 when a form is tried, so that the file is to be given; else 0. */
int orvane_form_trial_wanted(const orvane_formtrial *t);

/* The file's next n bytes, in order from its start. Returns ORVANE_OK, or
 * ORVANE_ERANGE, taking nothing, past the file's size. */
int orvane_form_trial_feed(orvane_formtrial *t, const unsigned char *block, size_t n);

/* Once the whole file was given: the first form, in orvane_form's order,
 * that is the file the patch wants; ORVANE_FORM_NONE when none is (or the
 * file was not given whole). */
orvane_form orvane_form_trial_found(const orvane_formtrial *t);

/* The trial in one call, over the file held whole: *found is the form, or
 * ORVANE_FORM_NONE. Returns ORVANE_OK, ORVANE_ENOMEM, or ORVANE_ERANGE for
 * a null. */
int orvane_form_find(const unsigned char *patch, size_t patchsize, const unsigned char *file,
                     size_t filesize, orvane_form *found);

/* A form in the commands' words, after the file's name: "without its first
 * 16 bytes (an iNES header)", "in the .v64 byte order (bytes swapped in
 * pairs)", ...; "as it is" for ORVANE_FORM_NONE; null for any other value. */
const char *orvane_form_text(orvane_form f);
/* Applying in bounded memory, every format alike.
 *
 * The four formats' streaming calls take one io: orvane_vcdiff_io, above,
 * by a name that says so. The source file is held whole by the caller
 * (source, sourcesize bytes) or, with source null, read through
 * readsource(user, at, buf, n): exactly n bytes at the offset at, at + n
 * never past sourcesize; a reader that cannot give all n (the file is
 * shorter, a read fails) returns nonzero, and the call stops with
 * ORVANE_ECALLBACK and a message saying what was being read. The result
 * goes to write(user, bytes, n) in order, from its first byte to its last,
 * each byte once. readtarget(user, at, buf, n) reads back n bytes of the
 * result already handed to write (at + n never past what was written): a
 * BPS target copy may reach anywhere behind, and the library keeps only
 * its last block; IPS and UPS never call it. memlimit is VCDIFF's alone.
 * Any callback returns 0, or anything else to stop the call with
 * ORVANE_ECALLBACK. On any failure, what was handed out is to be dropped.
 *
 * Memory: besides the patch, which the caller holds whole, the BPS and UPS
 * calls hold one block of ORVANE_BLOCK bytes (256 KiB) and a few hundred
 * bytes, whatever the files' sizes; the IPS call adds 16 bytes for each
 * record of the patch (a record takes at least 6 bytes of the patch, so
 * under 3 bytes for each byte of it). orvane_delta_apply runs the same
 * walk over the caller's buffers, and orvane_ips_apply reads and writes
 * the records by the same code, in place. */
typedef struct orvane_vcdiff_io orvane_io;

/* Applies a BPS or UPS patch through io, as orvane_delta_apply does over
 * buffers: the same checks in the same order, the same statuses and the
 * same *c after each (targetsize then is the size handed to write). The
 * source's size and CRC32 are taken first, in one sequential pass from its
 * first byte to its last (through readsource in blocks of ORVANE_BLOCK
 * bytes, or over source), and nothing is handed to write before the file
 * is found right (or ORVANE_IGNORECHECKSUMS lets it pass); the result's
 * CRC32 is taken as it is handed out, and checked once it is whole. For
 * UPS, a file that is the output makes the input, as the one-shot call
 * does. Beyond orvane_delta_apply's statuses: ORVANE_ECALLBACK, with
 * c->message naming the callback and the bytes; ORVANE_ENOMEM when the
 * block cannot be had; and ORVANE_ERANGE when io is null or gives neither
 * source nor readsource for a source of more than 0 bytes, or the result
 * has bytes and no write is given. ORVANE_ETARGET
 * comes after the whole result was handed out: it is then to be dropped,
 * unless ORVANE_IGNORECHECKSUMS keeps it. */
int orvane_delta_apply_io(const unsigned char *patch, size_t patchsize, const orvane_io *io,
                          unsigned flags, orvane_check *c);

/* Applies an IPS patch through io, in order, as orvane_ips_apply does in
 * place: the file's bytes, with every record orvane applies written over
 * them in the patch's order (a later record wins where two overlap, and
 * records may go backwards), a gap past the file's end zeros, and the
 * file's size growing as orvane grows it. The records are surveyed first,
 * and each block of the result is made from the source and the records
 * that reach it, so readtarget is never called. *result is as
 * orvane_ips_apply leaves it, and result->size bytes are handed to write.
 * Returns ORVANE_OK (a patch orvane applies only in part is ORVANE_OK,
 * with result->status 1 or 255, as the one-shot call says); ORVANE_ENOMEM
 * when the records' list cannot be had; ORVANE_ECALLBACK, with
 * result->message naming the callback and the bytes; or ORVANE_ERANGE
 * (an argument null, or neither source nor readsource for a file of more
 * than 0 bytes), *result then all 0 but for message. */
int orvane_ips_apply_io(const unsigned char *patch, size_t patchsize, const orvane_io *io,
                        orvane_result *result);

/* ABI 1's names from before the scheme of lib/README.md: each calls its new
 * name, whose comment above says what it does. They go with ABI 2. */
ORVANE_DEPRECATED int orvane_whole(orvane_ending ending);
ORVANE_DEPRECATED uint64_t orvane_patchedsize(uint64_t filesize, const unsigned char *patch,
                                              size_t patchsize);
ORVANE_DEPRECATED int orvane_apply(unsigned char *buf, size_t size, size_t capacity,
                                   const unsigned char *patch, size_t patchsize,
                                   orvane_result *result);
ORVANE_DEPRECATED orvane_reader *orvane_reader_new(void);
ORVANE_DEPRECATED void orvane_reader_free(orvane_reader *r);
ORVANE_DEPRECATED int orvane_feed(orvane_reader *r, const unsigned char *block, size_t n, int last);
ORVANE_DEPRECATED int orvane_next(orvane_reader *r, orvane_record *rec);
ORVANE_DEPRECATED orvane_ending orvane_readerending(const orvane_reader *r);
ORVANE_DEPRECATED uint64_t orvane_accepted(const orvane_reader *r);
ORVANE_DEPRECATED uint64_t orvane_trailing(const orvane_reader *r);
ORVANE_DEPRECATED uint32_t orvane_refusedsize(const orvane_reader *r);
ORVANE_DEPRECATED size_t orvane_endingtext(orvane_ending ending, uint64_t accepted,
                                           uint64_t trailing, uint32_t refusedsize, char *text,
                                           size_t n);
ORVANE_DEPRECATED orvane_survey *orvane_survey_new(int dryrun);
ORVANE_DEPRECATED void orvane_survey_free(orvane_survey *s);
ORVANE_DEPRECATED int orvane_survey_file(orvane_survey *s, const unsigned char *block, size_t n);
ORVANE_DEPRECATED int64_t orvane_survey_record(orvane_survey *s, const orvane_record *rec);
ORVANE_DEPRECATED void orvane_survey_figures(const orvane_survey *s, orvane_figures *f);
ORVANE_DEPRECATED orvane_creator *orvane_creator_new(uint64_t sizehint);
ORVANE_DEPRECATED void orvane_creator_free(orvane_creator *c);
ORVANE_DEPRECATED void orvane_create_blocks(orvane_creator *c, unsigned char **original,
                                            unsigned char **modified);
ORVANE_DEPRECATED int orvane_create_took(orvane_creator *c, size_t o, size_t m);
ORVANE_DEPRECATED uint64_t orvane_create_size(const orvane_creator *c);
ORVANE_DEPRECATED size_t orvane_create_read(orvane_creator *c, unsigned char *out, size_t n);
ORVANE_DEPRECATED void orvane_create_why(const orvane_creator *c, uint64_t *at, char *text,
                                         size_t n);
ORVANE_DEPRECATED int orvane_create(const unsigned char *original, size_t o,
                                    const unsigned char *modified, size_t m, unsigned char **patch,
                                    size_t *size, char *message, size_t n);
ORVANE_DEPRECATED size_t orvane_recordhead(unsigned char head[8], const orvane_record *rec);
ORVANE_DEPRECATED int orvane_shiftrecord(const orvane_record *rec, int64_t delta,
                                         orvane_record *moved, int64_t *at);
ORVANE_DEPRECATED size_t orvane_shiftwhy(const orvane_record *rec, uint64_t number, int64_t delta,
                                         char *text, size_t n);
ORVANE_DEPRECATED int orvane_shift(const unsigned char *patch, size_t patchsize, int64_t delta,
                                   unsigned char *out, size_t outcap, size_t *outsize,
                                   char *message, size_t n);
ORVANE_DEPRECATED int orvane_vcdiff_applybuffer(const unsigned char *patch, size_t patchsize,
                                                const unsigned char *source, size_t sourcesize,
                                                unsigned char *target, size_t capacity,
                                                unsigned flags, orvane_vcdiff_check *c);

#ifdef __cplusplus
}
#endif

#endif

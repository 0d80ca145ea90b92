// Types of orvane.js: liborvane in WebAssembly.

/** A patch or a file: an ArrayBuffer or a view of one (a Uint8Array, which a
 * Node Buffer is, another typed array or a DataView), as the bytes it covers;
 * its buffer may not be detached. Anything else rejects with a TypeError.
 *
 * Every call rejects with a RangeError whose message begins "orvane: out of
 * memory" when the module's memory (at most 4 GiB) cannot hold what it needs;
 * the calls after it are answered as ever. */
export type Bytes = ArrayBuffer | ArrayBufferView;

/** What apply() gives for an IPS patch (or for bytes of no format, which
 * orvane reads as an IPS patch that is not one: status 255). */
export interface Applied {
	/** The file as orvane leaves it, whatever the ending. */
	bytes: Uint8Array;
	/** orvane's exit status: 0 applied, 1 a literal of more than 50000 bytes
	 * refused, 255 not an IPS patch or truncated inside a record. */
	status: 0 | 1 | 255;
	/** How the patch ended, in the library's words, such as "truncated inside
	 * record 3"; "" when status is 0. */
	message: string;
	format?: undefined;
}

/** A size or a count from a BPS or UPS patch's header: a number, or a
 * bigint past 2^53 - 1, where a number would round it (only a patch's
 * header can say such a size; the module holds no more than 4 GiB). */
export type Size = number | bigint;

/** What orvane-apply checks of a BPS or UPS patch, in its order, as far as
 * it went. CRC32s are 8 hex digits, upper case, as the commands print them. */
export interface DeltaCheck {
	/** The patch's own CRC32 is the one it carries. False also when the patch
	 * is too short to carry one, or its header does not fit in it; nothing
	 * else is then checked. */
	patchok: boolean;
	/** The file given, against the sizes and CRC32s the patch gives; null
	 * when patchok is false. */
	file: {
		/** The file is the one the patch is for. */
		ok: boolean;
		/** UPS: the file is the patch's output, so the result is its input. */
		reversed: boolean;
		size: number;
		crc32: string;
		/** The file the patch is for: the source, or for UPS the input (the
		 * output when reversed). */
		expectedsize: Size;
		expectedcrc32: string;
		/** The file is not the right one, but would be without its first 512
		 * bytes (a copier's header). */
		headerhint: boolean;
	} | null;
	/** The result, once made: its size, its CRC32 as made and as the patch
	 * gives it. Null when it was not made. */
	result: { size: number; crc32: string; expectedcrc32: string; ok: boolean } | null;
}

/** What apply() gives for a BPS or UPS patch, as orvane-apply applies it. */
export interface DeltaApplied {
	/** The result: a new file, the file given being what the patch reads; null
	 * when status is 1. */
	bytes: Uint8Array | null;
	/** 0: applied. 1: refused, and nothing made: the patch is damaged (its own
	 * CRC32 is wrong) or invalid (it breaks a rule of its format), the file is
	 * not the one it is for, or the result's CRC32 is not the patch's. */
	status: 0 | 1;
	/** The library's reason, as orvane-apply gives it after the patch's name,
	 * such as "this patch is for a different file: it needs the original,
	 * unmodified game (3 bytes, CRC32 352441C2); yours is 3 bytes, CRC32
	 * BF41882E". "" when every check passed; with
	 * ignoreChecksums, the last check that failed and was skipped. */
	message: string;
	format: "bps" | "ups";
	check: DeltaCheck;
	/** When the file is not the one the patch is for, but is in another
	 * form, that form (what options.form takes the file to); else null, and
	 * always null when options.form was given. */
	otherform: OtherForm | null;
}

/** A form of the file other than as it is: "dropcopier" (without its first
 * 512 bytes, a copier's header), "addcopier" (with 512 zero bytes before
 * it), "dropines" (without its first 16 bytes, an iNES header), or an N64
 * image in the byte order "z64" (big-endian, 80 37 12 40), "v64" (each pair
 * of bytes swapped, 37 80 40 12) or "n64" (little-endian words, 40 12 37
 * 80), as orvane-apply's --drop-header, --add-header and --byteswap take
 * it. */
export type Form = "dropcopier" | "addcopier" | "dropines" | "z64" | "v64" | "n64";

/** The form of the file that is the one a BPS, UPS or armored VCDIFF patch
 * is for, found once its check of the file failed, and the library's words
 * for it, after the file's name: "in the .z64 byte order (big-endian)". */
export interface OtherForm {
	form: Form;
	text: string;
}

/** A VCDIFF window's Adler-32 that failed: the window, from 1, and the
 * Adler-32s it gives and that its bytes have, as 8 hex digits, upper case. */
export interface WindowCheck {
	number: Size;
	expectedadler32: string;
	actualadler32: string;
}

/** What orvane-apply checks of a VCDIFF patch, in its order, once its header
 * and every window's header are read: that the file is as long as the patch
 * reads, the source's BLAKE3 when the patch carries it, each window's
 * Adler-32 as it is made, then the result's BLAKE3. */
export interface VcdiffCheck {
	/** The file's size, and the bytes of the source the patch reads (the
	 * file is the wrong one when shorter). */
	size: number;
	neededsize: Size;
	/** The file is the patch's result already. */
	alreadypatched: boolean;
	/** The patch's windows, and how many of them carry an Adler-32 (xdelta3
	 * writes one in each unless told not to): what guards the result. */
	windows: { count: Size; checked: Size };
	/** The source's BLAKE3, when the patch carries it (xdelta3 3.2 and later);
	 * null when it does not. */
	sourcedigest: { ok: boolean } | null;
	/** The first window whose Adler-32 is not the one it carries: a wrong file
	 * or a damaged patch (xdelta3 stores no checksum of the source). Null
	 * when none failed, or none was reached. */
	window: WindowCheck | null;
	/** The result's BLAKE3, when the patch carries it and the result was made. */
	targetdigest: { ok: boolean } | null;
	/** Bytes of the result made before the call stopped: all of them on
	 * success. */
	written: Size;
}

/** What apply() gives for a VCDIFF patch, as orvane-apply applies it. */
export interface VcdiffApplied {
	/** The result, or null when status is 1. */
	bytes: Uint8Array | null;
	/** 0: applied. 1: refused, and nothing kept: the patch breaks a rule of
	 * its format, is cut short, uses what the library does not read (a code
	 * table, DJW or FGK), or the file is not the one it is for (too short,
	 * its BLAKE3, or a window's Adler-32). */
	status: 0 | 1;
	/** The library's reason, as orvane-apply gives it after the patch's name;
	 * "" when every check passed; with ignoreChecksums, the first check that
	 * failed and was skipped. */
	message: string;
	format: "vcdiff";
	/** Null when the patch's header or a window's header is refused: nothing
	 * else was checked. */
	check: VcdiffCheck | null;
	/** As DeltaApplied's: tried only when the patch carries the file's
	 * BLAKE3. */
	otherform: OtherForm | null;
}

export interface ApplyOptions {
	/** As orvane-apply --ignore-checksums: apply a BPS, UPS or VCDIFF patch to
	 * a file that is not the one it is for, and keep a result whose CRC32,
	 * Adler-32 or BLAKE3 is wrong. Never a damaged or invalid patch. IPS
	 * patches have no checksums. */
	ignoreChecksums?: boolean;
	/** The form the file is taken to before the patch, as the commands'
	 * --drop-header, --add-header and --byteswap=ORDER: a header dropped or
	 * added, or the N64 byte order to put it in, from the one its first four
	 * bytes tell. The result is what the patch makes of the file so. A file
	 * that cannot take the form (too short, or no N64 image, or already in
	 * that order) rejects with a RangeError; another value with a
	 * TypeError. */
	form?: Form | null;
}

/** A record as the patch holds it: a literal's bytes or a run of value.
 * bytes: the literal's, a view into show()'s own copy of the patch (one for
 * all its records). changes, only with a file: how many of its bytes the
 * record changes, as orvane-show lists it. */
export type PatchRecord =
	| { offset: number; kind: "literal"; length: number; bytes: Uint8Array; changes?: number }
	| { offset: number; kind: "run"; length: number; value: number; changes?: number };

export interface Ending {
	/** atmarker and atend: orvane applies the patch whole (status 0);
	 * refused: status 1; truncated and notips: status 255. */
	how: "atmarker" | "atend" | "truncated" | "refused" | "notips";
	/** orvane-show's "ends:" line, such as "at the end marker, 2 bytes after
	 * it ignored", or for bytes of no format "not an IPS, BPS, UPS or VCDIFF
	 * patch". */
	text: string;
	/** orvane applies every record of the patch: it ends at its end marker or between two records. */
	whole: boolean;
}

/** orvane-show's summary. The fields from oldsize on are those of the dry
 * run, 0 (false) without a file. */
export interface Figures {
	literals: number;
	runs: number;
	/** Records that write over bytes an earlier one wrote. */
	overlaps: number;
	/** Bytes written at least once; lowest and highest are 0 when none is. */
	written: number;
	lowest: number;
	highest: number;
	/** True when a file was given. */
	dryrun: boolean;
	oldsize: number;
	newsize: number;
	/** Bytes of the result that differ from the file. */
	changed: number;
	/** Records that start past the file's end as it then is; the first of
	 * them (counted from 1), where it starts and where the file then ended. */
	gaps: number;
	firstgap: number;
	gapat: number;
	gapend: number;
	/** The file is 512 bytes more than a multiple of 1024: it may begin with a
	 * 512-byte copier header. */
	headerhint: boolean;
}

export interface Shown {
	records: PatchRecord[];
	ending: Ending;
	figures: Figures;
	format?: undefined;
}

/** A BPS patch's actions of one kind, and the bytes they write. */
export interface ActionFigures {
	actions: number;
	bytes: Size;
}

/** What orvane-show shows of a BPS or UPS patch; show() and summary() give
 * the same. CRC32s are 8 hex digits, upper case. */
export interface DeltaShown {
	format: "bps" | "ups";
	/** The patch's size, in bytes. */
	size: number;
	/** The patch's own CRC32, as counted and as it says: damaged when they
	 * differ. Null, as the fields after them, when the patch is too short or
	 * its header does not fit in it. */
	crc32: string | null;
	storedcrc32: string | null;
	/** The file the patch is for and the one it makes: for UPS, the input and
	 * the output. */
	source: { size: Size; crc32: string } | null;
	target: { size: Size; crc32: string } | null;
	/** BPS: the metadata's bytes (often UTF-8 text, such as XML); null for UPS. */
	metadata: Uint8Array | null;
	/** What the patch does, counted; null when it breaks a rule of its format. */
	figures:
		| { actions: number; sourceread: ActionFigures; targetread: ActionFigures; sourcecopy: ActionFigures; targetcopy: ActionFigures }
		| { hunks: number; changed: Size }
		| null;
	/** The rule it breaks, in the library's words, such as "invalid: action 3
	 * (source copy) reads outside the source"; "" when it breaks none. */
	invalid: string;
	/** orvane-show's status: 0 when orvane-apply would apply the patch (to the
	 * file, when one is given), else 1. */
	status: 0 | 1;
	/** Only with a file: which file it is. */
	file?: {
		size: number;
		crc32: string;
		/** The source (BPS), the input or the output (UPS: the patch then gives
		 * back the input), or neither; null when not checked, the patch being
		 * damaged or unreadable. */
		is: "source" | "input" | "output" | "neither" | null;
		/** Neither, but it would be the right one without its first 512 bytes. */
		headerhint: boolean;
		/** Neither, but it would be the right one in this other form (when not
		 * headerhint), as orvane-show notes it; else null. */
		otherform: OtherForm | null;
		/** The result, made in memory and checked, when it is the right file
		 * and the patch can be applied. */
		result: { size: number; crc32: string; expectedcrc32: string; ok: boolean } | null;
		/** Why orvane-apply would not apply the patch to this file, in the
		 * library's words (the wrong file, an action that breaks a rule, the
		 * result's CRC32, a result larger than the module can hold); "" when it
		 * would, or when the patch itself is refused. */
		message: string;
	};
}

/** A VCDIFF patch's instructions of one kind, and the bytes they write. */
export interface InstructionFigures {
	instructions: Size;
	bytes: Size;
}

/** What orvane-show shows of a VCDIFF patch; show() and summary() give the
 * same. Nothing of it is decompressed but by figures. */
export interface VcdiffShown {
	format: "vcdiff";
	/** The patch's size, in bytes. */
	size: number;
	/** Null, as the fields after it but invalid and status, when the header
	 * or a window's header is refused. */
	version: number | null;
	/** The second compressor of its sections: "lzma", "none", or xdelta3's
	 * own "djw" and "fgk" (which the library does not read). */
	compressor: "none" | "lzma" | "djw" | "fgk" | number | null;
	/** xdelta3's application header ("target/compression/source/
	 * compression/"), its bytes; and the two names in it, as UTF-8 (bytes
	 * that are not become U+FFFD), with a digest cut off: the files it was
	 * made from, untrusted text. */
	appheader: Uint8Array | null;
	sourcename: string | null;
	targetname: string | null;
	/** BLAKE3 digests of the source and the target, 64 hex digits, where
	 * the application header carries them (xdelta3 3.2 and later). */
	sourcedigest: string | null;
	targetdigest: string | null;
	/** The windows: how many, how many take their segment from the source
	 * file or the target so far, how many carry an Adler-32, the largest
	 * target window and segment. */
	windows: { count: Size; source: Size; target: Size; checked: Size; largest: Size; largestsegment: Size } | null;
	/** The bytes [low, high) of the source file the patch reads; null when it
	 * reads none. */
	source: { low: Size; high: Size } | null;
	target: { size: Size } | null;
	/** The most memory the library holds to apply it, liblzma's included. */
	memory: Size | null;
	/** The instructions of each kind, decoded: ADD, RUN, COPY from the
	 * source file, COPY from the target (a VCD_TARGET segment or the window
	 * itself). Null when a section breaks a rule. */
	figures: { instructions: Size; add: InstructionFigures; run: InstructionFigures; copy: InstructionFigures;
		targetcopy: InstructionFigures } | null;
	/** Why the library refuses the patch, in its words; "" when it does not. */
	invalid: string;
	/** 0 when orvane-apply would apply the patch (to the file, when one is
	 * given), else 1. */
	status: 0 | 1;
	/** Only with a file, when the patch can be read: the patch applied to it
	 * in memory and checked. */
	file?: {
		size: number;
		/** The source; the target, already patched; neither (too short, its
		 * BLAKE3, or a window's Adler-32); null when the patch is refused
		 * before the file is. */
		is: "source" | "target" | "neither" | null;
		window: WindowCheck | null;
		sourcedigest: { ok: boolean } | null;
		/** Neither, but the file in this other form is the source, by the
		 * patch's BLAKE3; else null. */
		otherform: OtherForm | null;
		/** The result, made in memory, when it is the right file. */
		result: { size: number; targetdigest: { ok: boolean } | null } | null;
		/** Why orvane-apply would not apply the patch to this file, in the
		 * library's words; "" when it would. */
		message: string;
	};
}

/** A format the library reads. */
export interface Format {
	/** As apply() and show() give it: "ips", "bps", "ups", "vcdiff". */
	id: string;
	/** As the commands print it: "IPS", ..., "VCDIFF". */
	name: string;
	/** The extensions its patches are named with, each with its dot, the
	 * usual one first: [".xdelta", ".xdelta3", ".vcdiff", ".delta"]. */
	extensions: string[];
}

/** The library's version, such as "1.0". */
export function version(): Promise<string>;

/** The formats the library reads, in its order, each call a new copy. */
export function formats(): Promise<Format[]>;

/** Applies patch to a copy of file; neither input is changed. The format
 * comes from the patch's first bytes. An IPS patch is applied as orvane
 * applies it to the file; a BPS, UPS or VCDIFF patch as orvane-apply
 * applies it, checked: a result larger than the module can hold (4 GiB) rejects with a
 * RangeError before any memory is had for it. */
export function apply(file: Bytes, patch: Bytes, options?: ApplyOptions | null): Promise<Applied | DeltaApplied | VcdiffApplied>;

/** Where applyStream() reads the source and writes the result: each
 * function is called synchronously, while the call works (in a worker,
 * FileReaderSync on File.slice and a FileSystemSyncAccessHandle answer so). */
export interface StreamIO {
	/** The source's size in bytes. */
	size: number | bigint;
	/** n bytes of the source at offset at (at + n never past size); any
	 * ArrayBuffer or view of exactly n bytes. */
	read(at: number, n: number): Bytes;
	/** The next bytes of the result, in order: a view into the module's
	 * memory, good until write returns (copy what is kept). */
	write(bytes: Uint8Array): void;
	/** n bytes of the result already written, at offset at: a BPS target copy
	 * or a VCDIFF window from the target reads them. Without it, such a patch
	 * rejects with a TypeError. */
	readback?(at: number, n: number): Bytes;
}

/** What applyStream() gives: what apply() gives but the bytes, with the
 * size written; otherform is always null (no other form of the file is
 * tried while it streams). */
export type StreamApplied = (Omit<Applied, "bytes"> | Omit<DeltaApplied, "bytes"> | Omit<VcdiffApplied, "bytes">) & { size: Size };

/** Applies patch to the source io reads, handing the result to io.write in
 * order, as apply() applies it to a copy: the same checks, status and
 * message. The module holds the patch and a few blocks only, so that files
 * of any size can be patched (a BPS or UPS source is read twice: its CRC32
 * first, in one pass). A BPS, UPS or VCDIFF result written before status 1
 * is to be dropped; an IPS patch's is what orvane leaves. An error thrown
 * by a callback rejects the call with it; a callback may not call the
 * module. */
export function applyStream(patch: Bytes, io: StreamIO, options?: ApplyOptions | null): Promise<StreamApplied>;

/** What orvane-show shows. For IPS: the records, how the patch ends, and the
 * summary; with file, a dry run on it. For BPS, UPS and VCDIFF: the header,
 * the checksums and the counts; with file, which file it is. */
export function show(patch: Bytes, file?: Bytes | null): Promise<Shown | DeltaShown | VcdiffShown>;

/** What show() gives but the list of IPS records, which makes it much faster
 * on a patch of many records; figures.literals + figures.runs counts them.
 * For BPS, UPS and VCDIFF, what show() gives. */
export function summary(patch: Bytes, file?: Bytes | null): Promise<Omit<Shown, "records"> | DeltaShown | VcdiffShown>;

/** The patch with every record moved by delta bytes, as orvane-shift writes
 * it; bytes that would land before offset 0 are dropped. Rejects with an
 * Error whose message is orvane-shift's reason when it refuses: a record that
 * would start past 0xFFFFFF or at 0x454F46, or a patch that orvane would not
 * apply whole. */
export function shift(patch: Bytes, delta: number | bigint): Promise<Uint8Array>;

export interface CreateOptions {
	/** The patch's format, as orvane-diff --format: "ips" (the default),
	 * "bps" or "ups". */
	format?: "ips" | "bps" | "ups";
	/** BPS only: the bytes of its metadata, as orvane-diff --metadata=FILE
	 * (by convention UTF-8 text, often XML: the patch's name, its author, the
	 * file it is for). */
	metadata?: Bytes | null;
}

/** The patch that turns original into modified: the bytes orvane-diff
 * --format writes. IPS: as small as its model allows; it rejects with an Error
 * whose message is the library's reason when no IPS patch can express the
 * change: "the modified file is shorter than the original: a patch cannot
 * shrink a file", or a difference at an offset past the last one a patch
 * can write. BPS and UPS can express any change. A format other than the
 * three, or metadata for another format than BPS, rejects with a
 * TypeError. */
export function create(original: Bytes, modified: Bytes, options?: CreateOptions | null): Promise<Uint8Array>;

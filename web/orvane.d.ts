// Types of orvane.js: liborvane in WebAssembly.

/** A patch or a file: an ArrayBuffer or a view of one (a Uint8Array, which a
 * Node Buffer is, another typed array or a DataView), as the bytes it covers;
 * its buffer may not be detached. Anything else rejects with a TypeError.
 *
 * Every call rejects with a RangeError whose message begins "orvane: out of
 * memory" when the module's memory (at most 4 GiB) cannot hold what it needs;
 * the calls after it are answered as ever. */
export type Bytes = ArrayBuffer | ArrayBufferView;

export interface Applied {
	/** The file as orvane leaves it, whatever the ending. */
	bytes: Uint8Array;
	/** orvane's exit status: 0 applied, 1 a literal of more than 50000 bytes
	 * refused, 255 not an IPS patch or truncated inside a record. */
	status: 0 | 1 | 255;
	/** How the patch ended, in the library's words, such as "truncated inside
	 * record 3"; "" when status is 0. */
	message: string;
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
	/** orvane-show's "ends:" line, such as "at the end marker, 2 bytes after it ignored". */
	text: string;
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
}

/** The library's version, such as "1.0". */
export function version(): Promise<string>;

/** Applies patch to a copy of file, as orvane applies it to the file. Neither
 * input is changed. */
export function apply(file: Bytes, patch: Bytes): Promise<Applied>;

/** What orvane-show lists: the records, how the patch ends, and the summary;
 * with file, a dry run on it. */
export function show(patch: Bytes, file?: Bytes | null): Promise<Shown>;

/** What show() gives but the list of records, which makes it much faster on
 * a patch of many records; figures.literals + figures.runs counts them. */
export function summary(patch: Bytes, file?: Bytes | null): Promise<Omit<Shown, "records">>;

/** The patch with every record moved by delta bytes, as orvane-shift writes
 * it; bytes that would land before offset 0 are dropped. Rejects with an
 * Error whose message is orvane-shift's reason when it refuses: a record that
 * would start past 0xFFFFFF or at 0x454F46, or a patch that orvane would not
 * apply whole. */
export function shift(patch: Bytes, delta: number | bigint): Promise<Uint8Array>;

/** The smallest patch that turns original into modified: the bytes
 * orvane-diff writes. Rejects with an Error whose message is the library's
 * reason when no patch can express the change: "the modified file is
 * shorter than the original: a patch cannot shrink a file", or a difference
 * at an offset past the last one a patch can write. */
export function create(original: Bytes, modified: Bytes): Promise<Uint8Array>;

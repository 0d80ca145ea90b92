// Fuzzing harness for libFuzzer: runs orvane in-process on each input and
// checks the run against the model, and the library's apply against the run,
// so that a wrong byte, status or message is a finding, not only a crash.
// A BPS or UPS patch goes instead to the library's readers, held to their own
// model (tests/deltamodel.h), and a VCDIFF patch to the VCDIFF reader, held
// to tests/vcdiffmodel.h. Built with the sanitizers (see fuzz/run).
//
// An input is 2 bytes that set the target's length (0 to 4096), then the patch.
// For BPS, UPS and VCDIFF, the first byte's top bits say more (see delta()
// and vcdiff()); the 2 bytes set the source's length instead for VCDIFF.
// orvane_fuzz_create, the same harness built with ORVANE_FUZZ_CREATE, fuzzes
// the BPS and UPS creators instead (see creates()).
// ORVANE_FUZZ_SEEDS=DIR orvane_fuzz writes the seed corpus into DIR;
// ORVANE_FUZZ_DIR names the scratch folder for the target and the patch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../lib/orvane.h"
#include "../src/runstate.h"
#include "../tests/deltamodel.h"
#include "../tests/ips.h"
#include "../tests/model.h"
#include "../tests/vcdiffmodel.h"

int orvane_main(int argc, char *argv[]);

namespace dm = deltamodel;
namespace vm = vcdiffmodel;

namespace {

std::string slurp(const std::string &path)
{
	std::string bytes;
	struct stat st;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr || fstat(fileno(f), &st) != 0)
		abort();
	bytes.resize(static_cast<size_t>(st.st_size));
	if (fread(&bytes[0], 1, bytes.size(), f) != bytes.size())
		abort();
	fclose(f);
	return bytes;
}

void spit(const std::string &path, const std::string &bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f.flush()) {
		perror(path.c_str());
		abort();
	}
}

std::string target(size_t size)
{
	std::string t(size, '\0');
	for (size_t i = 0; i < size; i++)
		t[i] = static_cast<char>(i * 31 + 7);
	return t;
}

[[noreturn]] void finding(const std::string &what, const std::string &err)
{
	fprintf(stderr, "orvane_fuzz: %s\n--- orvane's standard error ---\n%s", what.c_str(),
	        err.c_str());
	abort();
}

// A record's offset and size, then whatever follows: malformed ones too.
std::string record(uint32_t at, const std::string &size, const std::string &rest)
{
	return ips::Patch::bare().offset(at).raw(size + rest).bytes();
}

dm::bytes text(const char *s)
{
	return dm::bytes(s, s + strlen(s));
}

int seeds(const std::string &folder)
{
	const std::string len = std::string("\0\x40", 2); // a 64-byte target
	const std::string cases[] = {
	        "PATCHEOF",
	        "PATCH" + record(3, std::string("\0\4", 2), "abcd") + "EOF",
	        "PATCH" + record(60, std::string("\0\0", 2), std::string("\0\x10r", 3)) + "EOF",
	        "PATCH" + record(1, std::string("\0\0", 2), std::string("\xC3\x51z", 3)) + "EOF",
	        "PATCH" + record(0, std::string("\0\2", 2), "ab") +
	                record(0, std::string("\xC3\x51", 2), ""),
	        "PATCH" + record(100, std::string("\0\3", 2), "xyz") +
	                record(2, std::string("\0\1", 2), "q"),
	        "PATCH" + record(5, std::string("\0\5", 2), "ab"),
	        "PATCH" + std::string("EOF") + record(0, std::string("\0\1", 2), "n"),
	        "PATCX" + record(0, std::string("\0\1", 2), "n") + "EOF",
	};
	int n = 0;
	for (const auto &c : cases)
		spit(folder + "/seed" + std::to_string(n++), len + c);

	// BPS and UPS: each with the flags of delta() that reach its walk.
	dm::bytes source(64);
	for (size_t i = 0; i < source.size(); i++)
		source[i] = static_cast<unsigned char>(i * 31 + 7);
	dm::bytes grown = source, shrunk(source.begin(), source.begin() + 40);
	grown[63] ^= 1;
	grown.insert(grown.end(), {1, 2, 3, 0, 5});
	shrunk[10] = 'x';
	auto act = [](int kind, uint64_t length, int64_t move, dm::bytes data) {
		dm::action a;
		a.kind = kind;
		a.length = length;
		a.move = move;
		a.data = data;
		return a;
	};
	const dm::bytes patches[] = {
	        dm::bps(source,
	                {act(dm::sourceread, 20, 0, {}), act(dm::targetread, 3, 0, {1, 2, 3}),
	                 act(dm::sourcecopy, 10, 40, {}), act(dm::targetcopy, 30, 22, {}),
	                 act(dm::sourcecopy, 5, -50, {}), act(dm::targetcopy, 4, -60, {})},
	                text("<x/>")),
	        dm::bps(source, {act(dm::targetread, 1, 0, {9}), act(dm::targetcopy, 200, 0, {})}),
	        dm::bps(source, {act(dm::sourcecopy, 2, 62, {}), act(dm::sourceread, 30, 0, {}),
	                         act(dm::targetread, 2, 0, {4, 5})}),
	        dm::bps(source,
	                {act(dm::targetread, 2, 0, {4, 5}), act(dm::sourceread, 62, 0, {})}),
	        dm::ups(source, grown),
	        dm::ups(source, shrunk),
	        dm::ups(grown, source),
	};
	for (const auto &p : patches) {
		for (unsigned char flags : {0x00, 0x40, 0x50, 0x80}) {
			std::string in(1, static_cast<char>(flags));
			in += '\x40';
			in.append(p.begin(), p.end());
			spit(folder + "/seed" + std::to_string(n++), in);
		}
	}

	// VCDIFF, over a source of 1024 bytes: each instruction and address mode,
	// windows of each kind, LZMA sections carried across windows; and
	// xdelta3's own patches where it is installed.
	dm::bytes vsource(1024);
	for (size_t i = 0; i < vsource.size(); i++)
		vsource[i] = static_cast<unsigned char>(i * 31 + 7);
	auto win = [](unsigned indicator, uint64_t segment, uint64_t position,
	              std::vector<vm::instruction> is, unsigned compress) {
		vm::window w;
		w.indicator = indicator;
		w.segment = segment;
		w.position = position;
		w.instructions = is;
		w.compress = compress;
		return w;
	};
	using vm::ADD;
	using vm::COPY;
	using vm::RUN;
	const std::vector<vm::instruction> all = {
	        ADD(text("abc")),      COPY(10, 0, 5),  COPY(20, 0, 300),      COPY(7, 0, 600),
	        COPY(30, 1, 1024 + 2), COPY(6, 2, 9),   COPY(5, 3, 310),       COPY(4, 4, 610),
	        COPY(9, 5, 1030),      RUN(40, 'r'),    ADD(text("d")),        COPY(4, 6, 5),
	        COPY(4, 7, 300),       COPY(4, 8, 600), ADD(dm::bytes(30, 1)), COPY(300, 1, 1024)};
	const dm::bytes app = text("t//s/");
	std::vector<std::vector<vm::window>> vpatches = {
	        {win(1, 1024, 0, all, 0)},
	        {win(1, 1024, 0, all, 7), win(2, 100, 50, {COPY(100, 0, 0), COPY(20, 1, 110)}, 7),
	         win(1, 1024, 0, all, 5), win(0, 0, 0, {RUN(9, 'x'), ADD(text("yz"))}, 2)},
	        {win(0, 0, 0, {}, 0)},
	};
	std::vector<dm::bytes> vcdiffs;
	for (const auto &w : vpatches) {
		vcdiffs.push_back(vm::build(w, vsource));
		vcdiffs.push_back(vm::build(w, vsource, &app));
	}
	std::string dir = folder + "/xdelta3";
	if (system("xdelta3 -V >/dev/null 2>&1") == 0 && mkdir(dir.c_str(), 0700) == 0) {
		dm::bytes edited = vsource;
		edited.insert(edited.begin() + 100, {1, 2, 3, 4, 5});
		edited.insert(edited.end(), vsource.begin(), vsource.begin() + 700);
		edited[900] ^= 0xFF;
		spit(dir + "/s", std::string(vsource.begin(), vsource.end()));
		spit(dir + "/t", std::string(edited.begin(), edited.end()));
		for (const char *o : {"-S none", "-S lzma", "-9 -A", "-0 -n"}) {
			std::string cmd =
			        "cd '" + dir + "' && xdelta3 -e -f -q -D " + o + " -s s t p";
			if (system(cmd.c_str()) == 0) {
				std::string got = slurp(dir + "/p");
				vcdiffs.push_back(dm::bytes(got.begin(), got.end()));
			}
		}
		(void)system(("rm -rf '" + dir + "'").c_str());
	}
	for (const auto &p : vcdiffs) {
		for (unsigned char flags : {0x00, 0x40, 0x80, 0xC0}) {
			std::string in(1, static_cast<char>(flags));
			in += '\x40';
			in.append(p.begin(), p.end());
			spit(folder + "/seed" + std::to_string(n++), in);
		}
	}
	return 0;
}

// A caller of the streaming calls: the source read through the callback,
// the result gathered as it is handed out and read back from there.
struct streamed {
	const dm::bytes *source;
	dm::bytes out;
	orvane_io io()
	{
		orvane_io io = {};
		io.user = this;
		io.sourcesize = source->size();
		io.readsource = [](void *user, uint64_t at, unsigned char *buf, size_t n) {
			std::memcpy(buf, static_cast<streamed *>(user)->source->data() + at, n);
			return 0;
		};
		io.readtarget = [](void *user, uint64_t at, unsigned char *buf, size_t n) {
			std::memcpy(buf, static_cast<streamed *>(user)->out.data() + at, n);
			return 0;
		};
		io.write = [](void *user, const unsigned char *bytes, size_t n) {
			dm::bytes &out = static_cast<streamed *>(user)->out;
			out.insert(out.end(), bytes, bytes + n);
			return 0;
		};
		return io;
	}
};

// A BPS or UPS patch, through the library's survey, check and apply, against
// the model. flags (the input's first byte): 0x80 ignores the checksums; 0x40
// makes the footer's source CRC32 that of the file, and the patch's own
// right, so that a patch gets past the checks to its walk; 0x10 sizes the file
// as the header's source (0x20: for UPS, its output) when that is 4096 bytes
// or less, else size is the file's.
void delta(unsigned flags, size_t size, dm::bytes patch)
{
	dm::outcome counted = dm::survey(patch);
	bool ups = patch.size() >= 4 && patch[0] == 'U';
	if (counted.status != dm::eformat && counted.rule != dm::rule::tooshort) {
		// The header's sizes, as the model reads them.
		size_t at = 4;
		uint64_t sizes[2] = {0, 0};
		for (uint64_t &v : sizes) {
			dm::decoded d = dm::decode(patch, at, patch.size() - 12);
			if (!d.ok)
				break;
			v = d.value;
			at = d.next;
		}
		uint64_t wanted = sizes[flags & 0x20 && ups ? 1 : 0];
		if (flags & 0x10 && wanted <= 4096)
			size = size_t(wanted);
	}
	dm::bytes file(size);
	for (size_t i = 0; i < size; i++)
		file[i] = static_cast<unsigned char>(i * 31 + 7);
	if (flags & 0x40 && patch.size() >= 12) {
		size_t footer = patch.size() - 12 + (flags & 0x20 && ups ? 4 : 0);
		patch.resize(patch.size() - 4);
		for (int i = 0; i < 4; i++)
			patch[footer + size_t(i)] =
			        static_cast<unsigned char>(dm::crc32(file) >> (8 * i));
		dm::le32(patch, dm::crc32(patch));
	}
	bool ignore = flags & 0x80;
	const uint64_t capacity = 1 << 16;

	dm::outcome want = dm::apply(patch, file, ignore, capacity);
	counted = dm::survey(patch);
	orvane_check c;
	unsigned libflags = ignore ? ORVANE_IGNORECHECKSUMS : 0;
	int checked = orvane_delta_check(patch.data(), patch.size(), file.data(), file.size(),
	                                 libflags, &c);
	int wantcheck = want.walked || want.status == dm::erange ? dm::ok : want.status;
	if (checked != wantcheck)
		finding("the check's status is " + std::to_string(checked) + ", the model's " +
		                std::to_string(wantcheck) + " (" + want.rule + ")",
		        c.message);
	dm::bytes target(size_t(c.targetsize < capacity ? c.targetsize : capacity));
	int applied = orvane_delta_apply(patch.data(), patch.size(), file.data(), file.size(),
	                                 target.data(), target.size(), libflags, &c);
	if (applied != want.status)
		finding("apply's status is " + std::to_string(applied) + ", the model's " +
		                std::to_string(want.status) + " (" + want.rule + ")",
		        c.message);
	if ((applied == ORVANE_OK || applied == ORVANE_ETARGET) && target != want.target)
		finding("apply's bytes differ from the model's", c.message);
	if ((want.walked || want.status == dm::erange) &&
	    (bool(c.reversed) != want.reversed || c.targetsize != want.targetsize))
		finding("the check's direction or target size differs from the model's", c.message);
	// Through the callbacks, in one block: the one-shot call's status and
	// bytes, wherever the one-shot call had room.
	if (applied != ORVANE_ERANGE) {
		streamed s = {&file, {}};
		orvane_io io = s.io();
		orvane_check sc;
		int got = orvane_delta_apply_io(patch.data(), patch.size(), &io, libflags, &sc);
		if (got != applied || std::string(sc.message) != c.message)
			finding("the streaming apply's status is " + std::to_string(got) +
			                ", the one-shot call's " + std::to_string(applied),
			        sc.message);
		if ((got == ORVANE_OK || got == ORVANE_ETARGET) && s.out != target)
			finding("the streaming apply's bytes differ from the one-shot call's",
			        sc.message);
	}

	orvane_deltafigures f;
	char message[200];
	int surveyed = orvane_delta_survey(patch.data(), patch.size(), &f, message, sizeof message);
	if (surveyed != counted.status)
		finding("the survey's status is " + std::to_string(surveyed) + ", the model's " +
		                std::to_string(counted.status) + " (" + counted.rule + ")",
		        message);
	for (int k = 0; k < 4 && surveyed == ORVANE_OK; k++)
		if (f.actions[k] != counted.counted.actions[k] ||
		    f.bytes[k] != counted.counted.bytes[k])
			finding("the survey's figures differ from the model's", message);
	if (surveyed == ORVANE_OK &&
	    (f.hunks != counted.counted.hunks || f.changed != counted.counted.changed))
		finding("the survey's figures differ from the model's", message);
	// With the whole source in hand, the walk is valid when the survey says so.
	bool complete = ups || file.size() >= c.expectedsize;
	if (want.walked && complete &&
	    (applied == ORVANE_EINVALID) != (surveyed == ORVANE_EINVALID))
		finding("the survey and apply differ on whether the patch is valid", message);
}

// The VCDIFF reader's limit here, small enough that a window the fuzzer
// declares large is refused rather than held.
const uint64_t vcdifflimit = uint64_t(64) << 20;

struct vcdiffsink {
	const dm::bytes *source;
	dm::bytes out;
	bool fault = false;
};

int vcdiffreadsource(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	vcdiffsink *s = static_cast<vcdiffsink *>(user);
	if (at > s->source->size() || n > s->source->size() - at)
		s->fault = true;
	else if (n)
		memcpy(buf, s->source->data() + at, n);
	return s->fault;
}

int vcdiffreadtarget(void *user, uint64_t at, unsigned char *buf, size_t n)
{
	vcdiffsink *s = static_cast<vcdiffsink *>(user);
	if (at > s->out.size() || n > s->out.size() - at)
		s->fault = true;
	else if (n)
		memcpy(buf, s->out.data() + at, n);
	return s->fault;
}

int vcdiffwrite(void *user, const unsigned char *b, size_t n)
{
	static_cast<vcdiffsink *>(user)->out.insert(static_cast<vcdiffsink *>(user)->out.end(), b,
	                                            b + n);
	return 0;
}

// The library's status against the model's verdict: where the patch
// declares memory near the limit, the library may refuse it for that.
void vcdiffagree(const char *call, const vm::outcome &want, int status, const char *message)
{
	if (status == ORVANE_ENOMEM && want.peak >= vcdifflimit / 4)
		return;
	if (want.verdict == vm::nomem && status != ORVANE_OK)
		return;
	if (status != vm::status(want.verdict))
		finding(std::string(call) + "'s status is " + std::to_string(status) +
		                ", the model's " + vm::name(want.verdict) + " (" + want.rule +
		                ", window " + std::to_string(want.window) + ")",
		        message);
}

// A VCDIFF patch through read, survey, apply (with callbacks) and
// applybuffer, against the model. flags (the input's first byte): 0x80
// ignores the checksums; 0x40 sizes the source as the patch's VCD_SOURCE
// segments reach, when that is 4096 bytes or less, so that a patch gets past
// the source's size to its windows.
void vcdiff(unsigned flags, size_t size, const dm::bytes &patch)
{
	char message[200] = "";
	orvane_vcdiff_info info;
	int read = orvane_vcdiff_read(patch.data(), patch.size(), vcdifflimit, &info, message,
	                              sizeof message);
	vm::outcome head = vm::read(patch, vcdifflimit);
	vcdiffagree("read", head, read, message);
	if (read == ORVANE_OK &&
	    (info.windows != head.windows || info.sourcewindows != head.sourcewindows ||
	     info.targetwindows != head.targetwindows ||
	     info.checkedwindows != head.checkedwindows || info.targetsize != head.targetsize ||
	     info.largestwindow != head.largestwindow ||
	     info.largestsegment != head.largestsegment ||
	     bool(info.readssource) != head.readssource ||
	     (head.readssource &&
	      (info.sourcelow != head.sourcelow || info.sourcehigh != head.sourcehigh))))
		finding("read's figures of the windows differ from the model's", message);
	if (flags & 0x40 && read == ORVANE_OK && info.readssource && info.sourcehigh <= 4096)
		size = size_t(info.sourcehigh);
	dm::bytes source(size);
	for (size_t i = 0; i < size; i++)
		source[i] = static_cast<unsigned char>(i * 31 + 7);
	bool ignore = flags & 0x80;
	unsigned libflags = ignore ? ORVANE_IGNORECHECKSUMS : 0;

	orvane_vcdiff_figures f;
	int surveyed = orvane_vcdiff_survey(patch.data(), patch.size(), vcdifflimit, &f, message,
	                                    sizeof message);
	vm::outcome counted = vm::survey(patch, vcdifflimit);
	vcdiffagree("survey", counted, surveyed, message);
	for (int k = 0; k < 4 && surveyed == ORVANE_OK; k++)
		if (f.instructions[k] != counted.counted.instructions[k] ||
		    f.bytes[k] != counted.counted.bytes[k])
			finding("the survey's figures differ from the model's", message);

	vm::outcome want = vm::apply(patch, source, ignore, vcdifflimit);
	vcdiffsink sink;
	sink.source = &source;
	orvane_vcdiff_io io{};
	io.user = &sink;
	io.sourcesize = source.size();
	io.readsource = vcdiffreadsource;
	io.readtarget = vcdiffreadtarget;
	io.write = vcdiffwrite;
	io.memlimit = vcdifflimit;
	orvane_vcdiff_check c;
	int applied = orvane_vcdiff_apply(patch.data(), patch.size(), &io, libflags, &c);
	if (sink.fault)
		finding("apply asks for bytes past the source or the target handed out", c.message);
	vcdiffagree("apply", want, applied, c.message);
	if (applied == ORVANE_OK && sink.out != want.target)
		finding("apply's bytes differ from the model's", c.message);

	// The one-shot form takes the default limit: only for what fits in little.
	if (read != ORVANE_OK || info.targetsize > (1u << 24) || info.memory > vcdifflimit ||
	    want.peak >= vcdifflimit / 4)
		return;
	dm::bytes target(size_t(info.targetsize) + 1);
	int buffered =
	        orvane_vcdiff_apply_buffer(patch.data(), patch.size(), source.data(), source.size(),
	                                   target.data(), target.size(), libflags, &c);
	vcdiffagree("applybuffer", want, buffered, c.message);
	target.resize(size_t(info.targetsize));
	if (buffered == ORVANE_OK && target != want.target)
		finding("applybuffer's bytes differ from the model's", c.message);
}

// The creators' target (orvane_fuzz_create): an input is two files, and
// each format's patch of them must hold to the model. The first byte's low
// bits and the second say where the original ends in the rest; with its top
// bit set, both files are made several times longer by repeating them, so
// that pairs past the small pairs' exhaustive search come in too.
[[maybe_unused]] void creates(const uint8_t *data, size_t size)
{
	if (size < 2)
		return;
	size_t rest = size - 2, cut = (size_t(data[0] & 0x0f) << 8 | data[1]) % (rest + 1);
	dm::bytes o(data + 2, data + 2 + cut), m(data + 2 + cut, data + size);
	if (data[0] & 0x80) {
		unsigned times = 2 + (data[0] >> 4 & 7);
		dm::bytes lo, lm;
		for (unsigned k = 0; k < times; k++) {
			lo.insert(lo.end(), o.begin(), o.end());
			lm.insert(lm.end(), m.begin(), m.end());
			if (!o.empty())
				lm.push_back(o[k % o.size()]);
		}
		o.swap(lo);
		m.swap(lm);
	}
	const dm::bytes metadata(data + 2, data + 2 + (cut < 3 ? cut : 3));
	unsigned char *patch = nullptr;
	size_t n = 0;
	if (orvane_bps_create(o.data(), o.size(), m.data(), m.size(), metadata.data(),
	                      metadata.size(), &patch, &n) != ORVANE_OK)
		finding("the BPS creator fails", "");
	dm::bytes bps(patch, patch + n);
	orvane_free(patch);
	dm::outcome surveyed = dm::survey(bps);
	if (surveyed.status != dm::ok)
		finding("the model finds the BPS patch invalid: " + surveyed.rule, "");
	dm::outcome made = dm::apply(bps, o, false);
	if (made.status != dm::ok || made.target != m)
		finding("the model does not make the modified file of the BPS patch: " + made.rule,
		        "");
	if (orvane_ups_create(o.data(), o.size(), m.data(), m.size(), &patch, &n) != ORVANE_OK)
		finding("the UPS creator fails", "");
	dm::bytes ups(patch, patch + n);
	orvane_free(patch);
	if (ups != dm::ups(o, m))
		finding("the UPS patch is not the one of the two files", "");
	dm::outcome forth = dm::apply(ups, o, false), back = dm::apply(ups, m, false);
	if (forth.status != dm::ok || forth.target != m || back.status != dm::ok ||
	    back.target != o)
		finding("the model does not make each file of the other with the UPS patch", "");
}

std::string dir;
bool running;
int status;
jmp_buf back;

} // namespace

// Every way out of a run passes here (the link wraps exit): back to the
// harness with the exit status in hand.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int code)
{
	if (!running)
		__real_exit(code);
	status = code & 0xFF;
	longjmp(back, 1);
}

// A run may end with its streams open; the harness closes what is left.
extern "C" int __real_fclose(FILE *f);
extern "C" int __wrap_fclose(FILE *f)
{
	if (f == sourcefile)
		sourcefile = nullptr;
	if (f == patchfile)
		patchfile = nullptr;
	return __real_fclose(f);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	if (const char *seeddir = getenv("ORVANE_FUZZ_SEEDS"))
		exit(seeds(seeddir));
	if (const char *given = getenv("ORVANE_FUZZ_DIR")) {
		dir = given;
	} else {
		const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
		dir = std::string(base) + "/orvane-fuzz-" + std::to_string(getpid());
	}
	mkdir(dir.c_str(), 0700);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
#ifdef ORVANE_FUZZ_CREATE
	creates(data, size);
	return 0;
#endif
	if (size < 2)
		return 0;
	if (size >= 5 && data[2] == 0xD6 && data[3] == 0xC3 && data[4] == 0xC4) {
		vcdiff(data[0], size_t(data[1]) << 4, dm::bytes(data + 2, data + size));
		return 0;
	}
	const std::string before = target((data[0] << 8 | data[1]) % 4097);
	const std::string patch(reinterpret_cast<const char *>(data) + 2, size - 2);
	if (orvane_detect(data + 2, size - 2) != ORVANE_IPS) {
		delta(data[0], before.size(), dm::bytes(data + 2, data + size));
		if (orvane_detect(data + 2, size - 2) != ORVANE_NOTAPATCH)
			return 0;
	}
	const std::string t = dir + "/t.bin", p = dir + "/p.ips";
	spit(t, before);
	spit(p, patch);

	sourcefile = patchfile = nullptr;
	address = 0;
	numbytes = rlebytes = count = 0;
	rlebyte = 0;
	overload = 0;
	position = 0;

	fflush(stdout);
	int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int savedout = dup(1), savederr = dup(2);
	if (out < 0 || err < 0 || savedout < 0 || savederr < 0)
		abort();
	dup2(out, 1);
	dup2(err, 2);
	std::string name = "orvane", tname = t, pname = p;
	char *args[] = {&name[0], &tname[0], &pname[0], nullptr};
	running = true;
	if (setjmp(back) == 0)
		__wrap_exit(orvane_main(3, args));
	running = false;
	fflush(stdout);
	dup2(savedout, 1);
	dup2(savederr, 2);
	for (int fd : {out, err, savedout, savederr})
		close(fd);
	if (sourcefile)
		fclose(sourcefile);
	if (patchfile)
		fclose(patchfile);

	const std::string outtext = slurp(dir + "/out"), errtext = slurp(dir + "/err");
	const model::Outcome want = model::apply(before, patch, p);
	const std::string after = slurp(t);
	if (status != want.status)
		finding("status " + std::to_string(status) + ", model " +
		                std::to_string(want.status),
		        errtext);
	if (outtext != want.out)
		finding("standard output differs from the model's: \"" + want.out + "\"", errtext);
	if (errtext != "Orvane\n" + want.err)
		finding("standard error differs from the model's: \"" + want.err + "\"", errtext);
	if (after != want.target)
		finding("the target's bytes differ from the model's", errtext);

	const unsigned char *pbytes = reinterpret_cast<const unsigned char *>(patch.data());
	std::string buf = before;
	buf.resize(orvane_ips_patched_size(before.size(), pbytes, patch.size()), 'g');
	orvane_result r;
	if (orvane_ips_apply(reinterpret_cast<unsigned char *>(&buf[0]), before.size(), buf.size(),
	                     pbytes, patch.size(), &r) != ORVANE_OK)
		finding("the library refuses a buffer of the size it asked for", errtext);
	if (r.status != status)
		finding("the library's status is " + std::to_string(r.status), errtext);
	if (buf.substr(0, r.size) != after)
		finding("the library's bytes differ from orvane's", errtext);
	dm::bytes file(before.begin(), before.end());
	streamed st = {&file, {}};
	orvane_io io = st.io();
	orvane_result sr;
	if (orvane_ips_apply_io(pbytes, patch.size(), &io, &sr) != ORVANE_OK ||
	    sr.status != r.status || sr.size != r.size ||
	    std::string(st.out.begin(), st.out.end()) != buf.substr(0, r.size))
		finding("the streaming apply differs from the one-shot call", sr.message);
	return 0;
}

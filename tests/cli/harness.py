"""Builds KWIL containers with Python's own zlib and runs the programs.

Nothing here shares code with the programs under test: the container layout
is written out again from the format's description.
"""
import collections
import contextlib
import dataclasses
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import typing
import unittest
import zlib

CONFIG = {"kwil2file": None, "kwiltool": None, "exec_prefix": [],
          "peak_memory": None, "fail_alloc": None, "zlib_calls": None, "hold_file": None,
          "sanitized": False, "windows": False}

MiB = 1 << 20
# The repository's examples, such as hello.kwl, the format's worked example.
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

HEADER_SIZE = 92
ENTRY_SIZE = 16
WINDOW = 4096
ZERO_ENTRY = bytes(ENTRY_SIZE)


def configure(**settings):
    CONFIG.update(settings)


def newline():
    """What ends a printed line: the programs' standard output is a text
    stream, which on Windows ends lines in CR LF."""
    return b"\r\n" if CONFIG["windows"] else b"\n"


def windows_target():
    return CONFIG["windows"]


def posix_only(reason):
    """Skips a test of a POSIX-only behaviour when testing a Windows build."""
    return unittest.skipIf(CONFIG["windows"], reason)


def windows_only(reason):
    """Skips a test of a Windows-only behaviour when testing a POSIX build."""
    return unittest.skipUnless(CONFIG["windows"], reason)


def lines(*texts):
    """The bytes a program prints for these lines."""
    return b"".join(as_bytes(t) + newline() for t in texts)


def as_bytes(text):
    return text if isinstance(text, bytes) else text.encode()


def errors(*texts):
    """The bytes of kwiltool's lines on standard error."""
    return b"".join(b"kwiltool: " + as_bytes(t) + newline() for t in texts)


USAGE = [
    "KWIL2FILE v1.0:     by the kwil2file authors",
    "Converts KWIL files back into their source files for use on PCs.",
    "",
    "usage: kwil2file filename.kwl",
]


def reading(path):
    return b"Reading:      " + as_bytes(path)


def writing(name, note=b""):
    return b"Writing:      " + as_bytes(name) + b" (" + as_bytes(note) + b")"


READ_FAILED = "Unable to open file for reading"
OPEN_FAILED = "Unable to open file for writing"
WRITE_FAILED = "Unable to write file"
READ_ERROR = "Unable to read file"
NO_MEMORY = "Not enough memory"


def length_prefix(value):
    """The shortest length prefix of value."""
    out = bytearray()
    while value >= 128:
        out.append((value & 0x7F) << 1)
        value >>= 7
    out.append(value << 1 | 1)
    return bytes(out)


def stream(data, level=9, wbits=15):
    """A zlib stream of data."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return compressor.compress(data) + compressor.flush()


def framed(packed):
    """packed as a record: its shortest length prefix, then packed itself."""
    return length_prefix(len(packed)) + packed


def record(data, level=9):
    """A framed record: shortest prefix, then a zlib stream of data."""
    return framed(stream(data, level))


def fix_fcheck(cmf, flg):
    """flg with its FCHECK bits (zero in flg) set so that CMF and FLG, read
    as a 16-bit number, are a multiple of 31."""
    return flg | (31 - (cmf * 256 + flg) % 31) % 31


def with_zlib_header(packed, cmf, flg, fix=True):
    """The zlib stream packed with its two header bytes replaced by cmf and
    flg; with fix, flg's FCHECK bits are set to make the header check pass,
    without it flg is used as given."""
    if fix:
        flg = fix_fcheck(cmf, flg)
        assert (cmf * 256 + flg) % 31 == 0
    return bytes([cmf, flg]) + packed[2:]


def header(name=b"", note=b"", count=0):
    name, note = as_bytes(name), as_bytes(note)
    return (name.ljust(32, b"\0")[:32] + note.ljust(56, b"\0")[:56]
            + struct.pack("<I", count))


def entries(offsets):
    return b"".join(struct.pack("<I12x", offset) for offset in offsets)


def pack(records, name=b"out.bin", note=b"", order=None, count=None,
         entry0=ZERO_ENTRY):
    """A container whose records follow its table one after another.

    order lists, for entries 1, 2, ..., which record each points at; by
    default each record once, in turn. count overrides record_count.
    """
    order = list(range(len(records))) if order is None else order
    position = HEADER_SIZE + ENTRY_SIZE * (1 + len(order))
    offsets = []
    for r in records:
        offsets.append(position)
        position += len(r)
    table = entry0 + entries(offsets[i] for i in order)
    if count is None:
        count = 1 + len(order)
    return header(name, note, count) + table + b"".join(records)


def decode_prefix(data, at):
    """(packed_length, prefix size) of the prefix at data[at:]."""
    value = 0
    for k in range(5):
        byte = data[at + k]
        value |= (byte >> 1) << (7 * k)
        if byte & 1:
            return value, k + 1
    raise ValueError("no prefix end within five bytes")


def parse(container):
    """The fields of a well-formed container, read by the format's rules."""
    count = struct.unpack_from("<I", container, 88)[0]
    table = [container[HEADER_SIZE + ENTRY_SIZE * i:HEADER_SIZE + ENTRY_SIZE * (i + 1)]
             for i in range(count)]
    records = []
    for entry in table[1:]:
        offset = struct.unpack_from("<I", entry)[0]
        length, size = decode_prefix(container, offset)
        records.append((offset, container[offset:offset + size],
                        container[offset + size:offset + size + length]))
    return {
        "file_name": container[:32].split(b"\0")[0],
        "name_field": container[:32],
        "note": container[32:88].split(b"\0")[0],
        "note_field": container[32:88],
        "record_count": count,
        "table": table,
        "records": records,  # (offset, prefix bytes, stream)
    }


def chunks(data, size=4096):
    return [data[i:i + size] for i in range(0, len(data), size)]


def stored_container(data, name=b"out.bin"):
    """A container of data in records of stored blocks, 4083 bytes of data
    each: with its stream's 11 bytes and a two-byte prefix each record fills
    a 4096-byte window, and the container is about as large as data."""
    return pack([record(c, level=0) for c in chunks(data, 4083)], name=name)


def random_container(size, name=b"out.bin"):
    """A stored_container of size random bytes, other on every run, and the
    bytes it holds."""
    data = os.urandom(size)
    return stored_container(data, name), data


def compressed_container(data, name=b"out.bin"):
    """A container of data in compressed records of 4096 bytes each."""
    return pack([record(c) for c in chunks(data)], name=name)


def pseudo_random(size, seed=1):
    """Incompressible bytes, the same on every run."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += zlib.crc32(struct.pack("<II", seed, counter)).to_bytes(4, "little")
        counter += 1
    return bytes(out[:size])


def text_like(size, seed=1):
    words = [b"kwil", b"record", b"window", b"stream", b"device", b"chunk",
             b"table", b"header", b"offset", b"the", b"a", b"of", b"\n"]
    out = bytearray()
    noise = pseudo_random(size, seed)
    i = 0
    while len(out) < size:
        out += words[noise[i % len(noise)] % len(words)] + b" "
        i += 1
    return bytes(out[:size])


# The data of a record that converts, and checks, clean: 11 bytes.
GOOD = b"good record"


def after_good(bad, offset=None, good=GOOD, good_again=False):
    """A container whose entry 1 is a record of good and entry 2 is bad,
    placed after it, or pointing at offset; with good_again, an entry 3
    points at the good record once more, and bad still ends the file."""
    count = 4 if good_again else 3
    first = HEADER_SIZE + ENTRY_SIZE * count
    good = record(good)
    target = first + len(good) if offset is None else offset
    table = [first, target] + ([first] if good_again else [])
    return header(b"out.bin", b"", count) + ZERO_ENTRY + entries(table) + good + bad


# What the record cases build their records of: 4096 bytes of text, a small
# stream with a 512-byte window, and a stream of stored blocks, which
# inflates as far as it is there.
FOUR_K = text_like(4096)
SMALL_DATA = b"small record"
SMALL = stream(SMALL_DATA, wbits=9)
STORED_DATA = pseudo_random(600)
STORED = stream(STORED_DATA, level=0)


@dataclasses.dataclass(frozen=True)
class RecordCase:
    """A record at a limit of the format, or past one, and what the programs
    make of it: check's verdict, and the bytes kwil2file appends for it,
    whose count check reports as inflated. Alone, it is its container's one
    entry; after_good, its entry 2, after a good record."""
    what: str
    record: bytes
    verdict: str
    converted: bytes
    after_good: bool = False
    offset: typing.Optional[int] = None  # where the entry points, when not at record
    seed: typing.Optional[str] = None  # its seed in fuzz/corpus/containers

    def container(self, good=GOOD):
        """The case's container; good is the data of the record before it."""
        if self.after_good:
            return after_good(self.record, self.offset, good)
        return pack([self.record])


def _record_cases():
    past_end = "outside limits: offset at or past the end of the file"
    too_far = "outside limits: offset at 2^31 or above"
    past_file = "outside limits: stream runs past the end of the file"

    def alone(what, rec, verdict, converted, seed=None):
        return RecordCase(what, rec, verdict, converted, seed=seed)

    def after(what, rec, verdict, converted, offset=None, seed=None):
        return RecordCase(what, rec, verdict, converted, True, offset, seed)

    return [
        after("an empty stream", record(b""), "ok", b""),
        alone("exactly 4096 bytes", record(FOUR_K), "ok", FOUR_K, "exactly_4096"),
        alone("4097 bytes", record(text_like(4097)),
              "overlong: only the first 4096 bytes are converted", text_like(4097)[:4096],
              "overlong"),
        alone("trailing bytes after the stream", framed(stream(GOOD) + b"junk"), "ok", GOOD),
        # A stored block is copied as far as it goes, so a cut stream gives
        # the bytes before the cut, and a wrong checksum is found only after
        # all of the data.
        alone("wrong Adler-32", framed(STORED[:-4] + bytes(4)),
              "damaged: incorrect data check", STORED_DATA, "bad_adler"),
        alone("trailer missing", framed(STORED[:-4]), "damaged: stream cut short",
              STORED_DATA),
        alone("cut short", framed(STORED[:300]), "damaged: stream cut short",
              STORED_DATA[:293], "cut_short"),
        alone("packed_length 0", b"\x01" + SMALL, "damaged: packed_length 0", b""),
        alone("preset dictionary", framed(with_zlib_header(SMALL, 0x18, 0xA0)),
              "damaged: stream needs a preset dictionary", b"", "fdict"),
        alone("CINFO 8", framed(with_zlib_header(SMALL, 0x88, 0x80)),
              "damaged: invalid window size", b"", "cinfo_8"),
        alone("CINFO 0: a window of 256 bytes", framed(with_zlib_header(SMALL, 0x08, 0x80)),
              "ok", SMALL_DATA, "cinfo_0"),
        alone("method 7", framed(with_zlib_header(SMALL, 0x17, 0x80)),
              "damaged: unknown compression method", b""),
        alone("header check", framed(with_zlib_header(SMALL, 0x18, 0x81, fix=False)),
              "damaged: incorrect header check", b""),
        alone("invalid block type", framed(b"\x78\x9c\x07" + bytes(8)),
              "damaged: invalid block type", b""),
        after("offset at the end of the file", b"", past_end, b""),
        after("offset past the end of the file", b"", past_end, b"", 5000, "offset_past_end"),
        after("offset 2^31", b"", too_far, b"", 1 << 31, "offset_2_31"),
        after("offset 2^32 - 1", b"", too_far, b"", 0xFFFFFFFF),
        after("prefix cut by the end of the file", b"\x00\x02",
              "outside limits: length prefix does not end in the file", b"",
              seed="prefix_unended"),
        after("six-byte prefix", bytes(5) + b"\x1b" + SMALL,
              "outside limits: length prefix longer than five bytes", b"",
              seed="prefix_six_bytes"),
        after("fifth group of 16", bytes(4) + b"\x21" + SMALL,
              "outside limits: length prefix reaches past bit 31", b"",
              seed="prefix_group_16"),
        # The converter still inflates what is there: the stream is whole.
        after("largest five-byte length", b"\xfe\xfe\xfe\xfe\x1f" + SMALL, past_file,
              SMALL_DATA, seed="prefix_five_bytes"),
        after("length past the end of the file", length_prefix(4000) + SMALL, past_file,
              SMALL_DATA, seed="length_past_file"),
        after("length past the read window", length_prefix(4095) + SMALL + bytes(5000),
              "outside limits: stream runs past the read window", SMALL_DATA,
              seed="length_past_window"),
    ]


# The one table of records at and past the format's limits: check and list
# report on their containers, unpack and kwil2file convert them, and those
# with a seed are in the fuzzers' seed corpus.
RECORD_CASES = _record_cases()

# What check gives each case's container: (what, container, verdict of each
# entry from 1 on, inflated bytes of each). check reports them; unpack
# writes kwil2file's bytes and a line for each record not ok.
Checked = collections.namedtuple("Checked", "what container verdicts inflated")
VERDICTS = [Checked(c.what, c.container(), ["ok", c.verdict] if c.after_good else [c.verdict],
                    [len(GOOD), len(c.converted)] if c.after_good else [len(c.converted)])
            for c in RECORD_CASES]


def mixed_container(count=3000):
    """A container of count entries in which every kind of record recurs:
    text and incompressible chunks, records of exactly 4096 and of more
    bytes, damaged streams, offsets outside the file, unended prefixes, and
    entries sharing a record or running backwards. Returns it with the bytes
    the format's rules give for it."""
    kinds = []
    for n in range(64):
        kinds.append(record(text_like(1000 + 37 * n, seed=n)))
    for n in range(16):
        kinds.append(record(pseudo_random(4000, seed=100 + n), level=0))
    kinds.append(record(text_like(4096, seed=7)))          # exactly the block
    kinds.append(record(text_like(9000, seed=8)))          # overlong
    damaged = bytearray(stream(text_like(3000, seed=9)))
    damaged[len(damaged) // 2] ^= 0x55
    kinds.append(framed(bytes(damaged)))
    kinds.append(b"\x00\x02")                                # prefix never ends
    kinds.append(record(b""))                                # empty stream
    table_end = 92 + 16 * count
    offsets, position = [], table_end
    for r in kinds:
        offsets.append(position)
        position += len(r)
    body = b"".join(kinds)
    size = table_end + len(body)
    chosen = []
    for i in range(1, count):
        pick = (i * 7919) % (len(kinds) + 2)
        if pick == len(kinds):
            chosen.append(size + 1000)         # past the end of the file
        elif pick == len(kinds) + 1:
            chosen.append(1 << 31)             # past the limit
        else:
            chosen.append(offsets[pick])
    container = header(b"out.bin", b"mixed", count) + ZERO_ENTRY + entries(chosen) + body
    return container, rules_output(container)


def rules_output(container):
    """The format's rules applied to container, record by record."""
    count = int.from_bytes(container[88:92], "little")
    out = bytearray()
    for i in range(1, count):
        offset = int.from_bytes(container[92 + 16 * i:96 + 16 * i], "little")
        if offset >= len(container) or offset >= 1 << 31:
            continue
        window = container[offset:offset + 4096]
        value, size = 0, 0
        for k in range(min(5, len(window))):
            value |= (window[k] >> 1) << (7 * k)
            if window[k] & 1:
                size = k + 1
                break
        if size == 0 or value >> 32:
            continue
        inflater = zlib.decompressobj()
        try:
            out += inflater.decompress(window[size:size + value], 4096)
        except zlib.error:
            # zlib's own uncompress leaves what it inflated before the
            # damage; decompressobj gives nothing for this one stream, whose
            # damage sits early, so compare with what the program reports.
            out += partial_inflate(window[size:size + value])
    return bytes(out)


def partial_inflate(data):
    """What a one-shot inflate into 4096 bytes leaves before it stops."""
    inflater = zlib.decompressobj()
    out = b""
    for i in range(len(data)):
        try:
            out += inflater.decompress(data[i:i + 1], 4096 - len(out))
        except zlib.error:
            break
        if len(out) >= 4096:
            break
    return out[:4096]


def fail_alloc_environment(nth):
    """The environment in which the program's nth allocation fails:
    os.environ with tests/tools/fail_alloc preloaded, which counts the
    program's allocations and fails the nth."""
    return dict(os.environ, LD_PRELOAD=CONFIG["fail_alloc"], KWIL_FAIL_ALLOC=str(nth))


def one_processor():
    """A preexec_fn that keeps the program on one processor, the first of
    those this process may use."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def first_processors(count):
    """A preexec_fn that keeps the program on the first count processors of
    those this process may use, or on all of them where there are fewer; and
    how many those are: the most threads the programs then run on."""
    chosen = sorted(os.sched_getaffinity(0))[:count]
    return (lambda: os.sched_setaffinity(0, chosen)), len(chosen)


def remove_any(path):
    """Removes what is at path, a file, a link or a directory, if anything."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def strace_usable():
    """Whether strace is installed and may trace a program here."""
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(["strace", "-o", os.devnull, "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def find_program(name):
    """The path of a program, also where only root's PATH has it."""
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def ending_signals():
    """Every signal sent to end a process that a program can catch: from a
    terminal, a user, a timer or the system, and the real-time ones."""
    import signal
    names = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGXCPU", "SIGUSR1", "SIGUSR2",
             "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGPOLL", "SIGPWR"]
    # valgrind keeps the last real-time signal for itself, and ends no
    # program by SIGSTKFLT.
    if not CONFIG["exec_prefix"]:
        names.append("SIGSTKFLT")
    found = [getattr(signal, name) for name in names if hasattr(signal, name)]
    if hasattr(signal, "SIGRTMIN"):
        found += [signal.SIGRTMIN, signal.SIGRTMIN + 3]
        if not CONFIG["exec_prefix"]:
            found.append(signal.SIGRTMAX)
    return found


def signal_name(number):
    """SIGTERM, or SIGRTMIN+3 for a real-time signal."""
    import signal
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


def no_core():
    """A preexec_fn that keeps a signal that dumps core (SIGQUIT, SIGXCPU)
    from leaving a core file in the test's directory."""
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


# How a shell opens the file it redirects standard output into.
REDIRECTIONS = [("redirected with >", os.O_WRONLY | os.O_CREAT | os.O_TRUNC),
                ("appended with >>", os.O_WRONLY | os.O_CREAT | os.O_APPEND)]


def resource_limit(which, limit):
    """A preexec_fn that sets the resource limit which (a name in the
    resource module: RLIMIT_FSIZE for the size of the files the program
    writes, RLIMIT_AS, RLIMIT_DATA, RLIMIT_STACK) to limit bytes."""
    def apply():
        import resource
        number = getattr(resource, which)
        resource.setrlimit(number, (limit, limit))
    return apply


class Result:
    def __init__(self, stdout, stderr, status):
        self.stdout, self.stderr, self.status = stdout, stderr, status


# The line wine's loader, not the program, prints when it fails at exit.
WINE_LOADER_FAILED = b"Inconsistency detected by ld.so"


class CliTest(unittest.TestCase):
    """Each test runs in a fresh directory of its own."""

    maxDiff = None

    def setUp(self):
        self.dir = self.scratch_dir("kwil_cli_")
        self.addTypeEqualityFunc(bytes, self.assert_same_bytes)

    def scratch_dir(self, prefix):
        """A fresh directory of this test's own under the system's temporary
        directory, its name starting with prefix, removed with all it holds
        when the test ends."""
        made = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, made, ignore_errors=True)
        return made

    def assert_same_bytes(self, first, second, msg=None):
        """Like assertEqual, but names the first difference of long bytes."""
        if first == second:
            return
        if len(first) + len(second) < 400:
            self.fail(self._formatMessage(msg, f"{first!r} != {second!r}"))
        at = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                  min(len(first), len(second)))
        self.fail(self._formatMessage(
            msg, f"{len(first)} bytes != {len(second)} bytes, first difference "
                 f"at offset {at}: {first[at:at + 16]!r} != {second[at:at + 16]!r}"))

    def assert_files(self, expected):
        """The regular files below the test directory are exactly expected."""
        found = self.files()
        self.assertEqual(sorted(found), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(found[name], data, name)

    @contextlib.contextmanager
    def case(self, *args, **params):
        """A subtest that starts from an empty directory."""
        with self.subTest(*args, **params):
            for entry in os.listdir(self.dir):
                remove_any(os.path.join(self.dir, entry))
            yield

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def files_listed(self):
        """The names in the test directory, sorted, without reading them."""
        return sorted(os.listdir(self.dir))

    def files(self):
        """Every regular file below the test directory, by relative path."""
        found = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                full = os.path.join(root, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                with open(full, "rb") as f:
                    found[os.path.relpath(full, self.dir)] = f.read()
        return found

    def directories(self):
        """Every directory below the test directory, links not followed, by
        relative path, sorted."""
        found = []
        for root, names, _ in os.walk(self.dir):
            found += [os.path.relpath(os.path.join(root, n), self.dir) for n in names
                      if not os.path.islink(os.path.join(root, n))]
        return sorted(found)

    def run_program(self, program, args, stdout=subprocess.PIPE, timeout=60,
                    preexec_fn=None, stdin=subprocess.DEVNULL, cwd=None, env=None):
        command = CONFIG["exec_prefix"] + [CONFIG[program]] + list(args)
        for _ in range(3):
            completed = subprocess.run(
                command, cwd=cwd or self.dir, stdin=stdin, stdout=stdout,
                stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn, env=env)
            if not self.never_ran_under_wine(program, completed, stdout, stdin):
                break
        return Result(completed.stdout, completed.stderr, completed.returncode)

    @staticmethod
    def never_ran_under_wine(program, completed, stdout, stdin):
        """Under load, wine now and then loses a run. Either it ends with
        nothing printed, which no run of these programs does (every
        kwil2file run prints a line, every failed kwiltool run one, or a
        report): a start that wine lost. Or wine's own loader fails as the
        process ends, with a line of its own and status 127: the status is
        wine's, not the program's. Such a run is run again, where nothing
        was handed to it that a first run would have used up. The same
        tests on Linux, with no retry, catch any such fault of the
        programs' own."""
        if not CONFIG["windows"] or stdin is not subprocess.DEVNULL:
            return False
        if completed.returncode == 127 and WINE_LOADER_FAILED in completed.stderr:
            return True
        if program == "kwil2file":
            return stdout is subprocess.PIPE and completed.stdout == b""
        return completed.returncode != 0 and completed.stderr == b"" and not completed.stdout

    def run_piped(self, program, args, data, **options):
        """Runs program with data on its standard input, through a pipe, as
        a shell pipeline gives it: nothing to seek, nor a size to take."""
        read_end, write_end = os.pipe()

        def feed():
            with os.fdopen(write_end, "wb") as pipe:
                try:
                    pipe.write(data)
                except BrokenPipeError:
                    pass
        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            with os.fdopen(read_end, "rb") as pipe:
                return self.run_program(program, args, stdin=pipe, **options)
        finally:
            feeder.join()

    def skip_unless_faults_can_be_injected(self, why="injects faults into the program's own calls"):
        """Skips a case that traces the program with strace: not under a
        prefix such as valgrind or a sanitizer's runtime, whose calls would
        be traced too, nor where strace cannot trace."""
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest(why)
        if not strace_usable():
            self.skipTest("needs strace with ptrace allowed (Debian package strace)")

    def strace_injecting(self, inject, why="injects faults into the program's own calls"):
        """The command prefix that runs a program under strace, its threads
        too, with the calls that inject names failing or held back as it
        says (strace's -e inject=, as "pread64:error=EIO:when=40+"); skips
        the test, saying why, where faults cannot be injected."""
        self.skip_unless_faults_can_be_injected(why)
        return ["strace", "-f", "-qq", "-o", os.devnull, "-e", "inject=" + inject]

    def skip_zero_file_size_limit(self):
        """Skips a case of a file-size limit of 0 where something in the
        program's process writes a file before the program starts: a prefix
        such as valgrind does, and so does ThreadSanitizer's runtime (a
        sanitized build is skipped, whichever sanitizer it has)."""
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("a prefix such as valgrind, or ThreadSanitizer's runtime, writes a "
                          "file of its own before the program starts, which a file-size "
                          "limit of 0 fails")

    def with_zlib_calls(self, program, *args, fail=None, version=None, full=None,
                        preexec_fn=None):
        """Runs program with tests/tools/zlib_calls preloaded; returns the
        result and its calls into zlib by function name. fail, as
        "FUNCTION:CODE", makes that function return CODE; version is what
        zlibVersion() then returns; full makes deflate fill its output room
        with bytes that are no stream, as if it did not fit, for input that
        begins with that text."""
        if CONFIG["zlib_calls"] is None or CONFIG["windows"]:
            self.skipTest("counting zlib calls needs the zlib_calls library, and programs "
                          "that load zlib as a shared library (a Windows build links it in)")
        counts_path = os.path.join(self.scratch_dir("kwil_zlib_"), "calls")
        env = dict(os.environ, LD_PRELOAD=CONFIG["zlib_calls"], KWIL_ZLIB_CALLS=counts_path)
        env.pop("KWIL_ZLIB_FAIL", None)
        env.pop("KWIL_ZLIB_VERSION", None)
        env.pop("KWIL_ZLIB_FULL", None)
        if full is not None:
            env["KWIL_ZLIB_FULL"] = full
        if fail is not None:
            env["KWIL_ZLIB_FAIL"] = fail
        if version is not None:
            env["KWIL_ZLIB_VERSION"] = version
        if CONFIG["sanitized"]:
            # The library comes before the sanitizer's runtime; it only
            # stands between the program and zlib.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                         "verify_asan_link_order=0"]))
        result = self.run_program(program, args, env=env, preexec_fn=preexec_fn)
        with open(counts_path) as f:
            counts = {name: int(count) for name, count in (line.split() for line in f)}
        return result, counts

    def start_kwiltool(self, command, *args, watch=None, preexec_fn=None):
        """Starts kwiltool command (pack, unpack) with args and returns its
        Popen once a temporary file of kwiltool's has appeared in watch (the
        test directory by default), with the command still running."""
        watch = watch or self.dir
        process = subprocess.Popen(
            CONFIG["exec_prefix"] + [CONFIG["kwiltool"], command, *args],
            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            if any(name.startswith(".kwiltool-") for name in os.listdir(watch)):
                return process
            time.sleep(0.001)
        self.fail(f"kwiltool {command} ended, or went on two minutes, before its temporary "
                  "file could be seen; a larger input is needed")

    def mount_fat(self):
        """Mounts a fresh FAT image through FUSE below the test directory and
        returns the mount point, or skips the test."""
        fusefat, mkfs = find_program("fusefat"), find_program("mkfs.vfat")
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not fusefat or not mkfs:
            self.skipTest("a FAT file system through FUSE needs root, /dev/fuse, "
                          "fusefat and mkfs.vfat (dosfstools)")
        image, mount = self.path("card.img"), self.path("card")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        subprocess.run([mkfs, image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        os.mkdir(mount)
        if subprocess.run([fusefat, "-o", "rw+", image, mount], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("fusefat could not mount a FAT image here")
        unmount = find_program("fusermount") or find_program("fusermount3")
        self.addCleanup(subprocess.run, [unmount, "-u", mount] if unmount else ["umount", mount],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.ismount(mount):
            if time.monotonic() > deadline:
                self.skipTest("the FAT image did not appear mounted")
            time.sleep(0.01)
        return mount

    def mount_small_file_system(self, name):
        """Mounts a 64 KiB tmpfs at name below the test directory, holding
        keep.txt ("untouched"), and returns its path; skips the test where
        it cannot be mounted (it needs root). Unmounted at the test's end."""
        mount = self.path(name)
        os.mkdir(mount)
        try:
            mounted = subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            mounted = False
        if not mounted:
            self.skipTest("cannot mount a small file system here (needs root)")
        self.addCleanup(subprocess.run, ["umount", mount], check=False)
        with open(os.path.join(mount, "keep.txt"), "wb") as f:
            f.write(b"untouched")
        return mount

    def run_on_terminal(self, program, args, terminal="stderr", stdout=None, raw=False):
        """Runs program with args with its standard error, or its standard
        output when terminal is "stdout", on a pseudo-terminal; raw turns
        off the terminal's own line handling (a newline then reaches it
        without a carriage return). The other stream goes to stdout (a file
        object or descriptor, /dev/null by default) for standard output, or
        is captured for standard error. Returns the status, the bytes that
        reached the terminal and what the captured standard error held."""
        import pty
        import select
        import tty
        master, slave = pty.openpty()
        if raw:
            tty.setraw(slave)
        streams = ({"stdout": slave, "stderr": subprocess.PIPE} if terminal == "stdout"
                   else {"stdout": stdout if stdout is not None else subprocess.DEVNULL,
                         "stderr": slave})
        process = subprocess.Popen(CONFIG["exec_prefix"] + [CONFIG[program], *args],
                                   cwd=self.dir, stdin=subprocess.DEVNULL, **streams)
        os.close(slave)
        seen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            seen += chunk
        captured = process.stderr.read() if terminal == "stdout" else b""
        status = process.wait(timeout=60)
        if terminal == "stdout":
            process.stderr.close()
        os.close(master)
        return status, seen, captured

    def run_with_terminal_input(self, program, args, typed=b"", timeout=60):
        """Runs program with args with its standard input on a
        pseudo-terminal (under wine, a console) and its standard output and
        error captured. typed, when not empty, is typed there at once and
        ended as a terminal ends input, by Ctrl-D at the start of a line;
        nothing more is typed. Returns its Result, the status None for a
        program that still waited after timeout seconds, then ended."""
        import pty
        master, slave = pty.openpty()
        command = CONFIG["exec_prefix"] + [CONFIG[program], *args]
        for _ in range(3):
            process = subprocess.Popen(command, cwd=self.dir, stdin=slave,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if typed:
                os.write(master, typed + b"\x04")
            try:
                stdout, stderr = process.communicate(timeout=timeout)
                status = process.returncode
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
                status = None
                break
            # A run that wine lost used up nothing when nothing was typed.
            completed = subprocess.CompletedProcess(command, status, stdout, stderr)
            if not self.never_ran_under_wine(program, completed, subprocess.PIPE,
                                             None if typed else subprocess.DEVNULL):
                break
        os.close(slave)
        os.close(master)
        return Result(stdout, stderr, status)

    def run_into(self, name, flags, program, *args):
        """Runs program with args and its standard output on the file name,
        opened with flags as a shell opens it for > or >> (REDIRECTIONS)."""
        fd = os.open(self.path(name), flags, 0o666)
        try:
            return self.run_program(program, args, stdout=fd)
        finally:
            os.close(fd)

    def kwil2file(self, *args, **options):
        return self.run_program("kwil2file", args, **options)

    def kwiltool(self, *args, **options):
        return self.run_program("kwiltool", args, **options)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def assert_tool_error(self, result, status, message):
        """kwiltool failed with one line on standard error and nothing on
        standard output."""
        self.assertEqual(result.status, status, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, errors(message))

    def packed_alone(self, source):
        """The container kwiltool pack makes of the file source alone."""
        self.assert_result(self.kwiltool("pack", source, "-o", "reference.kwl"), b"")
        container = self.read("reference.kwl")
        os.remove(self.path("reference.kwl"))
        return container

    def assert_result(self, result, printed, status=0):
        self.assertEqual(result.stdout, printed)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.status, status)

    def convert(self, container, expected_files, printed=None, name=None):
        """Converts container as c.kwl and checks the lines and every file.

        expected_files maps the files the run must leave beside c.kwl to
        their bytes; c.kwl itself must be unchanged. printed defaults to the
        two lines of a run that gets past its opens, for name.
        """
        self.write("c.kwl", container)
        result = self.kwil2file("c.kwl")
        if printed is None:
            printed = lines(reading("c.kwl"), writing(name))
        self.assert_result(result, printed)
        self.assert_files({"c.kwl": container, **expected_files})
        return result

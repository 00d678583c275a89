"""Hostile conditions around a run: a full file system, a container that
changes while it is read, peak memory whatever a container claims, and
scarce memory or stack."""
import os
import random
import subprocess
import threading

from harness import (CONFIG, CliTest, MiB, NO_MEMORY, OPEN_FAILED, READ_FAILED, WRITE_FAILED,
                     chunks, entries, fail_alloc_environment, header, lines, newline,
                     one_processor, pack, posix_only, pseudo_random, random_container, reading,
                     record, resource_limit, text_like, writing)

class FullFileSystem(CliTest):
    @posix_only("under wine a write to a full file system is reported as done: the "
                "failure is wine's to report, so this case would test wine")
    def test_small_file_system_fills_up(self):
        mount = self.mount_small_file_system("small")
        container, data = random_container(200_000)
        self.write("c.kwl", container)
        result = self.kwil2file(self.path("c.kwl"), cwd=mount)
        self.assert_result(result, lines(reading(self.path("c.kwl")), writing("out.bin"),
                                         WRITE_FAILED))
        with open(os.path.join(mount, "out.bin"), "rb") as f:
            written = f.read()
        self.assertLess(len(written), len(data))
        self.assertEqual(written, data[:len(written)])
        with open(os.path.join(mount, "keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"untouched")
        self.assertEqual(self.read("c.kwl"), container)


class ChangingContainer(CliTest):
    def test_container_rewritten_while_it_is_read(self):
        # Another writer truncates, extends and overwrites the container
        # during the run: the run must end normally with bounded output.
        container, _ = random_container(2 * MiB)
        limit = len(container) + 64 * 1024
        bound = 4096 * ((limit - 92) // 16)
        generator = random.Random(4)
        for attempt in range(15):
            with self.subTest(attempt=attempt):
                self.write("c.kwl", container)
                stop = threading.Event()

                def scramble():
                    fd = os.open(self.path("c.kwl"), os.O_WRONLY)
                    try:
                        while not stop.is_set():
                            choice = generator.random()
                            if choice < 0.3:
                                os.ftruncate(fd, generator.randrange(limit))
                            else:
                                at = generator.randrange(limit - 4096)
                                os.pwrite(fd, os.urandom(generator.randrange(1, 4096)), at)
                    finally:
                        os.close(fd)

                writer = threading.Thread(target=scramble)
                writer.start()
                try:
                    result = self.kwil2file("c.kwl")
                finally:
                    stop.set()
                    writer.join()
                self.assertEqual((result.status, result.stderr), (0, b""))
                # The header may be any bytes by then, newlines included.
                printed = result.stdout
                self.assertTrue(printed.startswith(lines(reading("c.kwl")) + b"Writing:      "),
                                printed)
                self.assertTrue(any(printed.endswith(b")" + newline() + lines(*tail)) for tail in
                                    ([], [OPEN_FAILED], [WRITE_FAILED])), printed)
                for name, content in self.files().items():
                    if name != "c.kwl":
                        self.assertLessEqual(len(content), bound)


def sparse_claim(path, size):
    """A file of size bytes, all but its header a hole, whose header claims
    2^32 - 1 entries: every entry it holds points at offset 0."""
    with open(path, "wb") as f:
        f.write(header(b"out.bin", b"", 0xFFFFFFFF))
        f.truncate(size)


class PeakMemory(CliTest):
    # On one processor the run holds its fixed work areas alone; on many, a
    # ring of 64 blocks of 4 KiB per thread besides.
    ONE_PROCESSOR_KIB = 4 * 1024
    ALL_PROCESSORS_KIB = 16 * 1024

    def peak_kib(self, *args, on_one_processor):
        """Runs kwil2file under the peak_memory helper, on one processor or
        on all this process may use: its exit status and its peak resident
        memory in KiB."""
        helper = subprocess.run([CONFIG["peak_memory"], CONFIG["kwil2file"], *args],
                                cwd=self.dir, stdin=subprocess.DEVNULL,
                                capture_output=True, check=True, timeout=120,
                                preexec_fn=one_processor if on_one_processor else None)
        status, peak = helper.stdout.split()
        return int(status), int(peak)

    def test_memory_stays_flat_whatever_the_container(self):
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("measures the program itself, not under a prefix or sanitizer")
        if not CONFIG["peak_memory"] or not hasattr(os, "sched_setaffinity"):
            self.skipTest("needs the peak_memory helper and processor affinity")
        big, _ = random_container(64 * MiB)
        cases = [
            ("empty file", b""),
            ("200 bytes claiming 2^32 - 1 entries",
             header(b"out.bin", b"", 0xFFFFFFFF) + bytes(108)),
            ("one record", pack([record(b"small")])),
            ("1 MiB", random_container(MiB)[0]),
            ("64 MiB", big),
            # The table it claims is the whole file: reading it at once would
            # take as much memory as the file is large.
            ("64 MiB sparse file claiming 2^32 - 1 entries", None),
        ]
        peaks = {}
        for what, container in cases:
            for on_one, limit in ((True, self.ONE_PROCESSOR_KIB),
                                  (False, self.ALL_PROCESSORS_KIB)):
                with self.case(what, one_processor=on_one):
                    if container is None:
                        sparse_claim(self.path("c.kwl"), 64 * MiB)
                    else:
                        self.write("c.kwl", container)
                    status, peak = self.peak_kib("c.kwl", on_one_processor=on_one)
                    self.assertEqual(status, 0)
                    self.assertLessEqual(peak, limit, f"{peak} KiB")
                    if on_one:
                        peaks[what] = peak
        # Flat: the 64 MiB container costs little more than an empty file.
        self.assertLess(max(peaks.values()) - min(peaks.values()), 2048, peaks)


class ThousandRecords:
    """Runs over a container of about a thousand records, enough that every
    command spreads its work over every processor: each run as a table
    line of its name, its program and arguments, and the files it writes,
    compared with the same run on one processor."""

    RUNS = [
        ("kwil2file", "kwil2file", ["../notes.txt.kwl"], "out/notes.txt"),
        ("check", "kwiltool", ["check", "-q", "notes.txt.kwl"], None),
        ("list", "kwiltool", ["list", "notes.txt.kwl"], None),
        ("unpack", "kwiltool", ["unpack", "-f", "notes.txt.kwl", "-o", "back.txt"], "back.txt"),
        ("pack", "kwiltool", ["pack", "-1", "-f", "notes.txt", "-o", "again.kwl"], "again.kwl"),
    ]

    def make_container(self):
        self.write("notes.txt", text_like(4 * MiB, seed=21))
        os.mkdir(self.path("out"))
        packed = self.kwiltool("pack", "-1", "notes.txt", preexec_fn=one_processor)
        self.assertEqual((packed.status, packed.stderr), (0, b""))

    def run_one(self, program, args, written, **options):
        """The run's status, lines and the bytes it wrote, the file removed
        after."""
        result = self.run_program(program, args, cwd=self.path("out") if program == "kwil2file"
                                  else self.dir, **options)
        data = None
        if written is not None and os.path.exists(self.path(written)):
            data = self.read(written)
            os.remove(self.path(written))
        return result.status, result.stdout, result.stderr, data


def limited(kib, on_one):
    """A preexec_fn that limits the program's address space to kib KiB, on
    the first processor alone with on_one."""
    def apply():
        resource_limit("RLIMIT_AS", kib * 1024)()
        if on_one:
            one_processor()
    return apply


@posix_only("resource limits are POSIX")
class ScarceMemory(ThousandRecords, CliTest):
    def setUp(self):
        super().setUp()
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("limits the program's own memory, not a prefix's or a "
                          "sanitizer runtime's")

    def test_a_million_entries_in_16_mb_of_address_space(self):
        # Read whole, the table would need 16 MB, which the limit does not
        # leave: the run must still convert every entry, not end silently
        # with nothing converted when that reservation fails.
        data = b"hi"
        count = 1_000_000
        first = 92 + 16 * count
        container = (header(b"out.bin", b"", count) + bytes(16)
                     + entries([first] * (count - 1)) + record(data))
        self.write("c.kwl", container)
        result = self.kwil2file("c.kwl", preexec_fn=resource_limit("RLIMIT_AS", 16_000 * 1024))
        self.assert_result(result, lines(reading("c.kwl"), writing("out.bin")))
        self.assertEqual(self.read("out.bin"), data * (count - 1))

    def test_every_processor_within_the_memory_one_needs(self):
        # Guards: under a limit on address space where one processor
        # converted the whole file, every processor's run ended with "Not
        # enough memory" after 64 KiB. The limits are this machine's own:
        # from the lowest at which one processor converts the container.
        self.make_container()
        convert = self.RUNS[0]
        lowest = next((kib for kib in range(2048, 256 * 1024, 256)
                       if self.run_one(*convert[1:], preexec_fn=limited(kib, True))[0] == 0),
                      None)
        self.assertIsNotNone(lowest, "no limit below 256 MiB lets one processor convert")
        for kib in range(lowest, lowest + 12 * 1024, 512):
            for what, program, args, written in self.RUNS:
                with self.subTest(what, limit_kib=kib):
                    alone = self.run_one(program, args, written, preexec_fn=limited(kib, True))
                    if alone[0] != 0:
                        continue  # this command needs more than the converter
                    every = self.run_one(program, args, written, preexec_fn=limited(kib, False))
                    self.assertEqual(every, alone)

    def test_no_limit_on_memory_loses_data_silently(self):
        # Raise the data limit step by step from where the program cannot
        # even start. At every step the run either converts everything or
        # ends with a failure line: at the lowest limits a file's stream
        # cannot be had (an open failure), then the work areas cannot (the
        # memory line, before any output file is made).
        records = [pseudo_random(4000, seed=n) for n in range(4)]
        container = pack([record(r) for r in records])
        self.write("c.kwl", container)
        complete = lines(reading("c.kwl"), writing("out.bin"))
        saw_memory_line = False
        for kib in range(64, 4096 + 1, 32):
            with self.case(data_limit_kib=kib):
                self.write("c.kwl", container)
                result = self.kwil2file("c.kwl",
                                        preexec_fn=resource_limit("RLIMIT_DATA", kib * 1024))
                if result.stdout == b"" and result.status != 0:
                    continue  # the loader itself found no room
                if result.stdout == complete:
                    self.assertEqual(result.status, 0)
                    self.assertEqual(self.read("out.bin"), b"".join(records))
                    break
                self.assertEqual(result.status, 0, result.stdout)
                self.assertTrue(any(result.stdout.endswith(lines(failure)) for failure in
                                    (NO_MEMORY, READ_FAILED, OPEN_FAILED)), result.stdout)
                if result.stdout == lines(reading("c.kwl"), NO_MEMORY):
                    self.assertEqual(sorted(self.files()), ["c.kwl"])
                    saw_memory_line = True
        self.assertTrue(saw_memory_line)


@posix_only("allocations are made to fail by a library preloaded into the program, "
            "which a Windows program does not load")
class ThreadsShortOfMemory(ThousandRecords, CliTest):
    def test_a_thread_short_of_memory_leaves_its_work_to_the_others(self):
        # Guards: a worker whose zlib state could not be had ended the run
        # with "Not enough memory" (kwil2file after 64 KiB), "cannot read:
        # Cannot allocate memory" (check) or "cannot compress" (pack), where
        # one processor did the whole work.
        if not CONFIG["fail_alloc"] or CONFIG["exec_prefix"]:
            self.skipTest("needs the fail_alloc library, and the program's own allocator")
        self.make_container()
        for what, program, args, written in self.RUNS:
            with self.subTest(what):
                alone = self.run_one(program, args, written, preexec_fn=one_processor)
                self.assertEqual(alone[0], 0, alone)
                # Every thread the run starts fails all but its first
                # allocation; kwiltool's command runs on the first it starts.
                first_worker = 1 if program == "kwil2file" else 2
                env = dict(os.environ, LD_PRELOAD=CONFIG["fail_alloc"],
                           KWIL_FAIL_ALLOC_THREADS=str(first_worker))
                self.assertEqual(self.run_one(program, args, written, env=env), alone)


@posix_only("allocations are made to fail by a library preloaded into the program, "
            "which a Windows program does not load")
class FailedAllocations(CliTest):
    def setUp(self):
        super().setUp()
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("fails the program's own allocations, not a prefix's or a "
                          "sanitizer runtime's")

    def test_every_failed_allocation_is_reported(self):
        # Each allocation of the run made to fail in turn, through a
        # preloaded library. Whichever fails, the run ends with the memory
        # line unless it converted everything, and an existing output is
        # either left as it was or, once the run got to write it, holds a
        # prefix of the data. A stream for the file that cannot be had is a
        # lack of memory: it must not be reported as a file that cannot be
        # opened, nor the output emptied first.
        if not CONFIG["fail_alloc"]:
            self.skipTest("needs the fail_alloc library (run.py --fail-alloc)")
        records = [pseudo_random(3000, seed=n) for n in range(4)]
        data = b"".join(records)
        container = pack([record(r) for r in records])
        complete = lines(reading("c.kwl"), writing("out.bin"))
        precious = b"other work"
        for nth in range(1, 200):
            with self.case(nth=nth):
                self.write("c.kwl", container)
                self.write("out.bin", precious)
                result = self.kwil2file("c.kwl", env=fail_alloc_environment(nth))
                self.assertEqual((result.status, result.stderr), (0, b""))
                output = self.read("out.bin")
                if result.stdout == complete and output == data:
                    if nth > 1:
                        break  # past the run's last allocation
                    continue
                # Memory, not the file, was lacking: the line says so.
                self.assertTrue(result.stdout.endswith(lines(NO_MEMORY)), result.stdout)
                if output != precious:
                    self.assertTrue(result.stdout.startswith(complete), result.stdout)
                    self.assertEqual(output, data[:len(output)])
                    self.assertLess(len(output), len(data))
        else:
            self.fail("the run never completed: more allocations than expected")

    def test_a_usage_error_is_said_whichever_allocation_fails(self):
        # A refusal of the command line needs no memory of its own: with
        # any allocation failing it is the same line and status 2, never
        # "out of memory".
        if not CONFIG["fail_alloc"]:
            self.skipTest("needs the fail_alloc library (run.py --fail-alloc)")
        refusals = [
            (["pack", "-l", "x" * 40], "level must be 0 to 9, not '" + "x" * 40 + "'"),
            (["pack", "--no-such-option-at-all"], "unknown option '--no-such-option-at-all'"),
            (["unpack", "-Z", "a.kwl"], "unknown option '-Z'"),
            (["check"], "check needs a CONTAINER file"),
            (["frobnicate-the-container"], "unknown command 'frobnicate-the-container'"),
        ]
        for args, message in refusals:
            for nth in range(1, 40):
                with self.case(args=args, nth=nth):
                    result = self.run_program("kwiltool", args, env=fail_alloc_environment(nth))
                    self.assert_tool_error(result, 2, message + " (see 'kwiltool --help')")


@posix_only("stack limits are POSIX")
class SmallStack(CliTest):
    def test_a_run_fits_a_256_kib_stack(self):
        # The work areas, about 390 KiB, must not be on the stack: under a
        # small stack limit the run would end with SIGSEGV before it printed
        # a line.
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("a prefix or sanitizer runtime has a stack of its own")
        data = pseudo_random(20_000, seed=12)
        container = pack([record(c) for c in chunks(data, 4000)])
        self.write("c.kwl", container)
        result = self.kwil2file("c.kwl", preexec_fn=resource_limit("RLIMIT_STACK", 256 * 1024))
        self.assert_result(result, lines(reading("c.kwl"), writing("out.bin")))
        self.assertEqual(self.read("out.bin"), data)

    def test_every_command_fits_a_16_kib_stack(self):
        # Work areas and places for files are on the heap, and kwiltool's
        # commands on a stack of their own. Guards: at a 16 KiB limit a
        # third of the runs over a thousand records ended with SIGSEGV
        # (zlib's symbols resolved on first use, deep in a run, take more
        # than the limit leaves) and left a temporary file. Where the stack
        # starts moves from run to run: many runs of each.
        if CONFIG["exec_prefix"] or CONFIG["sanitized"]:
            self.skipTest("a prefix or sanitizer runtime has a stack of its own")
        data = text_like(4 * MiB, seed=13)
        self.write("notes.txt", data)
        small = resource_limit("RLIMIT_STACK", 16 * 1024)
        # The limit counts the environment's strings too, and the loader
        # takes much of it before main: with an environment of 1.5 KiB a
        # program that only returns fails one run in twenty. A small one, as
        # a script on the device's PC has, keeps what is measured the
        # programs' own.
        env = {name: os.environ[name] for name in ("PATH", "TMPDIR") if name in os.environ}
        os.mkdir(self.path("out"))
        steps = [
            ("pack", "kwiltool", ["pack", "-f", "-1", "notes.txt"], "notes.txt.kwl"),
            ("pack from standard input",
             "kwiltool", ["pack", "-f", "-1", "-", "--name", "notes.txt", "-o", "in.kwl"],
             "in.kwl"),
            ("check", "kwiltool", ["check", "-q", "notes.txt.kwl"], None),
            ("list", "kwiltool", ["list", "notes.txt.kwl"], None),
            ("unpack", "kwiltool", ["unpack", "-f", "notes.txt.kwl", "-o", "back.txt"],
             "back.txt"),
            ("kwil2file", "kwil2file", ["../notes.txt.kwl"], "out/notes.txt"),
        ]
        for what, program, args, written in steps:
            with self.subTest(what):
                for _ in range(40):
                    with open(self.path("notes.txt"), "rb") as source:
                        result = self.run_program(program, args, preexec_fn=small,
                                                  stdin=source, env=env,
                                                  cwd=self.path("out") if program == "kwil2file"
                                                  else self.dir)
                    self.assertEqual((result.status, result.stderr), (0, b""))
                    self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".kwil")])
        self.assertEqual(self.read("back.txt"), data)
        self.assertEqual(self.read("out", "notes.txt"), data)
        self.assertEqual(self.read("in.kwl"), self.read("notes.txt.kwl"))

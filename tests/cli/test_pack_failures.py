"""kwiltool pack's refusals and failures: one line on standard error each, and
no file left behind."""
import os
import random
import signal
import stat
import time

from harness import (CONFIG, CliTest, MiB, ending_signals, errors, fail_alloc_environment,
                     no_core, parse, posix_only, pseudo_random, resource_limit, rules_output,
                     signal_name, windows_target)


class PackRefusals(CliTest):
    def test_refusals_leave_no_file_behind(self):
        long_name = "n" * 28 + ".bin"  # 32 bytes
        cases = [
            # (what, arguments after "pack", files beforehand, message)
            # A --name or --note that no header takes is a usage error
            # (test_kwiltool_usage); a source's own name is the source's.
            ("source name longer than 31 bytes", [long_name], [long_name],
             f"{long_name}: stored name '{long_name}' is longer than 31 bytes "
             "(name it with --name)"),
            ("existing output without -f", ["x.bin"], ["x.bin", "x.bin.kwl"],
             "x.bin.kwl: exists (use -f to replace it)"),
            ("existing output given with -o", ["x.bin", "-o", "y.kwl"], ["x.bin", "y.kwl"],
             "y.kwl: exists (use -f to replace it)"),
            ("missing source", ["absent.bin"], [],
             "absent.bin: cannot read: No such file or directory"),
            ("source is a directory", ["dir"], [], "dir: is a directory (use -r)"),
            ("output is the source", ["x", "-f", "-o", "x"], ["x"], "x: is the source file"),
            ("output is the source by another path", ["x.bin", "-o", "./x.bin", "-f"],
             ["x.bin"], "./x.bin: is the source file"),
            ("output directory missing", ["x.bin", "-o", "nodir/x.kwl"], ["x.bin"],
             "nodir/x.kwl: cannot write: No such file or directory"),
            # Not even with -f: the move would put a regular file in the
            # place of a FIFO or a device (as root, /dev/null itself).
            ("output is a directory, with -f", ["x.bin", "-fo", "dir"], ["x.bin"],
             "dir: not a regular file"),
        ]
        if not windows_target():
            cases.append(("output is a FIFO, with -f", ["x.bin", "-fo", "fifo"], ["x.bin"],
                          "fifo: not a regular file"))
            cases.append(("source is a FIFO", ["fifo"], [], "fifo: cannot read: not a regular file"))
        for what, args, existing, message in cases:
            with self.case(what):
                os.mkdir(self.path("dir"))
                if not windows_target():
                    os.mkfifo(self.path("fifo"))
                for name in existing:
                    self.write(name, b"before")
                before = self.files()
                self.assert_tool_error(self.kwiltool("pack", *args), 1, message)
                self.assert_files(before)
                if not windows_target():
                    self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
                self.assertEqual(os.listdir(self.path("dir")), [])

    def test_a_source_whose_name_is_its_containers(self):
        # kwil2file run beside the container would find the output to be the
        # container, however the card spells the name (a --name so is a
        # usage error: test_kwiltool_usage).
        os.mkdir(self.path("sub"))
        self.write(os.path.join("sub", "c.kwl"), b"before")
        self.assert_tool_error(self.kwiltool("pack", "sub/c.kwl", "-o", "C.KWL"), 1,
                               "sub/c.kwl: stored name 'c.kwl' is the container's own name: "
                               "kwil2file beside it could never write it")
        self.assertEqual(sorted(self.files()), [os.path.join("sub", "c.kwl")])

    def test_a_source_name_longer_than_the_name_field(self):
        # The header holds 31 bytes of name: a longer base name is a source
        # that cannot be packed as it is. --name names it; under -r the
        # file is refused, the others packed, and the run fails.
        long_name = "n" * 28 + ".txt"  # 32 bytes
        fits = "m" * 27 + ".txt"  # 31 bytes
        self.write(long_name, b"long")
        result = self.kwiltool("pack", long_name)
        self.assert_tool_error(result, 1, f"{long_name}: stored name '{long_name}' is longer "
                                          "than 31 bytes (name it with --name)")
        # --name names one SOURCE: among others, it is packed alone.
        self.write("other.txt", b"other")
        result = self.kwiltool("pack", long_name, "other.txt")
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr, errors(
            f"{long_name}: stored name '{long_name}' is longer than 31 bytes (pack it alone, "
            "naming it with --name)", "1 of 2 sources failed"))
        os.remove(self.path("other.txt"))
        os.remove(self.path("other.txt.kwl"))
        self.assertEqual(sorted(self.files()), [long_name])
        self.assertEqual(self.kwiltool("pack", long_name, "--name", "short.txt").status, 0)
        self.assertEqual(parse(self.read(long_name + ".kwl"))["file_name"], b"short.txt")
        os.remove(self.path(long_name))
        os.remove(self.path(long_name + ".kwl"))
        os.makedirs(self.path("docs", "sub"))
        tree = {f"docs/{long_name}": b"long", f"docs/{fits}": b"fits", "docs/sub/a": b"a"}
        for name, data in tree.items():
            self.write(name, data)
        result = self.kwiltool("pack", "-r", "docs")
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr, errors(
            f"docs/{long_name}: stored name '{long_name}' is longer than 31 bytes "
            "(pack it alone, naming it with --name)", "1 of 3 sources failed"))
        self.assertEqual(sorted(self.files()),
                         sorted([*tree, f"docs/{fits}.kwl", "docs/sub/a.kwl"]))
        self.assertEqual(parse(self.read(f"docs/{fits}.kwl"))["file_name"], fits.encode())

    @posix_only("Windows takes its temporary directory from TMP and TEMP")
    @posix_only("file-size limits are POSIX")
    def test_failed_write_leaves_no_partial_container(self):
        # A file-size limit stands in for a full disk: the write fails part
        # of the way, and neither the container nor a temporary file remains.
        # The records go straight into the container, after the room for
        # its table: every limit below its size fails the container's
        # write, whether in the room, among the records or in the last one.
        self.write("x.bin", pseudo_random(300_000))
        self.assert_result(self.kwiltool("pack", "x.bin", "-l", "0", "-o", "whole.kwl"), b"")
        container_size = os.path.getsize(self.path("whole.kwl"))
        os.remove(self.path("whole.kwl"))
        message = "x.bin.kwl: cannot write: File too large"
        for limit in (0, 1000, 100_000, 299_000, container_size - 1):
            with self.subTest(limit=limit):
                if limit == 0:
                    self.skip_zero_file_size_limit()
                before = self.files()
                result = self.kwiltool("pack", "x.bin", "-l", "0",
                                       preexec_fn=resource_limit("RLIMIT_FSIZE", limit))
                self.assert_tool_error(result, 1, message)
                self.assert_files(before)


    @posix_only("file-size limits are POSIX")
    def test_too_large_a_source_is_refused_before_it_is_spooled(self):
        # Sparse sources too large for any container are refused before
        # they are read: spooled whole, they would take gigabytes of
        # temporary file first. A file-size limit of 1 MiB fails any pack
        # that spools first, so only an early refusal gives the message.
        cases = [
            # (level, size): at level 0 every record is a whole window
            ("0", 2_300_000_000),
            ("9", 400 << 30),
        ]
        too_large = "big.bin: too large for a container: records must start below 2 GiB"
        for level, size in cases:
            with self.case(level=level, size=size):
                try:
                    with open(self.path("big.bin"), "wb") as f:
                        f.truncate(size)
                except OSError as error:
                    self.skipTest(f"cannot make a sparse file of {size} bytes here: {error}")
                before = self.files_listed()
                result = self.kwiltool("pack", "big.bin", "-l", level,
                                       preexec_fn=resource_limit("RLIMIT_FSIZE", MiB))
                self.assert_tool_error(result, 1, too_large)
                self.assertEqual(self.files_listed(), before)

@posix_only("allocations are made to fail by a library preloaded into the program, "
            "which a Windows program does not load")
class ScarceMemory(CliTest):
    def test_every_failed_allocation_fails_the_pack_cleanly(self):
        # The standard library's containers throw when a reservation fails:
        # uncaught, that would abort the pack with "terminate called" and a
        # core.
        if not CONFIG["fail_alloc"]:
            self.skipTest("needs the fail_alloc library (not built with sanitizers)")
        if CONFIG["exec_prefix"]:
            self.skipTest("fails the program's own allocations, not a prefix's such as "
                          "valgrind's, which replaces the allocator")
        data = pseudo_random(3 * MiB + 5, seed=8)
        self.write("x.bin", data)
        for nth in range(1, 400, 7):
            with self.subTest(nth=nth):
                result = self.kwiltool("pack", "x.bin", "-fo", "x.kwl", "-T", "3",
                                       env=fail_alloc_environment(nth))
                self.assertIn(result.status, (0, 1), result.stderr)
                if result.status == 0:
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(sorted(self.files()), ["x.bin", "x.kwl"])
                    os.remove(self.path("x.kwl"))
                else:
                    self.assertRegex(result.stderr, rb"^kwiltool: [^\n]+\n$")
                    self.assertEqual(sorted(self.files()), ["x.bin"])


class Interrupted(CliTest):
    @posix_only("under wine a Unix signal sent to the program does not reach it as the "
                "console event that Windows' own Ctrl-C would be")
    def test_an_interrupted_pack_leaves_no_temporary_file(self):
        # Every signal sent to end the process must leave no temporary file
        # behind, neither the container's nor a partial spool of megabytes.
        # Guards: SIGUSR1, SIGALRM and the others left the container's.
        self.write("big.bin", random.Random(6).randbytes(32 << 20))
        for number in ending_signals():
            with self.subTest(signal=signal_name(number)):
                # One thread: a pack slow enough to be caught in the middle.
                process = self.start_kwiltool("pack", "big.bin", "-l", "1", "-T", "1",
                                              preexec_fn=no_core)
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=300)
                # Ended by the signal itself: 128 + its number to a shell.
                self.assertEqual((process.returncode, stdout, stderr), (-number, b"", b""))
                self.assertEqual(self.files_listed(), ["big.bin"])

    def test_an_ignored_interrupt_stays_ignored(self):
        # As under nohup: the pack goes on and completes.
        data = random.Random(7).randbytes(32 << 20)
        self.write("big.bin", data)
        process = self.start_kwiltool("pack", "big.bin", "-l", "1", preexec_fn=ignore_hangups)
        process.send_signal(signal.SIGHUP)
        stdout, stderr = process.communicate(timeout=300)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual(self.files_listed(), ["big.bin", "big.bin.kwl"])


def ignore_hangups():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


class Records(CliTest):
    @posix_only("stopping and continuing a process take POSIX signals")
    def test_records_go_into_the_containers_own_temporary_file(self):
        # A second temporary file beside the output, opened again by its
        # name to be copied into the container, would take in a file put
        # under that name meanwhile. The records go straight into the
        # container's own temporary file, after room for its table: caught
        # halfway, the pack has that one file beside the output, growing.
        data = random.Random(5).randbytes(48 << 20)
        self.write("big.bin", data)
        process = self.start_kwiltool("pack", "big.bin", "-l", "1", "-T", "2")
        sizes = []
        while process.poll() is None and max(sizes, default=0) < 8 << 20:
            temporary = [n for n in self.files_listed() if n.startswith(".kwiltool-")]
            sizes = [file_size(self.path(n)) for n in temporary]
            time.sleep(0.001)
        process.send_signal(signal.SIGSTOP)
        temporary = [n for n in self.files_listed() if n.startswith(".kwiltool-")]
        process.send_signal(signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=300)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual(len(temporary), 1, "one temporary file beside the output")
        self.assertGreaterEqual(max(sizes), 8 << 20)
        self.assertEqual(self.files_listed(), ["big.bin", "big.bin.kwl"])
        os.mkdir(self.path("out"))
        result = self.kwil2file("../big.bin.kwl", cwd=self.path("out"))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("out", "big.bin"), data)


def file_size(path):
    """path's size, 0 when it went meanwhile."""
    try:
        return os.path.getsize(path)
    except OSError:
        return 0




@posix_only("stopping and continuing a process take POSIX signals")
class SourceChangedWhileRead(CliTest):
    def test_a_source_that_changes_while_packed_gives_no_container(self):
        # A container of a source truncated or grown meanwhile holds neither
        # the file as it was nor as it is: as tar says a file changed as it
        # read it, pack says so, publishes nothing and fails.
        data = random.Random(5).randbytes(16 * MiB)

        def truncate(f):
            f.truncate(4 * MiB)

        def append(f):
            f.seek(0, os.SEEK_END)
            f.write(b"one more line\n")
        for what, change in (("truncated", truncate), ("appended", append)):
            with self.case(what):
                self.write("big.bin", data)
                process = self.start_kwiltool("pack", "big.bin", "-l", "1", "-T", "1")
                process.send_signal(signal.SIGSTOP)
                with open(self.path("big.bin"), "r+b") as f:
                    change(f)
                process.send_signal(signal.SIGCONT)
                stdout, stderr = process.communicate(timeout=300)
                self.assertEqual((process.returncode, stdout, stderr),
                                 (1, b"", b"kwiltool: big.bin: changed as it was read: "
                                          b"no container written\n"))
                self.assertEqual(sorted(self.files()), ["big.bin"])


@posix_only("the system's pseudo-files are Linux's /proc")
class PseudoFiles(CliTest):
    def test_a_file_whose_size_is_not_what_it_holds(self):
        # /proc's files say a size of 0: one read whole holds what it reads,
        # while the records wait in memory before any room for the table is
        # made; one past that is refused in words that say why, not as a
        # file that changed.
        if not os.path.exists("/proc/version") or os.stat("/proc/version").st_size != 0:
            self.skipTest("no /proc whose files say a size of 0")
        with self.subTest("read whole"):
            with open("/proc/version", "rb") as f:
                version = f.read()
            self.assert_result(self.kwiltool("pack", "/proc/version", "-o", "v.kwl"), b"")
            self.assertEqual(rules_output(self.read("v.kwl")), version)
        with self.subTest("past what waits in memory"):
            big = "/proc/kallsyms"
            try:
                with open(big, "rb") as f:
                    large = len(f.read()) > 1 << 20
            except OSError:
                large = False
            if not large:
                self.skipTest(f"no {big} of more than 1 MiB here")
            result = self.kwiltool("pack", big, "-l", "0", "-o", "k.kwl")
            self.assert_tool_error(result, 1, f"{big}: holds more or less than its size says: "
                                              "no container written (pack it from standard "
                                              "input, with --name)")
            self.assertNotIn("k.kwl", self.files_listed())

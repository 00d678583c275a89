"""The container cannot be read: it is no regular file, or a read fails in
the middle of the run. Either way the run says so and writes nothing more."""
import os
import re
import shutil
import subprocess
import threading

from harness import (CONFIG, CliTest, READ_ERROR, READ_FAILED, WRITE_FAILED, lines, pack,
                     posix_only, reading, record, resource_limit, writing)


CHUNKS = [b"first record " * 50, b"second record " * 50, b"third record " * 50,
          b"fourth record " * 50]
CONTAINER = pack([record(c) for c in CHUNKS], name=b"out.bin")
EXISTING = b"other work, to be left alone"


@posix_only("pipes, FIFOs and /dev/stdin are POSIX here")
class NotARegularFile(CliTest):
    """A container is read by position and bounded by its size: a stream
    that has neither is refused before any output file is touched."""

    def test_pipes_and_fifos_are_refused_and_the_output_left_alone(self):
        def through_dev_stdin():
            read_end, write_end = os.pipe()
            feeder = threading.Thread(target=lambda: (os.write(write_end, CONTAINER),
                                                      os.close(write_end)))
            feeder.start()
            try:
                return self.kwil2file("/dev/stdin", stdin=read_end), "/dev/stdin"
            finally:
                feeder.join()
                os.close(read_end)

        def fifo_with_a_writer():
            os.mkfifo(self.path("f.kwl"))
            writer = subprocess.Popen(["sh", "-c", 'cat c.kwl > f.kwl 2>/dev/null'], cwd=self.dir)
            try:
                return self.kwil2file("f.kwl", timeout=20), "f.kwl"
            finally:
                # The run never opened the FIFO for reading: let the writer go.
                fd = os.open(self.path("f.kwl"), os.O_RDONLY | os.O_NONBLOCK)
                writer.wait(timeout=20)
                os.close(fd)

        def fifo_without_a_writer():
            # A FIFO without a writer must not hang the open: the run is
            # given 20 seconds to refuse it.
            os.mkfifo(self.path("f.kwl"))
            return self.kwil2file("f.kwl", timeout=20), "f.kwl"

        for what, run in [("a pipe as /dev/stdin", through_dev_stdin),
                          ("a FIFO with a writer", fifo_with_a_writer),
                          ("a FIFO without a writer does not wait", fifo_without_a_writer)]:
            with self.case(what):
                self.write("c.kwl", CONTAINER)
                self.write("out.bin", EXISTING)
                result, path = run()
                self.assert_result(result, lines(reading(path), READ_FAILED))
                self.assertEqual(self.read("out.bin"), EXISTING)

    def test_a_regular_file_as_standard_input_is_a_container(self):
        self.write("c.kwl", CONTAINER)
        with open(self.path("c.kwl"), "rb") as f:
            result = self.kwil2file("/dev/stdin", stdin=f)
        self.assert_result(result, lines(reading("/dev/stdin"), writing("out.bin")))
        self.assert_files({"c.kwl": CONTAINER, "out.bin": b"".join(CHUNKS)})


@posix_only("faults are injected with strace, a Linux tool")
class InjectedFaults(CliTest):
    """Real system calls made to fail by strace. The count of a call is taken
    from a first, clean run: the calls of the same kind that come before the
    container is opened (the loader's, the C library's) are counted and
    skipped, so the fault lands on the run's own N-th call."""

    def setUp(self):
        super().setUp()
        self.skip_unless_faults_can_be_injected(
            "counts the program's own system calls, not a prefix's or a sanitizer runtime's")

    def calls_before_open(self, syscalls):
        """How many calls of each of syscalls the program makes before it
        opens c.kwl, in a clean run."""
        # In a directory of its own, so that its output file is not taken
        # for the faulty run's.
        clean = self.scratch_dir("kwil_clean_")
        shutil.copy(self.path("c.kwl"), clean)
        log = os.path.join(clean, "strace.log")
        subprocess.run(["strace", "-qq", "-o", log, "-e", "trace=openat," + ",".join(syscalls),
                        CONFIG["kwil2file"], "c.kwl"],
                       cwd=clean, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True, timeout=60)
        counts = dict.fromkeys(syscalls, 0)
        with open(log) as f:
            for line in f:
                if re.match(r'openat\(AT_FDCWD, "c\.kwl"', line):
                    return counts
                name = line.split("(", 1)[0]
                if name in counts:
                    counts[name] += 1
        self.fail("the clean run never opened c.kwl")

    def run_with_fault(self, injections, preexec_fn=None):
        """Runs kwil2file c.kwl with each (syscall, error, when) injected."""
        command = ["strace", "-qq", "-o", os.devnull]
        for syscall, error, when in injections:
            command += ["-e", f"inject={syscall}:error={error}:when={when}"]
        completed = subprocess.run(command + [CONFIG["kwil2file"], "c.kwl"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                   preexec_fn=preexec_fn)
        return completed

    def test_a_failed_read_ends_the_run_with_its_line(self):
        # The run's reads in order: the header, the table, then one per
        # record. Whatever fails, what was converted before stays, nothing
        # after it is written, and the status stays 0.
        name = writing("out.bin")
        cases = [
            ("header: no output file is made", 1, [READ_ERROR], None),
            ("table: the output stays empty", 2, [name, READ_ERROR], b""),
            ("first record", 3, [name, READ_ERROR], b""),
            ("third record", 5, [name, READ_ERROR], CHUNKS[0] + CHUNKS[1]),
            ("every read from the third record on", "5+", [name, READ_ERROR],
             CHUNKS[0] + CHUNKS[1]),
        ]
        for what, nth, printed, output in cases:
            with self.case(what):
                self.write("c.kwl", CONTAINER)
                before = self.calls_before_open(["pread64"])["pread64"]
                when = (f"{before + int(nth[:-1])}+" if isinstance(nth, str)
                        else before + nth)
                completed = self.run_with_fault([("pread64", "EIO", when)])
                self.assertEqual(completed.stdout, lines(reading("c.kwl"), *printed))
                self.assertEqual(completed.returncode, 0)
                expected = {"c.kwl": CONTAINER}
                if output is not None:
                    expected["out.bin"] = output
                self.assert_files(expected)

    def test_a_lost_write_after_a_read_failure_is_reported_too(self):
        # The records before the failed read are still in the output's
        # buffer when the run ends; if writing them out then fails, they are
        # lost as well, and the run must say so, not only the read failure.
        self.write("c.kwl", CONTAINER)
        before = self.calls_before_open(["pread64"])["pread64"]
        completed = self.run_with_fault([("pread64", "EIO", before + 5)],
                                        preexec_fn=resource_limit("RLIMIT_FSIZE", 10))
        self.assertEqual(completed.stdout, lines(reading("c.kwl"), writing("out.bin"),
                                                 READ_ERROR, WRITE_FAILED))
        self.assertEqual(completed.returncode, 0)
        self.assertLessEqual(len(self.read("out.bin")), 10)

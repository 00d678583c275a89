"""Failures after the output file is open: the output file and standard output."""
import os
import signal
import unittest

from harness import (CliTest, WRITE_FAILED, errors, lines, posix_only, pseudo_random, reading,
                     resource_limit, stored_container, writing)

# Incompressible chunks kept in stored blocks, so the output is as large as
# the container and every limit below falls inside it.
DATA = pseudo_random(200_000, seed=9)
CONTAINER = stored_container(DATA)


@posix_only("file-size limits are POSIX")
class OutputFileFailure(CliTest):
    def test_a_failed_write_is_reported_and_ends_the_run(self):
        for limit in (0, 4096, 70_000, 199_999):
            with self.case(limit=limit):
                if limit == 0:
                    self.skip_zero_file_size_limit()
                self.write("c.kwl", CONTAINER)
                result = self.kwil2file("c.kwl",
                                        preexec_fn=resource_limit("RLIMIT_FSIZE", limit))
                self.assert_result(result, lines(reading("c.kwl"), writing("out.bin"),
                                                 WRITE_FAILED))
                with open(self.path("out.bin"), "rb") as f:
                    written = f.read()
                self.assertLessEqual(len(written), limit)
                self.assertEqual(written, DATA[:len(written)])

    def test_a_file_that_fits_the_limit_is_no_failure(self):
        self.write("c.kwl", CONTAINER)
        result = self.kwil2file("c.kwl",
                                preexec_fn=resource_limit("RLIMIT_FSIZE", len(DATA)))
        self.assert_result(result, lines(reading("c.kwl"), writing("out.bin")))
        self.assertEqual(self.files()["out.bin"], DATA)


class StandardOutputFailure(CliTest):
    def check_converted(self, result):
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, b"")
        self.assert_files({"c.kwl": CONTAINER, "out.bin": DATA})

    def test_full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here, the device on which every write fails")
        self.write("c.kwl", CONTAINER)
        with open("/dev/full", "wb") as full:
            self.check_converted(self.kwil2file("c.kwl", stdout=full))

    def test_closed_pipe(self):
        self.write("c.kwl", CONTAINER)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.check_converted(self.kwil2file("c.kwl", stdout=write_end))
        finally:
            os.close(write_end)


@unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full here")
class KwiltoolStandardOutputFailure(CliTest):
    def test_a_failed_report_help_or_version_is_reported(self):
        # Each must report the failed write: ended silently, check with
        # status 1 and help and version with 0, they would hide that nothing
        # reached standard output.
        self.write("c.kwl", CONTAINER)
        # (what, arguments, standard output as the line names it: unpack's
        # after the container whose file was going there)
        cases = [
            ("check", ["check", "c.kwl"], "standard output"),
            ("check, summary only", ["check", "c.kwl", "-q"], "standard output"),
            ("help", ["--help"], "standard output"),
            ("version", ["-V"], "standard output"),
            # A failed write of a container or a file to standard output is
            # reported by the command, and not once more at the close.
            ("pack to standard output", ["pack", "-c", "c.kwl"], "standard output"),
            ("unpack to standard output", ["unpack", "-c", "c.kwl"], "c.kwl: standard output"),
        ]
        for what, args, output in cases:
            with self.subTest(what):
                with open("/dev/full", "wb") as full:
                    result = self.kwiltool(*args, stdout=full)
                self.assertEqual(result.status, 1)
                # The reason too on Windows, whose C runtime sets no errno
                # for a write that fails.
                self.assertEqual(result.stderr,
                                 errors(f"{output}: cannot write: No space left on device"))
                self.assert_files({"c.kwl": CONTAINER})


@posix_only("Windows has no SIGPIPE: a closed pipe there is a failed write, reported")
class KwiltoolClosedPipe(CliTest):
    """Output to a pipe whose reader has gone (| head) ends kwiltool as it
    ends cat and gzip: by SIGPIPE, with no message and no file left; but
    started with SIGPIPE ignored, as any program so started, it reports
    the failed write."""

    def run_into_closed_pipe(self, args, ignore_sigpipe=False):
        read_end, write_end = os.pipe()
        os.close(read_end)

        def ignore():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        try:
            return self.kwiltool(*args, stdout=write_end,
                                 preexec_fn=ignore if ignore_sigpipe else None)
        finally:
            os.close(write_end)

    def test_a_closed_pipe_ends_quietly_by_sigpipe(self):
        self.write("src.bin", DATA)
        self.write("c.kwl", CONTAINER)
        # (what, arguments, standard output as the line names it: unpack's
        # after the container whose file was going there)
        cases = [
            ("pack", ["pack", "-c", "src.bin"], "standard output"),
            ("pack from standard input", ["pack", "-c", "--name", "x", "-"], "standard output"),
            ("unpack", ["unpack", "-c", "c.kwl"], "c.kwl: standard output"),
            ("check", ["check", "c.kwl"], "standard output"),
            ("check, summary only", ["check", "-q", "c.kwl"], "standard output"),
            ("help", ["--help"], "standard output"),
        ]
        for what, args, output in cases:
            with self.subTest(what):
                result = self.run_into_closed_pipe(args)
                self.assertEqual((result.status, result.stderr), (-signal.SIGPIPE, b""))
                self.assert_files({"src.bin": DATA, "c.kwl": CONTAINER})
                result = self.run_into_closed_pipe(args, ignore_sigpipe=True)
                self.assertEqual((result.status, result.stderr),
                                 (1, errors(f"{output}: cannot write: Broken pipe")))
                self.assert_files({"src.bin": DATA, "c.kwl": CONTAINER})

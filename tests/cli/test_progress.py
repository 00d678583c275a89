"""The progress line: on a terminal only, for large runs only, and cleared."""
import re
import subprocess
import tempfile

from harness import (CliTest, MiB, compressed_container, posix_only, pseudo_random,
                     stored_container, text_like, windows_only)

# Each case writes the files it runs on, so that no case depends on another.
# Incompressible, so that the container is as large as the source (6.0 MiB);
# the containers are built here, not by the kwiltool pack under test.
BIG = pseudo_random(6 * MiB)
SMALL = text_like(MiB)
BIG_CONTAINER = stored_container(BIG)
SMALL_CONTAINER = compressed_container(SMALL)


@posix_only("a pseudo-terminal is POSIX; wine draws its console on one with "
            "escape sequences of its own")
class ProgressLine(CliTest):
    def kwiltool_on_terminal(self, *args):
        """Runs kwiltool with standard error on a pseudo-terminal and
        standard output in a file; returns (status, stderr bytes)."""
        with tempfile.TemporaryFile() as out:
            status, seen, _ = self.run_on_terminal("kwiltool", args, stdout=out)
        return status, seen

    def test_large_runs_show_progress_small_ones_do_not(self):
        cases = [
            ("pack, large", {"big.bin": BIG}, ["pack", "big.bin"], True),
            ("pack, small", {"small.bin": SMALL}, ["pack", "small.bin"], False),
            ("check, large", {"big.kwl": BIG_CONTAINER}, ["check", "big.kwl"], True),
            ("check, large, quiet", {"big.kwl": BIG_CONTAINER}, ["check", "big.kwl", "-q"],
             False),
            ("check, small", {"small.kwl": SMALL_CONTAINER}, ["check", "small.kwl"], False),
            ("unpack, large", {"big.kwl": BIG_CONTAINER}, ["unpack", "big.kwl"], True),
            ("unpack, large, to standard output", {"big.kwl": BIG_CONTAINER},
             ["unpack", "-c", "big.kwl"], True),
            ("unpack, large, quiet", {"big.kwl": BIG_CONTAINER}, ["unpack", "-q", "big.kwl"],
             False),
            ("unpack, small", {"small.kwl": SMALL_CONTAINER}, ["unpack", "small.kwl"], False),
        ]
        for what, files, args, shown in cases:
            with self.case(what):
                for name, data in files.items():
                    self.write(name, data)
                status, seen = self.kwiltool_on_terminal(*args)
                self.assertEqual(status, 0)
                if shown:
                    self.assertRegex(seen, rb"^(\r\d+\.\d MiB of 6\.0 MiB, +\d+%)+\r +\r$")
                else:
                    self.assertEqual(seen, b"")

    def test_no_progress_when_standard_error_is_not_a_terminal(self):
        cases = [
            ("pack", {"big.bin": BIG}, ["pack", "big.bin"]),
            ("check", {"big.kwl": BIG_CONTAINER}, ["check", "big.kwl"]),
            ("unpack", {"big.kwl": BIG_CONTAINER}, ["unpack", "big.kwl"]),
        ]
        for what, files, args in cases:
            with self.case(what):
                for name, data in files.items():
                    self.write(name, data)
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stderr), (0, b""))


@windows_only("only Windows' C runtime takes a character device that is no console, "
              "such as NUL, for a terminal")
class ProgressBesideADevice(CliTest):
    """Standard output on a character device that is no console (NUL; under
    wine, /dev/null) is no terminal: check's record lines do not scroll
    there, so the progress line on the console's standard error is shown."""

    def run_with_console_stderr(self, stdout, *args):
        """Runs kwiltool with standard error on a pseudo-terminal, which wine
        makes a console; returns (status, what reached it, its escape
        sequences of wine's own removed)."""
        status, seen, _ = self.run_on_terminal("kwiltool", args, stdout=stdout)
        return status, re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen)

    def test_progress_shown_when_standard_output_is_a_device(self):
        self.write("big.kwl", BIG_CONTAINER)
        with tempfile.TemporaryFile() as file:
            for what, stdout in [("null device", subprocess.DEVNULL), ("file", file)]:
                with self.subTest(what):
                    status, seen = self.run_with_console_stderr(stdout, "check", "big.kwl")
                    self.assertEqual(status, 0)
                    self.assertRegex(seen, rb"\d+\.\d MiB of 6\.0 MiB, +\d+%")

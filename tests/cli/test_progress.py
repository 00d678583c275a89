"""The progress line: on a terminal only, for large runs only, and cleared."""
import os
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
        # The line names the container: the one pack writes, the one check
        # and unpack read; a long name by its last bytes.
        long_path = "./a-directory-whose-name-is-rather-long/big.kwl"
        cases = [
            ("pack, large", {"big.bin": BIG}, ["pack", "big.bin"], b"big.bin.kwl"),
            ("pack, large, named", {"big.bin": BIG}, ["pack", "big.bin", "-o", "n\x1b.kwl"],
             b"n\\x1b.kwl"),
            ("pack, large, to standard output", {"big.bin": BIG}, ["pack", "-c", "big.bin"],
             b"standard output"),
            ("pack, small", {"small.bin": SMALL}, ["pack", "small.bin"], None),
            ("check, large", {"big.kwl": BIG_CONTAINER}, ["check", "big.kwl"], b"big.kwl"),
            ("check, large, long name", {long_path: BIG_CONTAINER}, ["check", long_path],
             b"..." + long_path[-37:].encode()),
            ("check, large, quiet", {"big.kwl": BIG_CONTAINER}, ["check", "big.kwl", "-q"],
             None),
            ("check, small", {"small.kwl": SMALL_CONTAINER}, ["check", "small.kwl"], None),
            # JSON as the report it stands for: the summary alone, and
            # list, show none.
            ("check, large, JSON", {"big.kwl": BIG_CONTAINER}, ["check", "--json", "big.kwl"],
             b"big.kwl"),
            ("check, large, JSON, quiet", {"big.kwl": BIG_CONTAINER},
             ["check", "--json", "-q", "big.kwl"], None),
            ("list, large, JSON", {"big.kwl": BIG_CONTAINER}, ["list", "--json", "big.kwl"],
             None),
            ("unpack, large", {"big.kwl": BIG_CONTAINER}, ["unpack", "big.kwl"], b"big.kwl"),
            ("unpack, large, to standard output", {"big.kwl": BIG_CONTAINER},
             ["unpack", "-c", "big.kwl"], b"big.kwl"),
            ("unpack, large, quiet", {"big.kwl": BIG_CONTAINER}, ["unpack", "-q", "big.kwl"],
             None),
            ("unpack, small", {"small.kwl": SMALL_CONTAINER}, ["unpack", "small.kwl"], None),
        ]
        for what, files, args, shown in cases:
            with self.case(what):
                for name, data in files.items():
                    os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                    self.write(name, data)
                status, seen = self.kwiltool_on_terminal(*args)
                self.assertEqual(status, 0)
                if shown is None:
                    self.assertEqual(seen, b"")
                    continue
                drawn = re.findall(rb"\r([^\r]+)", seen)
                self.assertTrue(drawn, seen)
                for line in drawn[:-1]:
                    self.assertRegex(line, rb"^" + re.escape(shown) +
                                     rb"  \d+\.\d MiB of 6\.0 MiB  +\d+%$")
                    self.assertLessEqual(len(line), 79)
                # Cleared at the end by as many spaces as the longest line.
                self.assertEqual(drawn[-1], b" " * len(drawn[-2]))
                self.assertTrue(seen.endswith(b"\r"))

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
                    self.assertRegex(seen, rb"big\.kwl  \d+\.\d MiB of 6\.0 MiB  +\d+%")

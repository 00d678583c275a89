"""The progress line: on a terminal only, for large runs only, and cleared."""
import os
import select
import subprocess
import tempfile

from harness import CONFIG, CliTest, posix_only, text_like

MiB = 1 << 20


@posix_only("a pseudo-terminal is POSIX; wine draws its console on one with "
            "escape sequences of its own")
class ProgressLine(CliTest):
    def run_on_terminal(self, *args):
        """Runs kwiltool with standard error on a pseudo-terminal and
        standard output in a file; returns (status, stderr bytes)."""
        import pty
        master, slave = pty.openpty()
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(
                CONFIG["exec_prefix"] + [CONFIG["kwiltool"], *args], cwd=self.dir,
                stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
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
            status = process.wait(timeout=60)
        os.close(master)
        return status, seen

    def test_large_runs_show_progress_small_ones_do_not(self):
        # Incompressible, so that the container is as large as the source.
        self.write("big.bin", os.urandom(6 * MiB))
        self.write("small.bin", text_like(MiB))
        cases = [
            ("pack, large", ["pack", "big.bin"], True),
            ("pack, small", ["pack", "small.bin"], False),
            ("check, large", ["check", "big.kwl"], True),
            ("check, large, quiet", ["check", "big.kwl", "-q"], False),
            ("check, small", ["check", "small.kwl"], False),
        ]
        for what, args, shown in cases:
            with self.subTest(what):
                status, seen = self.run_on_terminal(*args)
                self.assertEqual(status, 0)
                if shown:
                    self.assertRegex(seen, rb"^(\r\d+\.\d MiB of 6\.0 MiB, +\d+%)+\r +\r$")
                else:
                    self.assertEqual(seen, b"")

    def test_no_progress_when_standard_error_is_not_a_terminal(self):
        self.write("big.bin", os.urandom(6 * MiB))
        for args in (["pack", "big.bin"], ["check", "big.kwl"]):
            with self.subTest(args=args):
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stderr), (0, b""))

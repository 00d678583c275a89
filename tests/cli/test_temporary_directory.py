"""The temporary directory (TMPDIR; on Windows TEMP and TMP), where
standard input's copy and the records of a container for standard output
wait: when it is missing or full, the message names it as such, not
standard input or the container, and no file is left. A file packed to a
file needs none."""
import os
import subprocess

from harness import (CONFIG, CliTest, Result, as_bytes, newline, pack, pseudo_random, record,
                     rules_output, windows_target)

# (what, arguments; standard input is a container or a source of 200 KB)
RUNS = [
    ("check -", ["check", "-"]),
    ("check -q -", ["check", "-q", "-"]),
    ("list -", ["list", "-"]),
    ("unpack -", ["unpack", "-", "-o", "out.bin"]),
    ("pack -", ["pack", "-", "--name", "q.bin", "-o", "q.kwl"]),
    ("pack -c -", ["pack", "-c", "-", "--name", "q.bin"]),
    ("pack -c of a file", ["pack", "-c", "source.bin"]),
]


class TemporaryDirectory(CliTest):
    def run_with_temporary(self, directory, args, fed):
        """kwiltool with args, the file fed on its standard input, and its
        temporary directory set to directory, as the system's users set it."""
        if not windows_target():
            env = dict(os.environ, TMPDIR=directory)
            with open(self.path(fed), "rb") as stdin:
                return self.kwiltool(*args, stdin=stdin, env=env)
        # wine takes TEMP from its prefix, not from the Unix environment: a
        # program started by cmd takes what cmd sets.
        windows = "Z:" + directory.replace("/", "\\")
        program = "Z:" + os.path.abspath(CONFIG["kwiltool"]).replace("/", "\\")
        line = f"set TMP={windows}&& set TEMP={windows}&& {program} {' '.join(args)}"
        for _ in range(3):  # a start that wine lost under load ends with nothing said
            with open(self.path(fed), "rb") as stdin:
                completed = subprocess.run(CONFIG["exec_prefix"] + ["cmd", "/c", line],
                                           cwd=self.dir, stdin=stdin, capture_output=True,
                                           timeout=120)
            if completed.stderr:
                break
        return Result(completed.stdout, completed.stderr, completed.returncode)

    def check_every_run(self, directory, reason):
        data = pseudo_random(200_000, seed=31)
        container = pack([record(data[i:i + 4000], level=0) for i in range(0, len(data), 4000)],
                         name=b"out.bin")
        for what, args in RUNS:
            with self.subTest(what):
                self.write("c.kwl", container)
                self.write("source.bin", data)
                fed = "source.bin" if args[0] == "pack" else "c.kwl"
                result = self.run_with_temporary(directory, args, fed)
                shown = directory if not windows_target() else "Z:" + directory.replace("/", "\\")
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr, b"kwiltool: temporary directory " +
                                 as_bytes(shown) + b": cannot write: " + as_bytes(reason) +
                                 newline())
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(n for n in ("c.kwl", "source.bin", "small")
                                        if os.path.exists(self.path(n))))

    def test_a_missing_directory_is_named(self):
        # Guards: "standard input: cannot read: No such file or directory"
        # (on Windows "Not a directory"), for a directory no one named.
        if CONFIG["exec_prefix"] and not windows_target():
            self.skipTest("a prefix such as valgrind needs TMPDIR itself")
        self.check_every_run(self.path("absent"), "No such file or directory")

    def test_a_full_directory_is_named(self):
        # Guards: "No space left on device" said of standard input, and on
        # Windows "Invalid argument".
        if CONFIG["exec_prefix"] and not windows_target():
            self.skipTest("a prefix such as valgrind needs TMPDIR itself")
        self.check_every_run(self.mount_small_file_system("small"), "No space left on device")

    def test_a_file_packed_to_a_file_needs_none(self):
        # Its records go straight into the container, after room for the
        # table: nothing waits in the temporary directory, missing or full.
        if CONFIG["exec_prefix"] and not windows_target():
            self.skipTest("a prefix such as valgrind needs TMPDIR itself")
        data = pseudo_random(600_000, seed=32)
        self.write("source.bin", data)
        for what, directory in [("missing", self.path("absent")),
                                ("full", self.mount_small_file_system("small"))]:
            with self.subTest(what):
                result = self.run_with_temporary(
                    directory, ["pack", "-f", "source.bin", "-o", "q.kwl"], "source.bin")
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(rules_output(self.read("q.kwl")), data)

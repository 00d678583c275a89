"""kwiltool unpack: containers back into their files, as kwil2file writes
them, into a chosen directory or to standard output."""
import collections
import os
import shutil
import stat
import signal
import subprocess

from harness import (CONFIG, CliTest, HEADER_SIZE, VERDICTS, ZERO_ENTRY, as_bytes, chunks,
                     compressed_container, ending_signals, entries, errors, framed, header, lines,
                     newline, no_core, one_processor, pack, posix_only, pseudo_random,
                     random_container, record, resource_limit, signal_name, stored_container,
                     text_like, windows_target)

ONE, TWO = text_like(10_000, seed=1), pseudo_random(9_000, seed=2)


def too_far_back():
    """A zlib stream whose first symbol copies from before its start."""
    bits = [1, 1, 0]                   # last block, fixed codes (BTYPE 01, low bit first)
    bits += [0, 0, 0, 0, 0, 0, 1]      # length code 257: length 3, code MSB first
    bits += [0, 0, 0, 0, 0]            # distance code 0: distance 1
    bits += [0] * 7                    # end of block
    packed = bytearray()
    for i in range(0, len(bits), 8):
        packed.append(sum(bit << k for k, bit in enumerate(bits[i:i + 8])))
    return b"\x78\x01" + bytes(packed) + b"\0\0\0\0"


class UnpackCase(CliTest):
    def unpack(self, *args, stdin_data=None, **options):
        """Runs kwiltool unpack; stdin_data, when given, comes through a pipe."""
        if stdin_data is None:
            return self.kwiltool("unpack", *args, **options)
        return self.run_piped("kwiltool", ["unpack", *args], stdin_data, **options)

    def kwil2file_output(self, container, name):
        """The bytes kwil2file writes for container, in a directory of their own."""
        where = self.path("by_kwil2file")
        os.mkdir(where)
        with open(os.path.join(where, "c.kwl"), "wb") as f:
            f.write(container)
        self.kwil2file("c.kwl", cwd=where)
        with open(os.path.join(where, name), "rb") as f:
            written = f.read()
        shutil.rmtree(where)
        return written


def container_of(data, name):
    """A container of data: text compressed, other bytes in stored blocks."""
    if data is ONE:
        return compressed_container(data, name)
    return stored_container(data, name)


# A run of unpack: its arguments, the files there before (a name ending in
# "/" with None: a directory), what standard input holds (None: nothing),
# and its status, its output on each stream, and the files there after
# besides the containers.
Run = collections.namedtuple("Run", "what args before stdin_data status stdout stderr after",
                             defaults=({}, None, 0, b"", b"", {}))


class Unpacking(UnpackCase):
    def test_a_table_of_runs(self):
        a, b = container_of(ONE, b"one.txt"), container_of(TWO, b"two.bin")
        b_same_name = container_of(TWO, b"one.txt")
        containers = {"a.kwl": a, "b.kwl": b, "b2.kwl": b_same_name}
        clash = "b2.kwl: one.txt: was written for a.kwl earlier in this run: not replaced"
        cases = [
            Run("distinct stored names", ["a.kwl", "b.kwl"],
                after={"one.txt": ONE, "two.bin": TWO}),
            # A file the run wrote is never replaced by a later step of it,
            # even with -f: the first would be lost with nothing said.
            Run("clashing stored names: the second is refused", ["a.kwl", "b2.kwl"], status=1,
                stderr=errors(clash, "1 of 2 containers failed"), after={"one.txt": ONE}),
            Run("clashing stored names with -f: still refused", ["-f", "a.kwl", "b2.kwl"],
                status=1,
                stderr=errors(clash, "1 of 2 containers failed"), after={"one.txt": ONE}),
            Run("an existing file replaced once with -f, then kept", ["-f", "a.kwl", "b2.kwl"],
                before={"one.txt": b"mine"}, status=1,
                stderr=errors(clash, "1 of 2 containers failed"), after={"one.txt": ONE}),
            Run("an existing file is untouched", ["a.kwl"], before={"one.txt": b"mine"}, status=1,
                stderr=errors("a.kwl: one.txt: exists (use -f to replace it)"),
                after={"one.txt": b"mine"}),
            Run("an existing file with -f", ["a.kwl", "--force"], before={"one.txt": b"mine"},
                after={"one.txt": ONE}),
            Run("the others are still done", ["a.kwl", "b.kwl", "no.kwl"],
                before={"one.txt": b"mine"}, status=1,
                stderr=errors("a.kwl: one.txt: exists (use -f to replace it)",
                              "no.kwl: cannot open: No such file or directory",
                              "2 of 3 containers failed"),
                after={"one.txt": b"mine", "two.bin": TWO}),
            Run("-C into a directory", ["-C", "out", "a.kwl", "b.kwl"], before={"out/": None},
                after={"out/one.txt": ONE, "out/two.bin": TWO}),
            Run("-C into a subdirectory, attached", ["a.kwl", "--directory=out/sub"],
                before={"out/sub/": None}, after={"out/sub/one.txt": ONE}),
            Run("-C refuses an existing file there", ["-C", "out", "a.kwl"],
                before={"out/one.txt": b"mine"}, status=1,
                stderr=errors("a.kwl: out/one.txt: exists (use -f to replace it)"),
                after={"out/one.txt": b"mine"}),
            Run("-C into a missing directory", ["-C", "missing", "a.kwl"], status=1,
                stderr=errors("missing: cannot write below: No such file or directory")),
            Run("-C onto a file", ["-C", "plain", "a.kwl"], before={"plain": b"x"}, status=1,
                stderr=errors("plain: cannot write below: Not a directory"),
                after={"plain": b"x"}),
            Run("-c of one container", ["-c", "a.kwl"], stdout=ONE),
            Run("-c of two, in argument order", ["b.kwl", "--stdout", "a.kwl"], stdout=TWO + ONE),
            Run("-c writes even a file that exists", ["-c", "a.kwl"], before={"one.txt": b"mine"},
                stdout=ONE, after={"one.txt": b"mine"}),
            Run("- from a pipe", ["-"], stdin_data=a, after={"one.txt": ONE}),
            Run("- from a pipe with -c", ["-c", "-"], stdin_data=b, stdout=TWO),
            Run("- among files", ["a.kwl", "-", "-c"], stdin_data=b, stdout=ONE + TWO),
            # "-o -" is -c: standard output, of every container given.
            Run("-o - of one container", ["a.kwl", "-o", "-"], stdout=ONE),
            Run("--output=- of two, in argument order", ["--output=-", "b.kwl", "a.kwl"],
                before={"one.txt": b"mine"}, stdout=TWO + ONE, after={"one.txt": b"mine"}),
            Run("-o- of a pipe", ["-o-", "-"], stdin_data=b, stdout=TWO),
            Run("-o ./- names a file -", ["a.kwl", "-o", "./-"], after={"-": ONE}),
            Run("-o names the file", ["a.kwl", "-o", "mine.txt"], after={"mine.txt": ONE}),
            # Windows' rename takes no name shorter than its own structure
            # asks room for: one letter.
            Run("-o of one letter", ["a.kwl", "-o", "q"], after={"q": ONE}),
            Run("-o below -C", ["a.kwl", "-o", "mine.txt", "-C", "out"], before={"out/": None},
                after={"out/mine.txt": ONE}),
            Run("-o from a pipe", ["-o", "piped.bin", "-"], stdin_data=b,
                after={"piped.bin": TWO}),
            Run("-o onto an existing file", ["a.kwl", "-o", "mine.txt"],
                before={"mine.txt": b"mine"}, status=1,
                stderr=errors("a.kwl: mine.txt: exists (use -f to replace it)"),
                after={"mine.txt": b"mine"}),
            Run("-o onto the container itself, even with -f", ["-f", "a.kwl", "-o", "a.kwl"],
                status=1, stderr=errors("a.kwl: a.kwl: is the container itself")),
            Run("a container that cannot be opened", ["dir"], before={"dir/": None}, status=1,
                stderr=errors("dir: cannot open: Is a directory")),
        ]
        for run in cases:
            with self.case(run.what):
                for name, data in containers.items():
                    self.write(name, data)
                for name, data in run.before.items():
                    if data is None:
                        os.makedirs(self.path(name))
                    else:
                        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                        self.write(name, data)
                result = self.unpack(*run.args, stdin_data=run.stdin_data)
                self.assertEqual(result.stderr, run.stderr)
                self.assertEqual((result.status, result.stdout), (run.status, run.stdout))
                self.assert_files({**containers, **{os.path.normpath(n): d
                                                   for n, d in run.after.items()}})

    def test_every_line_about_a_file_names_its_container(self):
        # Of two containers on a card storing one name, the line named the
        # file and the container written first, never the one refused; run
        # again, it said "exists" for each file without naming a container.
        os.makedirs(self.path("card"))
        os.mkdir(self.path("files"))
        card = {"card/copy.kwl": container_of(ONE, b"notes.txt"),
                "card/notes.kwl": container_of(TWO, b"notes.txt"),
                "card/todo.kwl": container_of(TWO, b"todo.txt")}
        for name, data in card.items():
            self.write(name, data)
        args = ["-C", "files", *card]
        first = self.unpack(*args)
        self.assertEqual((first.status, first.stderr), (1, errors(
            "card/notes.kwl: files/notes.txt: was written for card/copy.kwl earlier in this "
            "run: not replaced",
            "1 of 3 containers failed")))
        again = self.unpack(*args)
        self.assertEqual((again.status, again.stderr), (1, errors(
            "card/copy.kwl: files/notes.txt: exists (use -f to replace it)",
            "card/notes.kwl: files/notes.txt: exists (use -f to replace it)",
            "card/todo.kwl: files/todo.txt: exists (use -f to replace it)",
            "3 of 3 containers failed")))
        self.assert_files({**card, "files/notes.txt": ONE, "files/todo.txt": TWO})

    def test_the_file_standard_input_is_is_never_an_output(self):
        # Standard input redirected from a file is that file, though it is
        # read through a copy: no output of the run may replace it, even
        # with -f, nor may -c append to it.
        own = pack([record(b"clobber")], name=b"c.kwl")
        other = pack([record(b"clobber")], name=b"c.kwl")
        # (what, arguments, standard error's lines, standard output to c.kwl)
        cases = [
            ("its stored name", ["-f", "-"], ["standard input: c.kwl: is the container itself"],
             False),
            ("-o naming it", ["-f", "-", "-o", "c.kwl"],
             ["standard input: c.kwl: is the container itself"], False),
            ("another container's stored name", ["-f", "-", "d.kwl"],
             ["standard input: c.kwl: is the container itself",
              "d.kwl: c.kwl: is a container of this run", "2 of 2 containers failed"], False),
            ("-c appending to it", ["-c", "-"], ["standard output: is the container itself"],
             True),
        ]
        for what, args, messages, append in cases:
            with self.case(what):
                self.write("c.kwl", own)
                self.write("d.kwl", other)
                with open(self.path("c.kwl"), "rb") as source, \
                        open(self.path("c.kwl" if append else "out"), "ab") as out:
                    result = self.unpack(*args, stdin=source, stdout=out)
                self.assertEqual((result.status, result.stderr), (1, errors(*messages)))
                self.assertEqual(self.read("c.kwl"), own)
                self.assertEqual(self.read("d.kwl"), other)
        with open(self.path("c.kwl"), "rb") as source:
            checked = self.kwiltool("check", "-", stdin=source)
        self.assertEqual(checked.status, 1)
        self.assertIn(b"(refused here: the container itself)", checked.stdout)
        # check and list write their lines to standard output: not onto the
        # container, named or read through standard input.
        for args, through_stdin in ((["check", "c.kwl"], False), (["list", "-"], True),
                                    (["check", "-q", "-"], True)):
            with self.subTest(args=args):
                with open(self.path("c.kwl"), "rb") as source, \
                        open(self.path("c.kwl"), "ab") as out:
                    result = self.kwiltool(*args, stdin=source if through_stdin
                                           else subprocess.DEVNULL,
                                           stdout=out)
                self.assertEqual((result.status, result.stderr),
                                 (1, errors("standard output: is the container itself")))
                self.assertEqual(self.read("c.kwl"), own)

    @posix_only("faults are injected with strace, a Linux tool")
    def test_standard_input_is_told_by_the_stream_without_its_name(self):
        # Without /proc, or below a directory the user may not search, the
        # name of standard input's file cannot be had: the open stream
        # itself still tells that file from the output.
        own = pack([record(b"clobber")], name=b"c.kwl")
        self.write("c.kwl", own)
        strace = self.strace_injecting("readlink,readlinkat:error=EACCES")
        with open(self.path("c.kwl"), "rb") as source:
            result = subprocess.run(strace + [CONFIG["kwiltool"], "unpack", "-f", "-"],
                                    cwd=self.dir, stdin=source, capture_output=True,
                                    timeout=60)
        self.assertEqual((result.returncode, result.stderr),
                         (1, errors("standard input: c.kwl: is the container itself")))
        self.assertEqual(self.read("c.kwl"), own)

    @posix_only("faults are injected with strace, a Linux tool")
    def test_two_numbers_are_two_files_without_their_paths(self):
        # Where the paths the system keeps cannot be had (no /proc, a
        # directory deeper than 4 KiB), two numbers on a file system that
        # keeps one number for a file are still two files: taken for one,
        # every output on the container's disk would be the container, and
        # kwil2file would refuse and leave an empty file.
        strace = self.strace_injecting("readlink,readlinkat:error=ENOENT")
        container = pack([record(b"hello")], name=b"hello.txt")
        # (command, standard output's file, what hello.txt then holds)
        runs = [(["kwil2file", "c.kwl"], "log.txt", b"hello"),
                (["kwiltool", "unpack", "-f", "c.kwl"], None, b"hello"),
                (["kwiltool", "pack", "-f", "hello.txt", "-o", "c2.kwl"], None, b"older"),
                (["kwiltool", "check", "-q", "c.kwl"], "report.txt", b"older")]
        for command, stdout_to, held in runs:
            with self.case(command=command):
                self.write("c.kwl", container)
                self.write("hello.txt", b"older")
                self.write("c2.kwl", b"older")
                out = open(self.path(stdout_to), "wb") if stdout_to else subprocess.PIPE
                try:
                    result = subprocess.run(
                        strace + [CONFIG[command[0]], *command[1:]],
                        cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                        stderr=subprocess.PIPE, timeout=60)
                finally:
                    if stdout_to:
                        out.close()
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                if command[0] == "kwil2file":
                    self.assertEqual(self.read("log.txt"),
                                     lines("Reading:      c.kwl", "Writing:      hello.txt ()"))
                self.assertEqual(self.read("hello.txt"), held)

    @posix_only("wine does not see Unix symbolic links as links")
    def test_a_directory_reached_through_a_link(self):
        # -C is the user's own: a link to a directory is followed there, and
        # only there.
        self.write("a.kwl", container_of(ONE, b"one.txt"))
        os.mkdir(self.path("real"))
        os.symlink("real", self.path("link"))
        result = self.unpack("-C", "link", "a.kwl")
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.read("real", "one.txt"), ONE)


class MadeDirectories(UnpackCase):
    """A stored name's directories are made below the output directory, one
    at a time, as tar makes them; kwil2file keeps refusing the name."""

    def test_directories_made_and_told(self):
        container = container_of(ONE, b"a/b/c.txt")
        sizes = (f"{len(container)} -> {len(ONE)} bytes, "
                 f"{(1 - len(container) / len(ONE)) * 100:.1f}% saved")
        # (what, there before, arguments, status, standard error, files
        # after, directories after)
        cases = [
            ("every level made", {}, ["c.kwl"], 0, b"", {"a/b/c.txt": ONE}, ["a", "a/b"]),
            ("-v tells each made", {}, ["-v", "c.kwl"], 0,
             lines("c.kwl: made directory a", "c.kwl: made directory a/b",
                   f"c.kwl -> a/b/c.txt: {sizes}"), {"a/b/c.txt": ONE}, ["a", "a/b"]),
            ("below -C, a level there already", {"out/a/": None},
             ["--verbose", "-C", "out", "c.kwl"], 0,
             lines("c.kwl: made directory out/a/b", f"c.kwl -> out/a/b/c.txt: {sizes}"),
             {"out/a/b/c.txt": ONE}, ["out", "out/a", "out/a/b"]),
            ("a file where a directory goes", {"a": b"mine"}, ["-v", "c.kwl"], 1,
             errors("c.kwl: stored name 'a/b/c.txt' refused: a link or no directory on its way"), {"a": b"mine"},
             []),
            ("a file one level down", {"a/b": b"mine"}, ["c.kwl"], 1,
             errors("c.kwl: stored name 'a/b/c.txt' refused: a link or no directory on its way"),
             {"a/b": b"mine"}, ["a"]),
        ]
        for what, before, args, status, stderr, after, directories in cases:
            with self.case(what):
                self.write("c.kwl", container)
                for name, data in before.items():
                    if data is None:
                        os.makedirs(self.path(name))
                    else:
                        os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
                        self.write(name, data)
                result = self.unpack(*args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, b"", stderr))
                self.assert_files({"c.kwl": container, **after})
                self.assertEqual(self.directories(), directories)

    def test_kwil2file_still_makes_no_directory(self):
        self.write("c.kwl", container_of(ONE, b"a/b/c.txt"))
        result = self.kwil2file("c.kwl")
        self.assertTrue(result.stdout.endswith(b"Unable to open file for writing" + newline()),
                        result.stdout)
        self.assertEqual(self.directories(), [])

    @posix_only("wine does not see Unix symbolic links as links")
    def test_never_made_through_a_link(self):
        # A link planted at each level of the name, to a directory outside:
        # never followed, nothing made or written outside, even with -f.
        container = container_of(ONE, b"a/b/c/d.txt")
        for level in ("a", "a/b", "a/b/c"):
            for where in ([], ["-C", "out"]):
                with self.case(level=level, where=where):
                    base = "out/" if where else ""
                    os.makedirs(self.path("elsewhere"))
                    os.makedirs(self.path(base + os.path.dirname(level)), exist_ok=True)
                    os.symlink(os.path.relpath(self.path("elsewhere"),
                                               os.path.dirname(self.path(base + level))),
                               self.path(base + level))
                    self.write("c.kwl", container)
                    result = self.unpack("-f", "-v", "c.kwl", *where)
                    self.assertEqual((result.status, result.stdout), (1, b""))
                    # Opened without following, a link is refused as one.
                    self.assertEqual(result.stderr, errors(
                        "c.kwl: stored name 'a/b/c/d.txt' refused: a link or no directory on its way"))
                    self.assertEqual(os.listdir(self.path("elsewhere")), [])
                    self.assertEqual(sorted(self.files()), ["c.kwl"])


class HostileNames(UnpackCase):
    def test_every_refused_name_writes_nothing(self):
        unique = os.path.basename(self.dir)[-8:]
        names = [b"", b"/kw" + unique.encode(), b"\\kw" + unique.encode(),
                 b"C:kw" + unique.encode(), b"../kw" + unique.encode(),
                 b"..\\kw" + unique.encode(), b"sub/../../kw" + unique.encode(),
                 b"sub/../x.bin", b".", b"sub/", b"sub/."]
        if windows_target():
            names += [b"..."]
        # Refused by what is there, not by the name alone.
        found = [(b"plain/x.bin", "a link or no directory on its way"),
                 (b"sub", "Is a directory" if not windows_target() else None)]
        self.addCleanup(shutil.rmtree, self.path("..", "kw" + unique), ignore_errors=True)
        cases = [(n, "it must name a file below the output directory") for n in names] + found
        # Refused by Windows' rules alone, each in the words of its rule.
        if windows_target():
            device = "it names a device, not a file"
            cases += [(b"ab:c", 'Windows allows no < > : " | ? * or control character in a name'),
                      (b"NUL", device), (b"sub/con.txt", device)]
        for name, reason in cases:
            for where in ([], ["-C", "out"]):
                with self.case(name=name, where=where):
                    os.makedirs(self.path("out", "sub"))
                    os.makedirs(self.path("sub"))
                    self.write("plain", b"a file")
                    self.write("out/plain", b"a file")
                    self.write("c.kwl", pack([record(b"must not be written")], name=name))
                    before = self.files()
                    result = self.unpack("c.kwl", "-f", *where)
                    self.assertEqual((result.status, result.stdout), (1, b""))
                    shown = name.replace(b"\\", b"\\\\")
                    prefix = b"kwiltool: c.kwl: stored name '" + shown + b"' refused: "
                    self.assertTrue(result.stderr.startswith(prefix), result.stderr)
                    if reason is not None:
                        self.assertEqual(result.stderr, prefix + as_bytes(reason) + newline())
                    self.assert_files(before)
                    self.assertFalse(os.path.exists(self.path("..", "kw" + unique)))
                    self.assertFalse(os.path.exists("/kw" + unique))

    def test_the_container_itself_is_never_the_output(self):
        # However spelled, also with -f.
        for args in (["c.kwl"], ["-f", "c.kwl"], ["-f", "-C", ".", "c.kwl"],
                     ["-f", "-C", "sub", "sub/c.kwl"], ["-f", "-C", "sub/", "./sub//c.kwl"]):
            with self.case(args=args):
                os.mkdir(self.path("sub"))
                container = pack([record(b"never")], name=b"c.kwl")
                self.write("c.kwl", container)
                self.write("sub/c.kwl", container)
                result = self.unpack(*args)
                self.assertEqual(result.status, 1)
                self.assertIn(b"c.kwl: is the container itself" + newline(), result.stderr)
                self.assert_files({"c.kwl": container, "sub/c.kwl": container})

    def test_no_container_of_the_run_is_an_output(self):
        # A container storing the name of one given after it must not
        # replace that one, even with -f, before it is read.
        later = container_of(TWO, b"two.bin")
        first = pack([record(b"clobber")], name=b"b.kwl")
        self.write("a.kwl", first)
        self.write("b.kwl", later)
        result = self.unpack("-f", "a.kwl", "b.kwl")
        self.assertEqual(result.status, 1)
        self.assertIn(errors("a.kwl: b.kwl: is a container of this run"), result.stderr)
        self.assert_files({"a.kwl": first, "b.kwl": later, "two.bin": TWO})

    @posix_only("FIFOs are POSIX")
    def test_a_fifo_is_never_replaced_by_the_output(self):
        # -f -o must not put a regular file in the place of a FIFO or a
        # device.
        container = container_of(ONE, b"one.bin")
        self.write("c.kwl", container)
        os.mkfifo(self.path("ff"))
        result = self.unpack("-f", "-o", "ff", "c.kwl")
        self.assertEqual((result.status, result.stderr),
                         (1, errors("c.kwl: ff: not a regular file")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("ff")).st_mode))

    def test_standard_output_is_never_the_container(self):
        # unpack -c appended the file to the container it was reading.
        container = container_of(ONE, b"one.bin")
        self.write("c.kwl", container)
        for to_stdout in (["-c"], ["-o", "-"]):
            with self.subTest(to_stdout=to_stdout):
                with open(self.path("c.kwl"), "ab") as out:
                    result = self.kwiltool("unpack", *to_stdout, "c.kwl", stdout=out)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stderr,
                                 errors("standard output: is the container itself"))
                self.assert_files({"c.kwl": container})

    def test_standard_output_is_no_container_of_the_run(self):
        # Guards: the containers were judged one at a time, so that what the
        # run wrote for a.kwl was appended to b.kwl before b.kwl was found
        # to be standard output. Every operand is judged before anything is
        # written; a run of one says it as before.
        first = container_of(ONE, b"one.bin")
        second = container_of(ONE, b"two.bin")
        cases = [["unpack", "-c", "a.kwl", "b.kwl"], ["unpack", "-o", "-", "a.kwl", "b.kwl"],
                 ["check", "a.kwl", "b.kwl"],
                 ["check", "-q", "a.kwl", "./b.kwl"], ["list", "a.kwl", "b.kwl"]]
        for args in cases:
            with self.case(args=args):
                self.write("a.kwl", first)
                self.write("b.kwl", second)
                with open(self.path("b.kwl"), "ab") as out:
                    result = self.kwiltool(*args, stdout=out)
                self.assertEqual((result.status, result.stderr), (1, errors(
                    f"standard output: is {args[-1]}, a container of this run")))
                self.assert_files({"a.kwl": first, "b.kwl": second})

    def test_control_bytes_of_a_path_are_shown_escaped(self):
        # A path's control bytes must not reach the terminal raw in a
        # message: an escape sequence there would act on it.
        result = self.unpack("c\x1b[2Jx.kwl")
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stderr.startswith(b"kwiltool: c\\x1b[2Jx.kwl: "), result.stderr)

    @posix_only("Windows allows no control byte in a file name")
    def test_no_message_prints_a_path_raw(self):
        # Each line about a record, a damaged header or the whole container
        # names its path escaped, in every form of the run: a newline and an
        # escape sequence in a container's name forged a line of the
        # program's own, in red.
        forged = "bad\x1b[31m\nkwiltool: forged.kwl"
        shown = b"bad\\x1b[31m\\nkwiltool: forged.kwl"
        damaged = pack([record(ONE), b"\x01" + b"\x78\x9c\xff"], name=b"one.bin")
        self.write(forged, damaged)
        for args in ([forged], ["-q", "-f", forged], ["-c", forged], ["-f", forged, "-o", forged]):
            with self.subTest(args=args):
                result = self.unpack(*args)
                self.assertEqual(result.status, 1)
                for line in result.stderr.splitlines():
                    self.assertNotIn(b"\x1b", line)
                    self.assertTrue(line.startswith(b"kwiltool: " + shown + b": "), line)
        result = self.kwiltool("pack", "--name", "x.bin", forged + ".missing")
        self.assertEqual(result.stderr, b"kwiltool: " + shown + b".missing: cannot read: "
                                        b"No such file or directory\n")

    @posix_only("wine does not see Unix symbolic links as links")
    def test_nothing_is_written_through_a_link(self):
        # A link as the last component, or as a directory on the way, below
        # -C: refused, even with -f, and its target untouched.
        cases = [
            ("a link to a file", "out/l", "../target.txt", b"l", "a link or not a regular file"),
            ("a dangling link", "out/l", "../absent.txt", b"l", "a link or not a regular file"),
            ("a link to a directory on the way", "out/d", "../elsewhere", b"d/x.txt",
             "a link or no directory on its way"),
        ]
        for what, link, target, name, why in cases:
            with self.case(what):
                os.makedirs(self.path("out"))
                os.makedirs(self.path("elsewhere"))
                self.write("target.txt", b"keep")
                os.symlink(target, self.path(link))
                self.write("c.kwl", pack([record(b"must not be written")], name=name))
                before = self.files()
                result = self.unpack("-f", "-C", "out", "c.kwl")
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr, errors(
                    f"c.kwl: stored name '{name.decode()}' refused: {why}"))
                self.assert_files(before)
                self.assertEqual(os.readlink(self.path(link)), target)
                self.assertEqual(os.listdir(self.path("elsewhere")), [])


    @posix_only("only a POSIX build writes and moves the file in the directory it found, "
                "held open; a Windows build moves it by its path, and wine does not see "
                "Unix symbolic links as links")
    def test_a_directory_swapped_for_a_link_during_the_run(self):
        # Once the name is found, the file is made and moved in the
        # directory found: a link put in place of that directory meanwhile
        # is never followed.
        self.write("c.kwl", slow_container(b"sub/big.txt"))
        os.makedirs(self.path("out", "sub"))
        os.mkdir(self.path("elsewhere"))
        process = self.start_kwiltool("unpack", "-C", "out", "c.kwl",
                                      watch=self.path("out", "sub"), preexec_fn=one_processor)
        os.rename(self.path("out", "sub"), self.path("out", "moved"))
        os.symlink("../elsewhere", self.path("out", "sub"))
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual(os.listdir(self.path("elsewhere")), [])
        self.assertEqual(os.listdir(self.path("out", "moved")), ["big.txt"])
        mask = os.umask(0)
        os.umask(mask)
        mode = os.stat(self.path("out", "moved", "big.txt")).st_mode & 0o777
        self.assertEqual(mode, 0o666 & ~mask, "the mode any new file gets")


def slow_container(name):
    """One record of text, its entry repeated: 128 MiB to write from a
    container of 512 KiB, which takes a while on one processor."""
    rec = record(text_like(4096, seed=3))
    count = 32768
    first = HEADER_SIZE + 16 * (count + 1)
    return header(name, b"", count + 1) + ZERO_ENTRY + entries([first] * count) + rec


class Damage(UnpackCase):
    def test_bytes_of_kwil2file_and_a_line_per_record_not_ok(self):
        cases = [(what, container, verdicts) for what, container, verdicts, _ in VERDICTS]
        cases.append(("invalid distance", pack([record(ONE[:100]), framed(too_far_back())]),
                      ["ok", "damaged: invalid distance too far back"]))
        for what, container, verdicts in cases:
            with self.case(what):
                container = bytearray(container)
                container[:32] = b"out.bin".ljust(32, b"\0")
                container = bytes(container)
                expected = self.kwil2file_output(container, "out.bin")
                self.write("c.kwl", container)
                lines = [f"c.kwl: record {i}: {v}" for i, v in enumerate(verdicts, 1)
                         if v != "ok"]
                for quiet in (False, True):
                    os.makedirs(self.path("out"), exist_ok=True)
                    result = self.unpack("c.kwl", "-C", "out", "-f", *(["-q"] if quiet else []))
                    self.assertEqual(self.read("out", "out.bin"), expected)
                    self.assertEqual(result.stdout, b"")
                    if not lines:
                        self.assertEqual((result.status, result.stderr), (0, b""))
                    elif quiet:
                        self.assertEqual(result.stderr, errors(
                            f"c.kwl: {len(lines)} of {len(verdicts)} "
                            f"record{'s' if len(verdicts) > 1 else ''} not ok"))
                    else:
                        self.assertEqual(result.stderr, errors(*lines))
                    self.assertEqual(result.status, 1 if lines else 0)

    def test_lines_in_table_order_on_every_processor(self):
        # Enough entries for the records to be inflated side by side.
        good = [record(c) for c in chunks(text_like(3000 * 100), 100)]
        bad = framed(too_far_back())
        records = good[:700] + [bad] + good[700:1800] + [framed(b"\x78\x9c\x07" + bytes(8))] \
            + good[1800:]
        container = pack(records, name=b"big.txt")
        expected = self.kwil2file_output(container, "big.txt")
        self.write("c.kwl", container)
        result = self.unpack("c.kwl")
        self.assertEqual(self.read("big.txt"), expected)
        self.assertEqual(result.stderr, errors("c.kwl: record 701: damaged: invalid distance "
                                               "too far back",
                                               "c.kwl: record 1802: damaged: invalid block type"))
        self.assertEqual(result.status, 1)

    def test_at_most_ten_lines_of_records_not_ok(self):
        # A damaged or foreign file has thousands of records not ok: unpack
        # names ten, then counts the rest; check still names every one.
        good, bad = record(ONE[:50]), framed(too_far_back())
        verdict = "damaged: invalid distance too far back"
        for bad_count in (10, 11, 12, 3000):
            with self.case(f"{bad_count} not ok"):
                container = pack([good] + [bad] * bad_count + [good], name=b"out.bin")
                self.write("c.kwl", container)
                result = self.unpack("-f", "c.kwl")
                shown = [f"c.kwl: record {i}: {verdict}" for i in range(2, 12)][:bad_count]
                more = bad_count - 10
                if more > 0:
                    shown.append(f"c.kwl: ... and {more} more record{'s' if more > 1 else ''} "
                                 "not ok (kwiltool check lists them all)")
                self.assertEqual((result.status, result.stderr), (1, errors(*shown)))
                self.assertEqual(self.read("out.bin"), self.kwil2file_output(container, "out.bin"))
                checked = self.kwiltool("check", "c.kwl")
                self.assertEqual(checked.stdout.count(verdict.encode()), bad_count)

    def test_a_cut_header_or_table_is_no_clean_run(self):
        short_table = header(b"out.bin", b"", 5) + ZERO_ENTRY + entries([HEADER_SIZE + 32])
        cases = [
            ("header cut short", b"out.bin\0", ["c.kwl: header: outside limits: cut short at 8 "
                                               "of 92 bytes"], "c.kwl: 0 of 0 records not ok; "
                                                               "header cut short"),
            ("table cut short", short_table,
             ["c.kwl: table: outside limits: the file holds 2 of 5 entries",
              "c.kwl: record 1: outside limits: offset at or past the end of the file"],
             "c.kwl: 1 of 1 record not ok; table cut short"),
        ]
        for what, container, lines, quiet_line in cases:
            with self.case(what):
                expected = self.kwil2file_output(container, "out.bin")
                self.write("c.kwl", container)
                result = self.unpack("c.kwl")
                self.assertEqual((result.status, result.stderr), (1, errors(*lines)))
                self.assertEqual(self.read("out.bin"), expected)
                result = self.unpack("-qf", "c.kwl")
                self.assertEqual((result.status, result.stderr), (1, errors(quiet_line)))

    def test_one_damaged_container_among_good_ones(self):
        self.write("a.kwl", container_of(ONE, b"one.txt"))
        self.write("bad.kwl", pack([framed(too_far_back())], name=b"bad.bin"))
        self.write("b.kwl", container_of(TWO, b"two.bin"))
        result = self.unpack("a.kwl", "bad.kwl", "b.kwl")
        self.assertEqual(result.stderr, errors(
            "bad.kwl: record 1: damaged: invalid distance too far back",
            "1 of 3 containers failed"))
        self.assertEqual(result.status, 1)
        self.assertEqual((self.read("one.txt"), self.read("bad.bin"), self.read("two.bin")),
                         (ONE, b"", TWO))


@posix_only("under wine a Unix signal sent to the program does not reach it as the "
            "console event that Windows' own Ctrl-C would be")
class Interrupted(UnpackCase):
    def test_an_interrupted_unpack_leaves_nothing(self):
        # Guards: SIGUSR1, SIGALRM and the others left the temporary file.
        self.write("c.kwl", slow_container(b"big.txt"))
        os.mkdir(self.path("out"))
        for number in ending_signals():
            with self.subTest(signal=signal_name(number)):
                process = self.start_kwiltool("unpack", "-C", "out", "c.kwl",
                                              watch=self.path("out"),
                                              preexec_fn=lambda: (one_processor(), no_core()))
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=120)
                self.assertEqual((process.returncode, stdout, stderr), (-number, b"", b""))
                self.assertEqual(os.listdir(self.path("out")), [])


class FullDisk(UnpackCase):
    @posix_only("file-size limits are POSIX")
    def test_a_failed_write_leaves_no_partial_file(self):
        # A file-size limit stands in for a full disk, part of the way.
        self.write("c.kwl", random_container(300_000)[0])
        for limit in (0, 100_000):
            with self.subTest(limit=limit):
                if limit == 0:
                    self.skip_zero_file_size_limit()
                before = self.files()
                result = self.unpack("c.kwl",
                                     preexec_fn=resource_limit("RLIMIT_FSIZE", limit))
                self.assertEqual(result.stderr,
                                 errors("c.kwl: out.bin: cannot write: File too large"))
                self.assertEqual(result.status, 1)
                self.assertEqual(self.files_listed(), ["c.kwl"])
                self.assert_files(before)

    @posix_only("under wine a write to a full file system is reported as done: the "
                "failure is wine's to report, so this case would test wine")
    def test_a_small_file_system_fills_up(self):
        mount = self.mount_small_file_system("small")
        self.write("c.kwl", random_container(200_000)[0])
        result = self.unpack("c.kwl", "-C", "small")
        self.assertEqual(result.stderr, errors("c.kwl: small/out.bin: cannot write: "
                                               "No space left on device"))
        self.assertEqual(result.status, 1)
        self.assertEqual(sorted(os.listdir(mount)), ["keep.txt"])

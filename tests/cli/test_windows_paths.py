"""How the Windows build finds the file a path names, and says why it cannot:
standard output redirected into the output, a bare drive given as the
output directory, paths past the 260 characters of MAX_PATH, a directory
where a file is to go, a disk that fills up, a path with a backslash
shown, wildcards that no shell expanded, paths that begin with the \\\\?\\
prefix, separators as typed, names Windows refuses and a file another
program holds. The cases that hold on every system run on Linux too, where
they must give the same words."""
import contextlib
import os
import re
import shutil
import subprocess

from harness import (CONFIG, OPEN_FAILED, REDIRECTIONS, CliTest, Result, as_bytes, errors, lines,
                     newline, pack, parse, random_container, reading, record, windows_only,
                     windows_target, writing)

DATA = b"the stored file"

# A directory path of 305 characters, past Windows' MAX_PATH.
LONG_DIR = "/".join(["d" * 60] * 5)


def windows_path(path):
    """An absolute Unix path as a Windows program names it under wine: on its
    Z: drive, which is the Unix root."""
    return "Z:" + path.replace("/", "\\")


def without_sizes(text):
    """-v's lines without the sizes each ends in: what they say of paths."""
    return re.sub(rb": \d+ -> \d+ bytes, [-0-9.]+% saved", b"", text)


def summary(name, path):
    """check -q's line for the container path, whole, of DATA stored as name."""
    return (f"{path}: summary: 1 record: 1 ok, 0 overlong, 0 damaged, 0 outside limits; "
            f"kwil2file writes {len(DATA)} bytes to {name}")


@windows_only("the POSIX build's own case is in test_stored_names")
class StandardOutputIsTheOutput(CliTest):
    # Guards: wine hands a descriptor redirected by a POSIX shell over as a
    # handle that GetFileInformationByHandle cannot describe; "cannot tell"
    # was taken as "another file", and the conversion emptied the file that
    # held the run's own lines.
    def test_output_redirected_into_the_stored_name_is_refused(self):
        # What the file held stays before the lines only when appended to.
        earlier = b"an earlier line\n"
        for (what, flags), before in zip(REDIRECTIONS, [b"", earlier]):
            with self.case(what):
                self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
                self.write("out.bin", earlier)
                result = self.run_into("out.bin", flags, "kwil2file", "c.kwl")
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.read("out.bin"),
                                 before + lines(reading("c.kwl"), writing("out.bin"),
                                                OPEN_FAILED))

    def test_output_redirected_elsewhere_still_converts(self):
        # Refusing only what may be the output: another file is no reason.
        self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
        with open(self.path("lines.txt"), "wb") as out:
            result = self.kwil2file("c.kwl", stdout=out)
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(self.read("out.bin"), DATA)
        self.assertEqual(self.read("lines.txt"), lines(reading("c.kwl"), writing("out.bin")))


@windows_only("a drive letter is Windows' own")
class BareDrive(CliTest):
    # Guards: "-C Z:" joined as "Z:/NAME" wrote to the drive's root; a bare
    # drive stands for that drive's current directory, as Windows reads it.
    def setUp(self):
        super().setUp()
        # wine's z: drive is the Unix root, and the test directory the
        # program's current directory on it.
        self.name = "kw_bare_drive_" + os.path.basename(self.dir)[-8:]
        self.root_file = os.path.join("/", self.name)
        self.addCleanup(lambda: os.path.exists(self.root_file) and os.remove(self.root_file))
        self.write("c.kwl", pack([record(DATA)], name=self.name.encode()))
        probe = self.kwil2file("Z:" + self.path("c.kwl"), cwd=self.path())
        if probe.status != 0 or not os.path.exists(self.path(self.name)):
            self.skipTest("no z: drive for the Unix root here")
        os.remove(self.path(self.name))

    def test_a_bare_drive_is_its_current_directory(self):
        cases = [("stored name", ["-C", "Z:"]), ("-o NAME", ["-C", "Z:", "-o", self.name]),
                 ("a directory on the drive", ["-C", "Z:sub"])]
        for what, args in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("sub"), ignore_errors=True)
                os.mkdir(self.path("sub"))
                result = self.kwiltool("unpack", "c.kwl", *args)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                where = ("sub",) if args[-1] == "Z:sub" else ()
                self.assertEqual(self.read(*where, self.name), DATA)
                os.remove(self.path(*where, self.name))
                self.assertFalse(os.path.exists(self.root_file))

    def test_messages_show_the_drive_as_typed(self):
        # Guards: the path below a bare drive was shown as the absolute path
        # it was resolved to, "Z:\tmp\...\NAME: exists".
        self.write(self.name, b"before")
        self.assert_tool_error(self.kwiltool("unpack", "c.kwl", "-C", "Z:"), 1,
                               f"c.kwl: Z:{self.name}: exists (use -f to replace it)")
        result = self.kwiltool("unpack", "-v", "c.kwl", "-C", "Z:", "-o", "new.bin")
        self.assertEqual((result.status, result.stdout), (0, b""))
        self.assertEqual(without_sizes(result.stderr), lines("c.kwl -> Z:new.bin"))
        self.assertEqual(self.read("new.bin"), DATA)


class PathsPast260Characters(CliTest):
    # Guards: unpack's -C and -o, and pack's -o, went through the ANSI file
    # calls, which keep the 260-character limit where kwil2file and check,
    # through the wide ones, read such a path. wine (8) takes paths past 260
    # characters in its wide calls without the \\?\ prefix, so this is
    # strict there as on Windows with long paths enabled.
    def test_every_output_below_a_long_directory(self):
        container = os.path.join(LONG_DIR, "c.kwl")
        packed = pack([record(DATA)], name=b"out.bin")
        cases = [
            ("unpack -C", ["unpack", container, "-C", LONG_DIR], "out.bin", DATA),
            ("unpack -o", ["unpack", container, "-o", os.path.join(LONG_DIR, "x.bin")],
             "x.bin", DATA),
            ("unpack -C and -o", ["unpack", container, "-C", LONG_DIR, "-o", "y.bin"],
             "y.bin", DATA),
            ("pack -o", ["pack", os.path.join(LONG_DIR, "c.kwl"), "--name", "c.bin", "-o",
                         os.path.join(LONG_DIR, "p.kwl")], "p.kwl", None),
        ]
        for what, args, made, data in cases:
            with self.case(what):
                os.makedirs(self.path(LONG_DIR))
                self.write(container, packed)
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(sorted(os.listdir(self.path(LONG_DIR))), ["c.kwl", made])
                if data is not None:
                    self.assertEqual(self.read(LONG_DIR, made), data)

    def test_an_existing_file_below_a_long_directory_is_kept(self):
        # The place is looked up through the same calls as it is written.
        os.makedirs(self.path(LONG_DIR))
        self.write(os.path.join(LONG_DIR, "c.kwl"), pack([record(DATA)], name=b"out.bin"))
        self.write(os.path.join(LONG_DIR, "out.bin"), b"before")
        result = self.kwiltool("unpack", os.path.join(LONG_DIR, "c.kwl"), "-C", LONG_DIR)
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr,
                         errors(f"{LONG_DIR}/c.kwl: {LONG_DIR}/out.bin: exists "
                                "(use -f to replace it)"))
        self.assertEqual(self.read(LONG_DIR, "out.bin"), b"before")


class DirectoryWhereAFileGoes(CliTest):
    # Guards: a stored name that is an existing directory read "Operation
    # not permitted" on Windows and "Is a directory" on Linux.
    def test_a_directory_is_refused_in_the_same_words(self):
        for where in ([], ["-C", "out"]):
            with self.case(where=where):
                os.makedirs(self.path("out", "sub"))
                os.mkdir(self.path("sub"))
                self.write("c.kwl", pack([record(DATA)], name=b"sub"))
                result = self.kwiltool("unpack", "c.kwl", "-f", *where)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr,
                                 errors("c.kwl: stored name 'sub' refused: Is a directory"))
                self.assertEqual(os.listdir(self.path("sub")), [])
                self.assertEqual(os.listdir(self.path("out", "sub")), [])


@windows_only("the POSIX build's full disk is in test_unpack and test_faults")
class DiskFillsUp(CliTest):
    # Guards: a pack or unpack that fills the disk gave a second, false
    # line, "cannot remove '...kwiltool-...': No space left on device",
    # though the temporary file was gone: the stream that could not flush
    # was closed and the failed close taken for a failed removal.
    def test_a_full_disk_gives_one_line_and_leaves_nothing(self):
        mount = self.mount_small_file_system("small")
        container, _ = random_container(200_000)
        self.write("c.kwl", container)
        self.write("big.bin", os.urandom(200_000))
        cases = [("pack", ["pack", "big.bin", "-l", "0", "-o", "small/big.kwl"],
                  "small/big.kwl"),
                 ("unpack", ["unpack", "c.kwl", "-C", "small"], "c.kwl: small/out.bin")]
        for what, args, output in cases:
            with self.subTest(what):
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout), (1, b""))
                # A full Unix file system takes part of a write; wine's C
                # runtime reports that short write as EINVAL, where Windows
                # itself fails the write with ERROR_DISK_FULL.
                self.assertIn(result.stderr,
                              [errors(f"{output}: cannot write: {reason}")
                               for reason in ("No space left on device", "Invalid argument")])
                self.assertEqual(sorted(os.listdir(mount)), ["keep.txt"])


class BackslashInAShownPath(CliTest):
    # Guards: check's report showed its container's path as stored text, a
    # Windows path with every backslash doubled, where the messages showed
    # the same path with single ones.
    def test_the_report_shows_a_path_as_the_messages_do(self):
        # On Windows the backslash separates and is shown as it is;
        # elsewhere it is a byte of the file's name, shown doubled, so that
        # no name shows as another's escape.
        if windows_target():
            os.mkdir(self.path("sub"))
        on_disk = "sub/c.kwl" if windows_target() else "sub\\c.kwl"
        shown = "\\" if windows_target() else "\\\\"
        container = pack([record(DATA)], name=b"out.bin")
        self.write(on_disk, container)
        result = self.kwiltool("check", "sub\\c.kwl")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(
            lines(f"container:     sub{shown}c.kwl ({len(container)} bytes)")), result.stdout)
        self.assert_tool_error(self.kwiltool("check", "sub\\absent.kwl"), 1,
                               f"sub{shown}absent.kwl: cannot open: No such file or directory")


@windows_only("only Windows drops what a component ends in; elsewhere \"sub \" is a "
              "directory of its own")
class OutputDirectoryEndingInABlank(CliTest):
    # Guards: "sub " opened alone is "sub" to Windows, but "sub /x.kwl" is
    # below "sub ", which is not there: the directory passed its check and
    # every output named under it (-o) failed, while the others went into
    # "sub" under messages naming "sub /...".
    def test_the_directory_is_refused_once_before_anything_is_written(self):
        self.write("x.bin", DATA)
        container = pack([record(DATA)], name=b"x.bin")
        self.write("c.kwl", container)
        os.mkdir(self.path("sub"))
        runs = [["pack", "x.bin"], ["pack", "x.bin", "-o", "o.kwl"], ["unpack", "c.kwl"],
                ["unpack", "c.kwl", "-o", "o.bin"]]
        for directory in ("sub ", "sub.", "sub /", "out/../sub "):
            for args in runs:
                with self.subTest(directory=directory, args=args):
                    result = self.kwiltool(*args, "-C", directory)
                    self.assert_tool_error(result, 1, f"{directory}: cannot write below: a "
                                           "component ends in a blank or a dot, which Windows "
                                           "drops")
                    self.assertEqual(sorted(self.files()), ["c.kwl", "x.bin"])


    def test_an_output_windows_would_write_under_another_name_is_refused(self):
        # Guards: "-o w." wrote "w", and "-o sd./x.kwl" wrote below "sd",
        # while -v named the paths as typed.
        self.write("x.bin", DATA)
        self.write("c.kwl", pack([record(DATA)], name=b"x.bin"))
        os.mkdir(self.path("sd"))
        cases = [(["unpack", "c.kwl", "-o", "w."], "c.kwl: w."),
                 (["unpack", "c.kwl", "-o", "w "], "c.kwl: w "),
                 (["pack", "x.bin", "-o", "sd./x.kwl"], "sd./x.kwl"),
                 (["pack", "x.bin", "-o", "o.kwl."], "o.kwl.")]
        for args, shown in cases:
            with self.subTest(args=args):
                self.assert_tool_error(self.kwiltool(*args, "-v"), 1,
                                       f"{shown}: cannot write: a component ends in a blank "
                                       "or a dot, which Windows drops")
                self.assertEqual(sorted(self.files()), ["c.kwl", "x.bin"])

@windows_only("a POSIX shell expands wildcards before a program starts")
class Wildcards(CliTest):
    # Guards: cmd.exe and PowerShell hand a program "card\*.kwl" as typed,
    # and kwiltool, with the C runtime's expansion off, opened a file of that
    # name: "card\*.kwl: cannot open: not a regular file".
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("card"))
        for name, stored in [("notes.kwl", "notes.txt"), ("Copy.kwl", "copy.txt"),
                             ("letter.kwl", "letter.txt")]:
            self.write(os.path.join("card", name), pack([record(DATA)], name=stored.encode()))
        self.write(os.path.join("card", "readme.txt"), DATA)
        os.mkdir(self.path("files"))

    def run_typed(self, line):
        """Runs kwiltool with line typed after its name at cmd.exe's prompt, so
        that its quotes reach kwiltool as typed: from the harness's argument
        list, wine would quote each argument anew. The line is a batch file
        of its own, outside the test directory, run by wine's cmd."""
        batch = os.path.join(self.scratch_dir("kwil_cmd_"), "typed.cmd")
        with open(batch, "wb") as f:
            f.write(f"@{windows_path(CONFIG['kwiltool'])} {line}\r\n".encode())
        command = CONFIG["exec_prefix"] + ["cmd", "/c", windows_path(batch)]
        for _ in range(3):
            completed = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=60)
            if not self.never_ran_under_wine("kwiltool", completed, subprocess.PIPE,
                                             subprocess.DEVNULL):
                break
        return Result(completed.stdout, completed.stderr, completed.returncode)

    def test_a_pattern_is_expanded_in_order_of_name(self):
        # The README's example as typed at cmd.exe's prompt: "*" and "?" in
        # the last component, in any letter case, each match an operand.
        result = self.run_typed("check -q card\\*.KWL")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(result.stdout, lines(summary("copy.txt", "card\\Copy.kwl"),
                                              summary("letter.txt", "card\\letter.kwl"),
                                              summary("notes.txt", "card\\notes.kwl"),
                                              "total: 3 containers: 3 ok, 0 not ok"))
        result = self.run_typed("check -q card\\?????.kwl")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(result.stdout, lines(summary("notes.txt", "card\\notes.kwl")))
        result = self.run_typed("unpack -C files card\\*.kwl")
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.path("files"))),
                         ["copy.txt", "letter.txt", "notes.txt"])

    def test_a_match_is_a_file_whatever_its_name(self):
        # A match that reads like an option or like standard input is still
        # the file it names; option values are never patterns.
        for name in ("-", "-v.txt"):
            self.write(name, DATA)
        result = self.kwiltool("pack", "-C", "files", "--note", "*.txt", "--", "-*")
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.path("files"))), ["-.kwl", "-v.txt.kwl"])
        for container, stored in [("-.kwl", b"-"), ("-v.txt.kwl", b"-v.txt")]:
            fields = parse(self.read("files", container))
            self.assertEqual((fields["file_name"], fields["note"]), (stored, b"*.txt"))

    def test_a_quoted_pattern_is_taken_as_it_stands(self):
        # Quoted in whole or in part, as the C runtime's expansion has it;
        # two backslashes before a quote are one.
        for typed in ('"card\\*.kwl"', 'card\\\\"*.kwl"', '"card"\\*.kwl'):
            with self.subTest(typed):
                self.assert_tool_error(self.run_typed(f"check -q {typed}"), 1,
                                       "card\\*.kwl: cannot open: No such file or directory")

    def test_a_pattern_that_matches_nothing_fails_that_operand(self):
        unmatched = "card\\*.zip: no file matches"
        cases = [
            (["check", "-q", "card\\*.zip", "card\\notes.kwl"], 1,
             lines(summary("notes.txt", "card\\notes.kwl"),
                   "total: 2 containers: 1 ok, 1 not ok"),
             errors(unmatched), []),
            (["unpack", "-C", "files", "card\\*.zip", "card\\notes.kwl"], 1, b"",
             errors(unmatched, "1 of 2 containers failed"), ["notes.txt"]),
            (["pack", "-C", "files", "card\\*.zip", "card\\readme.txt"], 1, b"",
             errors(unmatched, "1 of 2 sources failed"), ["readme.txt.kwl"]),
            # A wildcard counts in the last component alone.
            (["check", "-q", "*\\notes.kwl"], 1, b"", errors("*\\notes.kwl: no file matches"),
             []),
        ]
        for args, status, stdout, stderr, made in cases:
            with self.subTest(args[0]):
                shutil.rmtree(self.path("files"))
                os.mkdir(self.path("files"))
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, stdout, stderr))
                self.assertEqual(sorted(os.listdir(self.path("files"))), made)
        result = self.kwiltool("list", "card\\*.zip", "card\\notes.kwl")
        self.assertEqual((result.status, result.stderr), (1, errors(unmatched)))
        self.assertIn(b"(1 of 2 containers)", result.stdout)

    def test_expanded_operands_count_as_typed_ones(self):
        # Three matches where -o takes one source.
        result = self.kwiltool("pack", "card\\*.kwl", "-o", "one.kwl")
        self.assertEqual((result.status, result.stdout), (2, b""))
        self.assertEqual(result.stderr,
                         errors("-o takes one SOURCE only (see 'kwiltool --help')"))
        self.assertFalse(os.path.exists(self.path("one.kwl")))

    def test_a_verbatim_path_is_no_pattern(self):
        # Its "?" is part of the \\?\ prefix, and it is taken as it stands
        # beside a pattern that is expanded.
        verbatim = "\\\\?\\" + windows_path(self.path("card"))
        result = self.kwiltool("check", "-q", verbatim + "\\notes.kwl", "card\\L*.kwl")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(result.stdout, lines(summary("notes.txt", verbatim + "\\notes.kwl"),
                                              summary("letter.txt", "card\\letter.kwl"),
                                              "total: 2 containers: 2 ok, 0 not ok"))
        self.assert_tool_error(self.kwiltool("check", verbatim + "\\*.kwl"), 1,
                               verbatim + "\\*.kwl: cannot open: No such file or directory")


@windows_only("\\\\?\\ is Windows' own")
class VerbatimDirectory(CliTest):
    # Guards: a name joined below -C '\\?\C:\out' with a slash, which after
    # \\?\ is a character of a name and no separator ("...\out/a.txt.kwl:
    # cannot write: Invalid argument" on Windows), unpack's and pack -r's
    # the same in every directory below it.
    def test_outputs_below_a_verbatim_directory(self):
        os.makedirs(self.path("tree", "sub"))
        self.write(os.path.join("tree", "sub", "b.txt"), DATA)
        self.write("a.txt", DATA)
        self.write("c.kwl", pack([record(DATA)], name=b"sub/y.bin"))
        out = "\\\\?\\" + windows_path(self.path("out"))
        tree = "\\\\?\\" + windows_path(self.path("tree"))
        cases = [
            (["pack", "-v", "-C", out, "a.txt"], [f"a.txt -> {out}\\a.txt.kwl"],
             ["out/a.txt.kwl"]),
            (["unpack", "-v", "-C", out, "c.kwl"],
             [f"c.kwl: made directory {out}\\sub", f"c.kwl -> {out}\\sub\\y.bin"],
             ["out/sub/y.bin"]),
            (["pack", "-r", "-v", "-C", out, "tree"],
             [f"tree/sub/b.txt: made directory {out}\\tree",
              f"tree/sub/b.txt: made directory {out}\\tree\\sub",
              f"tree/sub/b.txt -> {out}\\tree\\sub\\b.txt.kwl"],
             ["out/tree/sub/b.txt.kwl"]),
            (["pack", "-r", "-v", tree], [f"{tree}\\sub\\b.txt -> {tree}\\sub\\b.txt.kwl"],
             ["tree/sub/b.txt.kwl"]),
        ]
        for args, told, made in cases:
            with self.subTest(" ".join(args[:2])):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.mkdir(self.path("out"))
                for left in made:
                    self.assertFalse(os.path.exists(self.path(left)))
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout), (0, b""), result.stderr)
                self.assertEqual(without_sizes(result.stderr), lines(*told))
                for path in made:
                    self.assertTrue(os.path.isfile(self.path(path)), path)


@windows_only("a backslash separates only on Windows")
class SeparatorsAsTyped(CliTest):
    # Guards: a walk joined every name with a slash, whatever was typed:
    # "tree\\sub/old.KWL".
    def test_a_walk_shows_the_separators_typed(self):
        os.makedirs(self.path("tree", "sub"))
        self.write(os.path.join("tree", "sub", "b.txt"), DATA)
        self.write(os.path.join("tree", "sub", "old.KWL"), DATA)
        cases = [
            (["pack", "-r", "-v", "tree\\"],
             ["tree\\sub\\b.txt -> tree\\sub\\b.txt.kwl",
              "tree\\sub\\old.KWL: a container already: not packed"]),
            # A directory typed without a separator takes the one of the
            # names below it.
            (["pack", "-r", "-v", "-C", "out", "tree\\"],
             ["tree\\sub\\b.txt: made directory out\\tree",
              "tree\\sub\\b.txt: made directory out\\tree\\sub",
              "tree\\sub\\b.txt -> out\\tree\\sub\\b.txt.kwl",
              "tree\\sub\\old.KWL: a container already: not packed"]),
            (["pack", "-r", "-v", "-C", "out", "tree/"],
             ["tree/sub/b.txt: made directory out/tree",
              "tree/sub/b.txt: made directory out/tree/sub",
              "tree/sub/b.txt -> out/tree/sub/b.txt.kwl",
              "tree/sub/old.KWL: a container already: not packed"]),
        ]
        for args, told in cases:
            with self.subTest(args[-1], below=args[3:-1]):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.mkdir(self.path("out"))
                with contextlib.suppress(FileNotFoundError):
                    os.remove(self.path("tree", "sub", "b.txt.kwl"))
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout), (0, b""), result.stderr)
                self.assertEqual(without_sizes(result.stderr), lines(*told))


@windows_only("POSIX takes every one of these names")
class RefusedNamesSayWhy(CliTest):
    # Guards: a device name or a name ending in a dot was refused as one
    # that "must name a file below the current directory".
    def test_each_refusal_gives_its_reason(self):
        self.write("a.txt", DATA)
        device = "it names a device, not a file"
        dot = "Windows drops the dots and blanks that end a name"
        character = 'Windows allows no < > : " | ? * or control character in a name'
        cases = [("nul.txt", device), ("sub/aux", device), ("COM1", device), ("x.", dot),
                 ("sub /x", dot), ("ab:c", character), ("a|b", character),
                 ("../x", "it must name a file below {}")]
        for name, reason in cases:
            with self.case(name):
                self.write("a.txt", DATA)
                self.assert_tool_error(
                    self.kwiltool("pack", "a.txt", "--name", name), 2,
                    f"name '{name}' would be refused by kwil2file: "
                    + reason.format("the current directory") + " (see 'kwiltool --help')")
                self.write("c.kwl", pack([record(DATA)], name=name.encode()))
                self.assert_tool_error(
                    self.kwiltool("unpack", "c.kwl"), 1,
                    f"c.kwl: stored name '{name}' refused: "
                    + reason.format("the output directory"))
                self.assertEqual(self.files_listed(), ["a.txt", "c.kwl"])
        self.assert_tool_error(self.kwiltool("pack", "CON"), 1,
                               f"CON: stored name 'CON' would be refused by kwil2file: {device}")


@windows_only("another program's hold on a file is Windows' share modes")
class FileHeldByAnotherProgram(CliTest):
    # Guards: replacing a file that another program held open said
    # "Permission denied": Windows denies access to it, for the holder's
    # sake, not this user's.
    @contextlib.contextmanager
    def held(self, name):
        """name below the test directory, held open with no sharing by a
        Windows program of the tests' own until the block ends."""
        if CONFIG["hold_file"] is None:
            self.skipTest("needs the hold_file tool of the Windows build (--hold-file)")
        holder = subprocess.Popen(CONFIG["exec_prefix"] + [CONFIG["hold_file"], name],
                                  cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()

    def test_a_held_file_is_busy(self):
        self.write("src.txt", DATA)
        self.write("held.kwl", pack([record(DATA)], name=b"src.txt"))
        self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
        self.write("out.bin", b"before")
        busy = "Device or resource busy"
        cases = [(["pack", "-f", "src.txt", "-o", "held.kwl"], f"held.kwl: cannot write: {busy}"),
                 (["unpack", "-f", "c.kwl"], f"c.kwl: out.bin: cannot write: {busy}"),
                 (["check", "held.kwl"], f"held.kwl: cannot open: {busy}"),
                 (["pack", "out.bin", "-o", "o.kwl"], f"out.bin: cannot read: {busy}")]
        container = self.read("held.kwl")
        with self.held("held.kwl"), self.held("out.bin"):
            for args, message in cases:
                with self.subTest(args[0], args=args[1:]):
                    self.assert_tool_error(self.kwiltool(*args), 1, message)
                    self.assertEqual(self.files_listed(),
                                     ["c.kwl", "held.kwl", "out.bin", "src.txt"])
        self.assertEqual((self.read("held.kwl"), self.read("out.bin")), (container, b"before"))

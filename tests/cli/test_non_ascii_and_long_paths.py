"""Paths and stored names beyond ASCII, paths longer than the 260 characters
of Windows' MAX_PATH, and what the messages say when Windows refuses a path."""
import os
import re

from harness import (CONFIG, CliTest, READ_FAILED, lines, pack, parse, reading, record,
                     windows_only, windows_target, writing)

DATA = b"the source file"

# A directory path of 305 characters, past Windows' MAX_PATH.
LONG_DIR = "/".join(["d" * 60] * 5)

# What the C runtime under wine says for these errno values.
NAME_TOO_LONG = "File name too long"
INVALID_ARGUMENT = "Invalid argument"


class BeyondAscii(CliTest):
    def setUp(self):
        super().setUp()
        if windows_target():
            self.require_utf8_code_page()

    def require_utf8_code_page(self):
        """The manifest is there; skips when the system running the program
        does not honour it, which shows as an argument that does not arrive
        as UTF-8."""
        for program in ("kwil2file", "kwiltool"):
            with open(CONFIG[program], "rb") as f:
                image = f.read()
            for setting in (rb"<activeCodePage[^>]*>UTF-8</activeCodePage>",
                            rb"<longPathAware[^>]*>true</longPathAware>"):
                self.assertTrue(re.search(setting, image),
                                f"{program} has no manifest setting {setting.decode()}")
        probe = "\u00e9/absent.kwl"
        result = self.kwil2file(probe)
        if result.stdout != lines(reading(probe.encode()), READ_FAILED):
            self.skipTest("the manifest's UTF-8 code page did not take effect here "
                          f"(the argument arrived as {result.stdout[14:-2]!r})")

    def test_container_paths_beyond_ascii(self):
        for directory, container in [("\u65e5\u672c", "c.kwl"), (".", "caf\u00e9.kwl"),
                                     ("\u00e9t\u00e9", "\u30bd.kwl")]:
            with self.case(directory=directory, container=container):
                path = os.path.join(directory, container)
                os.makedirs(self.path(directory), exist_ok=True)
                packed = pack([record(DATA)], name=b"out.bin")
                self.write(path, packed)
                self.assert_result(self.kwil2file(path),
                                   lines(reading(path.encode()), writing(b"out.bin")))
                self.assert_files({os.path.normpath(path): packed, "out.bin": DATA})

    def test_stored_names_beyond_ascii(self):
        # Under a double-byte code page, the last byte of SO and of the
        # second name's first character would read as a backslash.
        names = ["\u00e9-\u65e5.txt", "\u30bd.txt", "\u8868\u793a.txt",
                 "sub/\U0001f4c4", "caf\u00e9 \u2615.txt"]
        for name in names:
            with self.case(name=name):
                os.mkdir(self.path("sub"))
                self.convert(pack([record(DATA)], name=name.encode()),
                             {os.path.normpath(name): DATA}, name=name.encode())

    def test_pack_stores_names_and_notes_as_utf8(self):
        source = os.path.join("\u65e5\u672c", "\u00e9.bin")
        cases = [
            ("base name of the source", [], "\u00e9.bin", "caf\u00e9 \u2615"),
            ("name given", ["--name", "\u8868\u793a.txt"], "\u8868\u793a.txt", "\u2615"),
        ]
        for what, extra, name, note in cases:
            with self.case(what):
                os.mkdir(self.path("\u65e5\u672c"))
                self.write(source, DATA)
                result = self.kwiltool("pack", source, "--note", note, "-o", "p.kwl", *extra)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                fields = parse(self.read("p.kwl"))
                self.assertEqual((fields["file_name"], fields["note"]),
                                 (name.encode(), note.encode()))
                os.mkdir(self.path("back"))
                result = self.kwil2file(os.path.join("..", "p.kwl"), cwd=self.path("back"))
                self.assertEqual(result.stdout, lines(reading(os.path.join("..", "p.kwl")),
                                                      writing(name, note)))
                self.assertEqual(self.read("back", name), DATA)


class LongPaths(CliTest):
    def test_paths_past_260_characters(self):
        os.makedirs(self.path(LONG_DIR))
        container = os.path.join(LONG_DIR, "c.kwl")
        packed = pack([record(DATA)], name=b"out.bin")
        self.write(container, packed)
        with self.subTest("converter reads the container"):
            self.assert_result(self.kwil2file(container),
                               lines(reading(container), writing(b"out.bin")))
            self.assertEqual(self.read("out.bin"), DATA)
        source = os.path.join(LONG_DIR, "x.bin")
        self.write(source, DATA)
        with self.subTest("pack reads the source"):
            result = self.kwiltool("pack", source)
            self.assertEqual((result.status, result.stderr), (0, b""))
            self.assertEqual(parse(self.read("x.bin.kwl"))["file_name"], b"x.bin")
        with self.subTest("pack writes the container"):
            output = os.path.join(LONG_DIR, "p.kwl")
            result = self.kwiltool("pack", source, "-o", output)
            if windows_target() and result.status != 0:
                # Where the system keeps the MAX_PATH limit, the message says so.
                self.assert_tool_error(result, 1, f"{output}: cannot write: {NAME_TOO_LONG}")
                self.assertEqual(sorted(os.listdir(self.path(LONG_DIR))), ["c.kwl", "x.bin"])
            else:
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(parse(self.read(output))["file_name"], b"x.bin")


    def test_a_message_about_a_long_path_is_whole(self):
        # A line of more than 4 KiB still says what failed and why, rather
        # than stopping in the middle of the path; escaping makes a path of
        # control bytes four times as long.
        self.write("x.bin", DATA)
        for output in ("a" * 5000, "\x1b" * 1100 + "a" * 3000):
            with self.subTest(length=len(output)):
                result = self.kwiltool("pack", "x.bin", "-o", output)
                shown = output.replace("\x1b", "\\x1b")
                self.assert_tool_error(result, 1, f"{shown}: cannot write: {NAME_TOO_LONG}")
                self.assert_files({"x.bin": DATA})


@windows_only("the errors are Windows' own")
class WindowsErrorMessages(CliTest):
    def test_pack_says_why_windows_refused_the_output(self):
        cases = [
            ("invalid character in the name", ["-o", "a<b.kwl"],
             f"a<b.kwl: cannot write: {INVALID_ARGUMENT}"),
            ("invalid character in the directory", ["-o", "d|x/o.kwl"],
             f"d|x/o.kwl: cannot write: {INVALID_ARGUMENT}"),
            # Refused before any move is tried, on every system alike.
            ("output is a directory", ["-o", "dir.kwl", "-f"],
             "dir.kwl: not a regular file"),
        ]
        for what, args, message in cases:
            with self.case(what):
                os.mkdir(self.path("dir.kwl"))
                self.write("x.bin", DATA)
                before = self.files()
                self.assert_tool_error(self.kwiltool("pack", "x.bin", *args), 1, message)
                self.assert_files(before)
                self.assertEqual(os.listdir(self.path("dir.kwl")), [])

"""Names, notes and paths as a person sees them: what a terminal would obey
(controls, a lone byte a Latin-1 terminal reads as a C1 control, controls
of the text's direction) made harmless where a person reads the lines, and
left exact where a script does; kwiltool's messages show no two paths
alike."""
import os

from harness import (CONFIG, CliTest, lines, pack, posix_only, reading, record,
                     windows_target, writing)

DATA = b"the source file"

# (what, stored name, note, name as shown on a terminal, note as shown there)
CASES = [
    ("escape that hides what follows", b"out.bin", b"\x1b[8m", b"out.bin", b"?[8m"),
    ("newline that fakes a line of the program's own",
     b"out.bin", b"x\nUnable to open file for writing", b"out.bin",
     b"x?Unable to open file for writing"),
    ("control bytes and DEL in the name", b"a\tb\x7fc\rd", b"", b"a?b?c?d", b""),
    ("bell and backspace in both", b"x\x07\x08.bin", b"\x01\x1f", b"x??.bin", b"??"),
    ("printable and high bytes pass", b"caf\xc3\xa9~", b"\xe2\x98\x95 { }",
     b"caf\xc3\xa9~", b"\xe2\x98\x95 { }"),
    # The C1 controls in UTF-8: CSI starts an escape sequence as ESC [ does
    # on terminals that obey them, NEL ends a line. One '?' a character.
    ("C1 controls in UTF-8", b"a\xc2\x9b2Jb", b"\xc2\x85next line\xc2\x80",
     b"a?2Jb", b"?next line?"),
    ("a character past the C1 controls passes", b"\xc2\xa0x\xc2\xbf", b"\xc3\x9b",
     b"\xc2\xa0x\xc2\xbf", b"\xc3\x9b"),
    # A lone 0x9b is CSI to a terminal that reads Latin-1; a lone byte from
    # 0xa0 on is one of its letters and passes.
    ("lone C1 bytes", b"a\x9b2Jb", b"caf\xe9 \x9b31m\x85", b"a?2Jb", b"caf\xe9 ?31m?"),
    # An override shows "evil<RLO>txt.exe" as "evilexe.txt"; an isolate or
    # an embedding turns what follows it around likewise.
    ("right-to-left override", "evil\u202etxt.exe".encode(), "\u202a\u202b\u202c\u202d".encode(),
     b"evil?txt.exe", b"????"),
    ("isolates", "a\u2066b\u2067c\u2068d\u2069".encode(), b"", b"a?b?c?d?", b""),
    # The marks turn the dots and digits around them.
    ("directional marks", "1\u200f.2\u200e".encode(), "x\u061cy".encode(), b"1?.2?", b"x?y"),
    ("joiners and separators next to them pass", "a\u200db\u2010c".encode(), "\u202f".encode(),
     "a\u200db\u2010c".encode(), "\u202f".encode()),
]

# (what, container's path, as shown on a terminal)
PATHS = [
    ("escape sequence", b"e\x1b[31m.kwl", b"e?[31m.kwl"),
    ("lone CSI", b"e\x9b" b"31m.kwl", b"e?31m.kwl"),
    ("right-to-left override", "lmx.\u202ekwl".encode(), b"lmx.?kwl"),
    ("UTF-8 and Latin-1 letters pass", b"caf\xc3\xa9 \xe9.kwl", b"caf\xc3\xa9 \xe9.kwl"),
]


def as_name(name):
    return name.decode("utf-8", "surrogateescape")


@posix_only("a pseudo-terminal is POSIX; wine draws its console with escape "
            "sequences of its own")
class OnATerminal(CliTest):
    def on_terminal(self, path):
        # Raw, so that the terminal adds no carriage returns.
        status, seen, stderr = self.run_on_terminal("kwil2file", [path], terminal="stdout",
                                                    raw=True)
        self.assertEqual((status, stderr), (0, b""))
        return seen

    def test_control_bytes_show_as_question_marks(self):
        for what, name, note, shown_name, shown_note in CASES:
            with self.case(what):
                container = pack([record(DATA)], name=name, note=note)
                self.write("c.kwl", container)
                self.assertEqual(self.on_terminal("c.kwl"),
                                 lines(reading("c.kwl"), writing(shown_name, shown_note)))
                # The file still bears the stored bytes.
                self.assert_files({"c.kwl": container, as_name(name): DATA})

    def test_the_containers_path_shows_as_a_stored_name_does(self):
        # The path is the user's, but a name made by anyone (a card's file,
        # a download) reaches it through a wildcard.
        container = pack([record(DATA)], name=b"out.bin")
        for what, path, shown in PATHS:
            with self.case(what):
                self.write(as_name(path), container)
                self.assertEqual(self.on_terminal(as_name(path)),
                                 lines(reading(shown), writing("out.bin")))
                os.remove(self.path("out.bin"))
                result = self.kwil2file(as_name(path))
                self.assert_result(result, lines(reading(path), writing("out.bin")))


class InAPipe(CliTest):
    def test_lines_keep_the_stored_bytes(self):
        for what, name, note, _, _ in CASES:
            if CONFIG["windows"] and (b"\n" in note or any(b < 0x20 for b in name) or
                                      as_name(name).encode("utf-8", "replace") != name):
                # Windows allows no control byte in a file name, and puts
                # U+FFFD for each byte of a name that is not UTF-8; its text
                # streams end every newline, a note's included, in CR LF.
                continue
            with self.case(what):
                self.convert(pack([record(DATA)], name=name, note=note),
                             {as_name(name): DATA},
                             printed=lines(reading("c.kwl"), writing(name, note)))


class KwiltoolMessages(CliTest):
    def test_no_two_paths_show_alike(self):
        # "a\x1b" written out, a backslash and three letters, is a name of
        # its own on POSIX, shown with its backslash doubled; ESC is shown
        # as "\x1b". On Windows the backslash separates and stays, and no
        # name may hold ESC.
        windows = windows_target()
        cases = [("a backslash and three letters", "a\\x1b.kwl",
                  "a\\x1b.kwl" if windows else "a\\\\x1b.kwl")]
        if not windows:
            cases.append(("an escape", "a\x1b.kwl", "a\\x1b.kwl"))
        cases += [
            ("a lone CSI", os.fsdecode(b"a\x9b.kwl"), "a\\x9b.kwl"),
            ("a right-to-left override", "a\u202elmx.kwl", "a\\xe2\\x80\\xaelmx.kwl"),
            ("a right-to-left mark", "\u200f1.kwl", "\\xe2\\x80\\x8f1.kwl"),
        ]
        for what, path, shown in cases:
            if windows and "\\x9b" in shown:
                continue  # Windows' UTF-8 command line holds no lone byte
            with self.subTest(what):
                self.assert_tool_error(self.kwiltool("check", path), 1,
                                       f"{shown}: cannot open: No such file or directory")

    def test_a_stored_name_that_turns_around_is_shown_escaped(self):
        # unpack's lines name the file it writes, under the stored bytes.
        name = "evil\u202etxt.exe"
        shown = "evil\\xe2\\x80\\xaetxt.exe"
        container = pack([record(DATA)], name=name.encode())
        self.write("c.kwl", container)
        result = self.kwiltool("unpack", "-v", "c.kwl")
        self.assertEqual((result.status, result.stdout), (0, b""))
        self.assertEqual(result.stderr, lines(f"c.kwl -> {shown}: {len(container)} -> "
                                              f"{len(DATA)} bytes, "
                                              f"{(1 - len(container) / len(DATA)) * 100:.1f}% "
                                              "saved"))
        self.assert_files({"c.kwl": container, name: DATA})

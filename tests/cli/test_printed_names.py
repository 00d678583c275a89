"""The stored name and note on a terminal and in a pipe: control bytes are
made harmless where a person reads them, and left exact where a script does."""
from harness import CONFIG, CliTest, lines, pack, posix_only, reading, record, writing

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
]


@posix_only("a pseudo-terminal is POSIX; wine draws its console with escape "
            "sequences of its own")
class OnATerminal(CliTest):
    def test_control_bytes_show_as_question_marks(self):
        for what, name, note, shown_name, shown_note in CASES:
            with self.case(what):
                container = pack([record(DATA)], name=name, note=note)
                self.write("c.kwl", container)
                # Raw, so that the terminal adds no carriage returns.
                status, seen, stderr = self.run_on_terminal("kwil2file", ["c.kwl"],
                                                            terminal="stdout", raw=True)
                self.assertEqual((status, stderr), (0, b""))
                self.assertEqual(seen, lines(reading("c.kwl"), writing(shown_name, shown_note)))
                # The file still bears the stored bytes.
                self.assert_files({"c.kwl": container, name.decode("utf-8", "surrogateescape"):
                                   DATA})


class InAPipe(CliTest):
    def test_lines_keep_the_stored_bytes(self):
        for what, name, note, _, _ in CASES:
            if CONFIG["windows"] and (b"\n" in note or any(b < 0x20 for b in name)):
                # Windows allows no control byte in a file name, and its text
                # streams end every newline, a note's included, in CR LF.
                continue
            with self.case(what):
                self.convert(pack([record(DATA)], name=name, note=note),
                             {name.decode("utf-8", "surrogateescape"): DATA},
                             printed=lines(reading("c.kwl"), writing(name, note)))

"""Text for a person on a Windows console: the UTF-8 of stored names, notes
and paths shows as the characters it spells, whatever the console's code
page, from both programs, on standard output and standard error; what is
not UTF-8 shows as U+FFFD (or as '?' where a terminal would obey it),
never as characters of some code page.
Redirected to a file or a pipe, the same lines keep their exact bytes."""
import re
import subprocess
import tempfile

from harness import (CliTest, MiB, errors, lines, pack, pseudo_random, reading, record,
                     stored_container, windows_only, writing)

DATA = b"the source file"
REPLACEMENT = "\ufffd".encode()

# (what, stored name, note, note as a console shows it)
KWIL2FILE_CASES = [
    ("Latin letters", "h\u00e9llo.txt".encode(), "caf\u00e9 cr\u00e8me".encode(),
     "caf\u00e9 cr\u00e8me".encode()),
    # wine's console keeps one UTF-16 unit a cell, and so draws a character
    # past U+FFFF as two U+FFFD: the units written are the unit tests'.
    ("CJK and other scripts", "\u65e5\u672c.txt".encode(), "\u0436 \u2713".encode(),
     "\u0436 \u2713".encode()),
    # Latin-1's e acute, which begins a character that the blank cuts
    # short: U+FFFD. A lone byte from 0x80 to 0x9f, which a terminal reading
    # Latin-1 would obey as a C1 control, is '?' before it gets there, also
    # where it ends a character cut short by the note's end, whose first
    # byte is U+FFFD.
    ("bytes that are not UTF-8", b"notes.txt", b"caf\xe9 \x9b \xe6\x97",
     b"caf" + REPLACEMENT + b" ? " + REPLACEMENT + b"?"),
    # The C1 controls are '?' before they reach the console.
    ("a C1 control among characters", "\u00e9t\u00e9.txt".encode(), "a\u0085b\u00e9".encode(),
     "a?b\u00e9".encode()),
]

# A path that names no file, as the user typed it.
MISSING = "\u00e9t\u00e9/\u65e5\u672c.kwl"


def as_drawn(seen):
    """What wine's console drew on the pseudo-terminal, as text: wine shows
    and hides the cursor around what it draws, draws blanks by moving the
    cursor after erasing the line's rest, and ends each line of its screen
    in CR CR LF."""
    seen = re.sub(rb"\x1b\[\?25[lh]", b"", seen)
    seen = re.sub(rb"\x1b\[K", b"", seen)
    seen = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), seen)
    return seen.replace(b"\r\r\n", b"\n")


@windows_only("a console is Windows'; a POSIX terminal reads the bytes themselves")
class OnAConsole(CliTest):
    """Under wine a pseudo-terminal is a console, drawn on it by wine, so that
    what reaches the pseudo-terminal is what the console shows. Each line
    stays within the console's 80 columns, past which wine wraps it."""

    def test_kwil2file_shows_names_and_notes_as_characters(self):
        for what, name, note, shown_note in KWIL2FILE_CASES:
            with self.case(what):
                self.write("c.kwl", pack([record(DATA)], name=name, note=note))
                status, seen, stderr = self.run_on_terminal("kwil2file", ["c.kwl"],
                                                            terminal="stdout")
                self.assertEqual((status, stderr), (0, b""))
                self.assertEqual(as_drawn(seen), reading("c.kwl") + b"\n" +
                                 writing(name, shown_note) + b"\n")

    def test_kwiltool_shows_names_as_characters(self):
        name = "\u65e5\u672c.txt".encode()
        self.write("c.kwl", pack([record(DATA)], name=name))
        status, seen, _ = self.run_on_terminal("kwiltool", ["list", "c.kwl"], terminal="stdout")
        self.assertEqual(status, 0)
        self.assertEqual(as_drawn(seen).splitlines()[1].split(b"  ")[-1], name)

    def test_kwiltool_failure_names_its_path_as_characters(self):
        status, seen, _ = self.run_on_terminal("kwiltool", ["check", MISSING])
        self.assertEqual(status, 1)
        self.assertEqual(as_drawn(seen), b"kwiltool: " + MISSING.encode() +
                         b": cannot open: No such file or directory\n")

    def test_progress_line_names_its_container_as_characters(self):
        container = "\u65e5\u672c.kwl"
        self.write(container, stored_container(pseudo_random(5 * MiB)))
        status, seen, _ = self.run_on_terminal("kwiltool", ["check", container],
                                               stdout=subprocess.DEVNULL)
        self.assertEqual(status, 0)
        self.assertRegex(as_drawn(seen), b"^" + re.escape(container.encode()) +
                         rb"  0\.0 MiB of 5\.0 MiB    0%\r")


class Redirected(CliTest):
    """In a file or a pipe, on every system, the stored bytes exactly, also
    those that are not UTF-8."""

    def test_kwil2file_lines_keep_their_bytes(self):
        for what, name, note, _ in KWIL2FILE_CASES:
            with self.case(what):
                self.write("c.kwl", pack([record(DATA)], name=name, note=note))
                printed = lines(reading("c.kwl"), writing(name, note))
                self.assertEqual(self.kwil2file("c.kwl").stdout, printed)
                with tempfile.TemporaryFile() as out:
                    self.kwil2file("c.kwl", stdout=out)
                    out.seek(0)
                    self.assertEqual(out.read(), printed)

    def test_kwiltool_lines_keep_their_bytes(self):
        name = "\u65e5\u672c.txt".encode()
        self.write("c.kwl", pack([record(DATA)], name=name))
        listed = self.kwiltool("list", "c.kwl").stdout
        self.assertTrue(listed.endswith(b"  " + name + lines("")), listed)
        self.assertEqual(self.kwiltool("check", MISSING).stderr,
                         errors(MISSING + ": cannot open: No such file or directory"))

"""kwiltool list: a line for each container, as check finds it, and a total."""
import os

from harness import (CliTest, VERDICTS, ZERO_ENTRY, entries, framed, header, lines, newline,
                     pack, record, text_like, windows_target)


def table(*rows, total=None):
    """What list prints for rows, each (records, container, output, ratio,
    not ok, path, then the stored name and what else is wrong): the path
    column as wide as the widest path, and the total (the same but for the
    stored name), whose path column names what it sums."""
    width = max([len("path")] + [len(r[5]) for r in rows])

    def line(records, container, output, ratio, not_ok, path, tail=""):
        text = "{:>8}  {:>12}  {:>12}  {:>9}  {:>6}  {}".format(
            records, container, output, ratio, not_ok, path)
        return text + " " * (width - len(path) + 2) + tail if tail else text
    printed = [line("records", "container", "output", "ratio", "not ok", "path", "stored name")]
    printed += [line(*r) for r in rows] + ([line(*total)] if total else [])
    return lines(*printed)


class List(CliTest):
    def test_a_line_for_each_container_and_a_total(self):
        text = text_like(10_000, seed=2)
        good = pack([record(text[:4096]), record(text[4096:8192]), record(text[8192:])],
                    name=b"notes.txt")
        bad = pack([record(b"hello"), framed(b"\x78\x9c\x07" + bytes(8))], name=b"b\x1bx.bin")
        refused = pack([record(b"hello")], name=b"../x")
        here = pack([record(b"hello")], name=b"sub/x")
        # A table of 1000 entries cut after two: entry 1's record ends the
        # file, too short to be another entry.
        short = (header(b"notes.txt", b"", 1000) + ZERO_ENTRY + entries([92 + 32])
                 + record(b"hello"))
        assert len(record(b"hello")) < 16
        tiny = pack([record(b"x")], name=b"t")
        both = (header(b"../x", b"", 1000) + ZERO_ENTRY + entries([92 + 32]) + record(b"hello"))
        self.write("good.kwl", good)
        self.write("bad.kwl", bad)
        saved = f"{(1 - len(good) / len(text)) * 100:.1f}%"
        good_row = (3, len(good), len(text), saved, 0, "good.kwl", "notes.txt")
        bad_row = (2, len(bad), 5, f"{(1 - len(bad) / 5) * 100:.1f}%", 1, "bad.kwl",
                   "b\\x1bx.bin")
        bad_output = 5
        total_saved = f"{(1 - (len(good) + len(bad)) / (len(text) + 5)) * 100:.1f}%"
        if windows_target():
            # Windows takes no control character in a name: kwil2file
            # refuses it, and writes no file.
            bad_row = (2, len(bad), "-", "-", 1, "bad.kwl", "b\\x1bx.bin  (refused by kwil2file)")
            bad_output = 0
            # The total's ratio is that of the files kwil2file writes.
            total_saved = saved
        refused_row = (1, len(refused), "-", "-", 0, "refused.kwl", "../x  (refused by kwil2file)")
        cases = [
            ("one", ["good.kwl"], table(good_row), b"", 0),
            ("one not ok, its name escaped", ["bad.kwl"], table(bad_row), b"", 1),
            ("several", ["good.kwl", "bad.kwl"],
             table(good_row, bad_row, total=(5, len(good) + len(bad), len(text) + bad_output,
                                             total_saved, 1, "(2 containers)")), b"", 1),
            # The total sums what was listed, and says how much that was.
            ("one missing", ["good.kwl", "none.kwl"],
             table(good_row, total=(3, len(good), len(text), saved, 0, "(1 of 2 containers)")),
             b"kwiltool: none.kwl: cannot open: No such file or directory" + newline(), 1),
            ("only missing ones: no table", ["none.kwl", "dir"], b"",
             b"kwiltool: none.kwl: cannot open: No such file or directory" + newline() +
             b"kwiltool: dir: cannot open: Is a directory" + newline(), 1),
            # Not ok for more than its records: said after the name, and
            # where kwil2file writes no file, no output size.
            ("a refused name", ["refused.kwl"], table(refused_row), b"", 1),
            ("a name refused here", ["here.kwl"],
             table((1, len(here), "-", "-", 0, "here.kwl",
                    "sub/x  (refused here: below a missing directory or a link)")), b"", 1),
            ("every problem, in check's words", ["both.kwl"],
             table((1, len(both), "-", "-", 0, "both.kwl",
                    "../x  (refused by kwil2file; table cut short)")), b"", 1),
            ("an empty file", ["empty.kwl"],
             table((0, 0, "-", "-", 0, "empty.kwl", "  (refused by kwil2file; header cut short)")),
             b"", 1),
            # The total's ratio is that of the files kwil2file writes.
            ("a total over one that writes no file", ["good.kwl", "refused.kwl"],
             table(good_row, refused_row, total=(4, len(good) + len(refused), len(text), saved, 0,
                                                 "(2 containers)")), b"", 1),
            ("a total over none that writes a file", ["refused.kwl", "refused.kwl"],
             table(refused_row, refused_row,
                   total=(2, 2 * len(refused), "-", "-", 0, "(2 containers)")), b"", 1),
            ("a table cut short", ["short.kwl"],
             table((1, len(short), 5, f"{(1 - len(short) / 5) * 100:.1f}%", 0, "short.kwl",
                    "notes.txt  (table cut short)")), b"", 1),
            ("a ratio of five digits fits its column", ["tiny.kwl"],
             table((1, len(tiny), 1, f"{(1 - len(tiny)) * 100:.1f}%", 0, "tiny.kwl", "t")), b"", 0),
        ]
        self.write("refused.kwl", refused)
        self.write("here.kwl", here)
        self.write("short.kwl", short)
        self.write("tiny.kwl", tiny)
        self.write("both.kwl", both)
        self.write("empty.kwl", b"")
        os.mkdir(self.path("dir"))
        for what, names, printed, stderr, status in cases:
            with self.subTest(what):
                result = self.kwiltool("list", *names)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (printed, stderr, status))
        piped = self.run_piped("kwiltool", ["list", "-"], good)
        self.assertEqual((piped.stdout, piped.status),
                         (table(good_row[:5] + ("standard input", "notes.txt")), 0))

    def test_each_line_names_its_container(self):
        # Two containers of one stored name, one of them damaged, gave two
        # lines that told nothing of which was which.
        damaged = pack([record(b"x", level=6)[:-3] + b"\0\0\0"], name=b"notes.txt")
        self.write("copy.kwl", pack([record(b"hello")], name=b"notes.txt"))
        os.mkdir(self.path("card"))
        self.write(os.path.join("card", "notes.kwl"), damaged)
        result = self.kwiltool("list", "copy.kwl", "card/notes.kwl")
        self.assert_result(result, lines(
            " records     container        output      ratio  not ok  path            stored name",
            "       1           138             5   -2660.0%       0  copy.kwl        notes.txt",
            "       1           134             1  -13300.0%       1  card/notes.kwl  notes.txt",
            "       2           272             6   -4433.3%       1  (2 containers)"), status=1)
        if windows_target():
            return  # no control character in a name there, nor bytes that are not UTF-8
        # A path is shown as messages show it, its control characters
        # escaped, and its column counts characters, not bytes.
        shown = "caf\u00e9\\x1b.kwl"  # 12 characters, 13 bytes
        os.rename(self.path("copy.kwl"), self.path("caf\u00e9\x1b.kwl"))
        result = self.kwiltool("list", "caf\u00e9\x1b.kwl", "card/notes.kwl")
        self.assert_result(result, lines(
            " records     container        output      ratio  not ok  path            stored name",
            "       1           138             5   -2660.0%       0  " + shown + "    notes.txt",
            "       1           134             1  -13300.0%       1  card/notes.kwl  notes.txt",
            "       2           272             6   -4433.3%       1  (2 containers)"), status=1)

    def test_output_size_is_what_kwil2file_writes(self):
        # The verdicts' containers: records cut, overlong, damaged, outside
        # the limits; the size list gives is the file kwil2file then writes.
        for what, container, verdicts, _ in VERDICTS:
            with self.case(what):
                self.write("c.kwl", container)
                result = self.kwiltool("list", "c.kwl")
                fields = result.stdout.split(newline())[1].split()
                self.assertEqual(self.kwil2file("c.kwl").status, 0)
                self.assertEqual(int(fields[2]), os.path.getsize(self.path("out.bin")))
                self.assertEqual(int(fields[4]), sum(v != "ok" for v in verdicts))
                self.assertEqual(result.status,
                                 self.kwiltool("check", "-q", "c.kwl").status)

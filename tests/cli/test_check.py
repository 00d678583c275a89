"""kwiltool check: verdicts per record, and agreement with kwil2file."""
import os
import re
import socket
import subprocess

from harness import (FOUR_K, CliTest, EXAMPLES, GOOD, VERDICTS, ZERO_ENTRY, first_processors,
                     header, lines, newline, pack, parse, posix_only, pseudo_random, reading,
                     record, text_like, windows_target, writing)

# check -q's line for c.kwl.
SUMMARY = re.compile(rb"^c\.kwl: summary: (\d+) records?: .*; kwil2file writes (\d+) bytes? to ",
                     re.M)
ROW = re.compile(rb"^ +(\d+) +(\d+) +(\S+) +(\S+) +(\d+)  (.*?)\r?$", re.M)


class Verdicts(CliTest):
    def test_each_record_gets_its_verdict(self):
        for what, container, verdicts, inflated in VERDICTS:
            with self.case(what):
                self.write("c.kwl", container)
                result = self.kwiltool("check", "c.kwl")
                self.assertEqual(result.stderr, b"")
                rows = ROW.findall(result.stdout)
                self.assertEqual([r[5].decode() for r in rows], verdicts)
                self.assertEqual([int(r[4]) for r in rows], inflated)
                self.assertEqual(result.status, 0 if set(verdicts) == {"ok"} else 1)
                self.assert_files({"c.kwl": container})

    def test_reported_size_is_what_kwil2file_writes(self):
        for what, container, _, _ in VERDICTS:
            with self.case(what):
                self.write("c.kwl", container)
                summary = SUMMARY.search(self.kwiltool("check", "c.kwl", "-q").stdout)
                self.assertIsNotNone(summary)
                self.assertEqual(self.kwil2file("c.kwl").status, 0)
                self.assertEqual(int(summary.group(2)), os.path.getsize(self.path("out.bin")))

    def test_packed_containers_check_clean(self):
        data = text_like(200_000) + pseudo_random(100_000)
        self.write("src.bin", data)
        self.assert_result(self.kwiltool("pack", "src.bin", "-l", "6"), b"")
        records = len(parse(self.read("src.bin.kwl"))["records"])
        self.assert_result(self.kwiltool("check", "src.bin.kwl", "-q"), lines(
            f"src.bin.kwl: summary: {records} records: {records} ok, 0 overlong, 0 damaged, "
            f"0 outside limits; kwil2file writes {len(data)} bytes to src.bin"))


class Report(CliTest):
    def test_full_report_of_the_worked_example(self):
        with open(os.path.join(EXAMPLES, "hello.kwl"), "rb") as f:
            self.write("hello.kwl", f.read())
        self.assert_result(self.kwiltool("check", "hello.kwl"), lines(
            "container:     hello.kwl (138 bytes)",
            "stored name:   hello.txt",
            "note:          ",
            "record_count:  2",
            "   entry      offset  prefix  packed_length  inflated  verdict",
            "       1         124       1             13         5  ok",
            "summary: 1 record: 1 ok, 0 overlong, 0 damaged, 0 outside limits; "
            "kwil2file writes 5 bytes to hello.txt"))

    def test_summary_counts_in_singular_and_plural(self):
        cases = [
            (0, "c.kwl: summary: 0 records: 0 ok"),
            (1, "c.kwl: summary: 1 record: 1 ok"),
            (2, "c.kwl: summary: 2 records: 2 ok"),
        ]
        for count, start in cases:
            with self.case(count=count):
                self.write("c.kwl", pack([record(GOOD)] * count))
                result = self.kwiltool("check", "c.kwl", "-q")
                self.assertEqual(result.status, 0, result.stdout)
                self.assertTrue(result.stdout.startswith(start.encode() + b", "),
                                result.stdout)

    def test_byte_counts_in_singular_and_plural(self):
        # A count of one takes the singular, for the container's size and
        # for the output's: "1 byte", never "1 bytes".
        cases = [
            ("one-byte container", b"x", "container:     c.kwl (1 byte)", None),
            ("one-byte output", pack([record(b"x")]), None, "kwil2file writes 1 byte to"),
            ("two-byte output", pack([record(b"xy")]), None, "kwil2file writes 2 bytes to"),
        ]
        for what, container, first_line, summary in cases:
            with self.case(what):
                self.write("c.kwl", container)
                result = self.kwiltool("check", "c.kwl")
                if first_line:
                    self.assertTrue(result.stdout.startswith(first_line.encode() + newline()),
                                    result.stdout)
                if summary:
                    self.assertIn(summary.encode(), result.stdout)

    def test_header_table_and_name_problems(self):
        cases = [
            ("header cut short", b"out.bin".ljust(40, b"\0"),
             ["header:        outside limits: cut short at 40 of 92 bytes"],
             "summary: 0 records: 0 ok, 0 overlong, 0 damaged, 0 outside limits; "
             "header cut short; kwil2file writes 0 bytes to out.bin"),
            ("table cut short", header(b"out.bin", b"", 0xFFFFFFFF) + ZERO_ENTRY,
             ["table:         outside limits: the file holds 1 of 4294967295 entries"],
             "summary: 0 records: 0 ok, 0 overlong, 0 damaged, 0 outside limits; "
             "table cut short; kwil2file writes 0 bytes to out.bin"),
            ("refused name", pack([record(GOOD)], name=b"../x"),
             [],
             "summary: 1 record: 1 ok, 0 overlong, 0 damaged, 0 outside limits; "
             "kwil2file writes no file: the stored name is refused"),
        ]
        for what, container, problem_lines, summary in cases:
            with self.case(what):
                self.write("c.kwl", container)
                result = self.kwiltool("check", "c.kwl")
                self.assertEqual(result.status, 1)
                for line in problem_lines + [summary]:
                    self.assertIn(line.encode() + newline(), result.stdout)
                quiet = self.kwiltool("check", "c.kwl", "-q")
                self.assert_result(quiet, lines("c.kwl: " + summary), status=1)
        self.assertIn(b"stored name:   ../x  (refused by kwil2file)" + newline(),
                      result.stdout)

    def test_a_name_kwil2file_would_refuse_here_is_not_ok(self):
        # check called such containers fine, and kwil2file run in the same
        # directory then refused them: check judges the stored name as
        # kwil2file would judge it there, creating nothing.
        cases = [
            # (what, stored name, made beforehand, refusal, or None when fine)
            ("the container itself", b"c.kwl", [], "the container itself"),
            ("an existing directory", b"dir", ["dir/"], "not a regular file"),
            ("a link", b"link", ["link>"], "a link"),
            ("below a missing directory", b"missing/x.txt", [], "below a missing directory "
             "or a link"),
            ("below a link to a directory", b"dirlink/x.txt", ["dir/", "dirlink>dir"],
             "below a missing directory or a link"),
            ("below an existing directory", b"dir/x.txt", ["dir/"], None),
            ("an existing file", b"old.txt", ["old.txt"], None),
        ]
        for what, name, made, refusal in cases:
            if windows_target() and any(">" in m for m in made):
                continue  # links made here are Unix links, which wine does not see as links
            with self.case(what):
                for entry in made:
                    if entry.endswith("/"):
                        os.mkdir(self.path(entry))
                    elif ">" in entry:
                        link, target = entry.split(">")
                        os.symlink(target or "elsewhere", self.path(link))
                    else:
                        self.write(entry, b"old")
                container = pack([record(GOOD)], name=name)
                self.write("c.kwl", container)
                result = self.kwiltool("check", "c.kwl")
                converted = self.kwil2file("c.kwl")
                self.assertEqual(result.status, 1 if refusal else 0, result.stdout)
                refused = converted.stdout.endswith(b"Unable to open file for writing" +
                                                    newline())
                self.assertEqual(refused, refusal is not None, converted.stdout)
                if refusal:
                    self.assertIn(b"  (refused here: " + refusal.encode() + b")" + newline(),
                                  result.stdout)
                    self.assertTrue(result.stdout.endswith(
                        b"; kwil2file writes no file here: the stored name is " +
                        refusal.encode() + newline()), result.stdout)
                self.assertEqual(self.read("c.kwl"), container)

    @posix_only("a file system is mounted read-only here with POSIX calls")
    def test_a_file_this_user_may_not_write_is_refused_here(self):
        # Guards: check said "kwil2file writes 11 bytes to keep.txt" where
        # kwil2file, run there, could not open it. On a file system mounted
        # read-only even root may write nothing, as a user may not write a
        # file or a directory of another's.
        mount = self.mount_small_file_system("ro")
        cases = [(b"keep.txt", "a file that may not be written"),
                 (b"new.txt", "in a directory that may not be written")]
        for name, _ in cases:
            with open(os.path.join(mount, name.decode() + ".kwl"), "wb") as f:
                f.write(pack([record(GOOD)], name=name))
        if subprocess.run(["mount", "-o", "remount,ro", mount]).returncode != 0:
            self.skipTest("cannot mount a file system read-only here")
        for name, refusal in cases:
            with self.subTest(name=name):
                container = name.decode() + ".kwl"
                checked = self.kwiltool("check", container, cwd=mount)
                listed = self.kwiltool("list", container, cwd=mount)
                converted = self.kwil2file(container, cwd=mount)
                self.assertEqual(converted.stdout, lines(reading(container), writing(name),
                                                         "Unable to open file for writing"))
                self.assertEqual(checked.status, 1, checked.stdout)
                self.assertTrue(checked.stdout.endswith(
                    b"; kwil2file writes no file here: the stored name is " +
                    refusal.encode() + newline()), checked.stdout)
                self.assertEqual(listed.status, 1)
                self.assertIn(b"(refused here: " + refusal.encode() + b")", listed.stdout)

    def test_header_bytes_are_shown_escaped(self):
        # A stored name or note may hold any bytes: printed raw, a newline
        # fakes a line of the report and an escape sequence acts on the
        # terminal.
        cases = [
            # (what, stored name, note, name as shown with its notes, note as shown)
            ("newline in the name", b"a\nb", b"", "a\\nb  (holds control bytes)", ""),
            ("escape sequence", b"\x1b[2Jx", b"", "\\x1b[2Jx  (holds control bytes)", ""),
            ("fake report line in the note", b"n.txt", b"x\r\nsummary: 0 records",
             "n.txt", "x\\r\\nsummary: 0 records"),
            ("not UTF-8", b"caf\xe9", b"caf\xe9", "caf\\xe9  (not UTF-8)", "caf\\xe9"),
            ("UTF-8 as it is", "café".encode(), "ü".encode(), "café", "ü"),
            ("C1 control", b"\xc2\x9b2J", b"", "\\xc2\\x9b2J  (holds control bytes)", ""),
            ("a backslash cannot forge an escape", b"a\\n", b"", "a\\\\n", ""),
            # Shown as it stands, "evil<RLO>txt.exe" would read "evilexe.txt".
            ("direction controls", "evil\u202etxt.exe".encode(), "\u2067x\u200f".encode(),
             "evil\\xe2\\x80\\xaetxt.exe  (holds control bytes)",
             "\\xe2\\x81\\xa7x\\xe2\\x80\\x8f"),
        ]
        for what, name, note, shown_name, shown_note in cases:
            if windows_target() and any(byte < 0x20 for byte in name):
                continue  # refused there: no name may hold a control byte
            with self.case(what):
                if windows_target() and b"\\" in name:
                    # There the backslash separates: a directory "a" must
                    # be there for kwil2file to write "a\n".
                    os.mkdir(self.path(name.split(b"\\")[0].decode()))
                self.write("c.kwl", pack([record(GOOD)], name=name, note=note))
                result = self.kwiltool("check", "c.kwl")
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertIn(newline() + lines("stored name:   " + shown_name,
                                                "note:          " + shown_note),
                              result.stdout)
                summary = lines("summary: 1 record: 1 ok, 0 overlong, 0 damaged, 0 outside "
                                f"limits; kwil2file writes 11 bytes to {shown_name.split('  ')[0]}")
                self.assertTrue(result.stdout.endswith(summary), result.stdout)
                self.assertEqual(result.stdout.count(newline()), 7)

    def test_unreadable_container(self):
        os.mkdir(self.path("dir"))
        cases = [("absent.kwl", "No such file or directory"), ("dir", "Is a directory")]
        if not windows_target():
            # wine answers a component of 300 characters with "not found".
            cases.append(("c" * 300 + ".kwl", "File name too long"))
            os.mkfifo(self.path("fifo"))
            cases.append(("fifo", "not a regular file"))
            listening = socket.socket(socket.AF_UNIX)
            self.addCleanup(listening.close)
            listening.bind(self.path("sock"))
            cases.append(("sock", "not a regular file"))
        for path, reason in cases:
            for command in ("check", "list", "unpack"):
                with self.subTest(path, command=command):
                    self.assert_tool_error(self.kwiltool(command, path), 1,
                                           f"{path}: cannot open: {reason}")


INFLATE_SETUPS = ("uncompress", "uncompress2", "inflateInit_", "inflateInit2_")


class ZlibUse(CliTest):
    def test_check_inflates_each_record_once_as_kwil2file_does(self):
        # Guards against check inflating each record a second time to judge
        # it, which would make it far slower than the conversion it reports
        # on.
        data = text_like(300_000) + pseudo_random(100_000)
        self.write("src.bin", data)
        self.assert_result(self.kwiltool("pack", "src.bin", "-o", "c.kwl"), b"")
        records = len(parse(self.read("c.kwl"))["records"])
        # On a few processors, so that the most threads check runs on stay
        # few beside the records.
        pinned, threads = first_processors(4)
        for args in (["check", "c.kwl"], ["check", "c.kwl", "-q"]):
            with self.subTest(args=args):
                result, calls = self.with_zlib_calls("kwiltool", *args, preexec_fn=pinned)
                self.assertEqual(result.status, 0, result.stdout)
                # zlib's own calls to itself may be counted too: at most one
                # of each for each thread and one for the run, not one per
                # record.
                self.assertLessEqual(max(calls[f] for f in INFLATE_SETUPS), threads + 1, calls)
                self.assertEqual(calls["inflate"], records, calls)
        os.remove(self.path("src.bin"))
        result, calls = self.with_zlib_calls("kwil2file", "c.kwl")
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("src.bin"), data)
        self.assertEqual(calls["uncompress"], records, calls)

    def test_a_failing_zlib_call_never_checks_clean(self):
        self.write("c.kwl", pack([record(GOOD), record(FOUR_K)]))
        for function in INFLATE_SETUPS + ("inflateReset", "inflate"):
            for code in (-4, -2):  # Z_MEM_ERROR, Z_STREAM_ERROR
                with self.subTest(function, code=code):
                    result, calls = self.with_zlib_calls("kwiltool", "check", "c.kwl",
                                                         fail=f"{function}:{code}")
                    if calls[function] == 0:
                        self.assertEqual((result.status, result.stderr), (0, b""))
                        continue
                    self.assertEqual(result.status, 1)
                    if result.stderr:
                        self.assertRegex(result.stderr, rb"^kwiltool: c\.kwl: cannot [^\n]+\n$")
                    else:
                        self.assertIn(b"  damaged: ", result.stdout)


class SeveralContainers(CliTest):
    """check CONTAINER...: one report each, in argument order, a blank line
    between two; '-' is standard input; a last line counts them."""

    def test_one_report_each_and_a_total(self):
        good = pack([record(b"hello")], name=b"a.txt")
        bad = pack([record(b"x", level=6)[:-3] + b"\0\0\0"], name=b"b.txt")
        self.write("a.kwl", good)
        self.write("b.kwl", bad)
        alone = {name: self.kwiltool("check", name) for name in ("a.kwl", "b.kwl")}
        quiet = {name: self.kwiltool("check", "-q", name) for name in ("a.kwl", "b.kwl")}
        self.assertEqual((alone["a.kwl"].status, alone["b.kwl"].status), (0, 1))
        piped = self.run_piped("kwiltool", ["check", "-"], good)
        self.assertEqual(piped.stdout, alone["a.kwl"].stdout.replace(
            b"container:     a.kwl", b"container:     standard input"))
        cases = [
            ("all ok", ["a.kwl", "a.kwl"], [], alone["a.kwl"].stdout + newline() +
             alone["a.kwl"].stdout + lines("total: 2 containers: 2 ok, 0 not ok"), b"", 0),
            ("one not ok", ["a.kwl", "b.kwl"], [], alone["a.kwl"].stdout + newline() +
             alone["b.kwl"].stdout + lines("total: 2 containers: 1 ok, 1 not ok"), b"", 1),
            ("summaries only", ["b.kwl", "a.kwl"], ["-q"], quiet["b.kwl"].stdout +
             quiet["a.kwl"].stdout + lines("total: 2 containers: 1 ok, 1 not ok"), b"", 1),
            ("one missing", ["a.kwl", "none.kwl"], ["-q"], quiet["a.kwl"].stdout +
             lines("total: 2 containers: 1 ok, 1 not ok"),
             b"kwiltool: none.kwl: cannot open: No such file or directory" + newline(), 1),
        ]
        for what, names, options, stdout, stderr, status in cases:
            with self.subTest(what):
                result = self.kwiltool("check", *options, *names)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (stdout, stderr, status))

    def test_each_summary_names_its_container(self):
        # Two containers of one stored name, one of them damaged, gave two
        # summaries that told nothing of which was which.
        damaged = pack([record(b"x", level=6)[:-3] + b"\0\0\0"], name=b"notes.txt")
        self.write("copy.kwl", pack([record(b"hello")], name=b"notes.txt"))
        self.write("notes.kwl", damaged)
        good = ("summary: 1 record: 1 ok, 0 overlong, 0 damaged, 0 outside limits; "
                "kwil2file writes 5 bytes to notes.txt")
        bad = ("summary: 1 record: 0 ok, 0 overlong, 1 damaged, 0 outside limits; "
               "kwil2file writes 1 byte to notes.txt")
        cases = [
            ("one", ["copy.kwl"], lines("copy.kwl: " + good), 0),
            ("two of one stored name", ["copy.kwl", "notes.kwl"],
             lines("copy.kwl: " + good, "notes.kwl: " + bad,
                   "total: 2 containers: 1 ok, 1 not ok"), 1),
            ("the path as given", ["./copy.kwl"], lines("./copy.kwl: " + good), 0),
        ]
        if not windows_target():
            # Its control characters escaped, as messages show a path.
            os.mkdir(self.path("a\x1bb"))
            self.write(os.path.join("a\x1bb", "n\n.kwl"), damaged)
            cases.append(("a path shown escaped", ["a\x1bb/n\n.kwl"],
                          lines("a\\x1bb/n\\n.kwl: " + bad), 1))
        for what, names, stdout, status in cases:
            with self.subTest(what):
                self.assert_result(self.kwiltool("check", "-q", *names), stdout, status)
        with open(self.path("copy.kwl"), "rb") as f:
            piped = self.run_piped("kwiltool", ["check", "-q", "-"], f.read())
        self.assertEqual((piped.stdout, piped.status), (lines("standard input: " + good), 0))

"""kwiltool's command line: usage errors exit 2 with one line on standard
error, help and version on standard output."""
import os
import re

from harness import CliTest, lines, newline, pack, record, text_like, windows_target


def zlib_versions(printed):
    """The versions of zlib that kwiltool's version line names, as built
    with and as run with; None when printed is not that line alone."""
    version = rb"([0-9][0-9A-Za-z.\-]*)"
    found = re.fullmatch(rb"kwiltool 1\.0 \(zlib " + version + rb", running " + version +
                         rb"\)" + re.escape(newline()), printed)
    return found and found.groups()


class Usage(CliTest):
    def test_usage_errors_exit_2(self):
        self.write("x.bin", b"data")
        hint = " (see 'kwiltool --help')"
        cases = [
            ([], "missing command"),
            (["convert", "x.bin"], "unknown command 'convert'"),
            (["pack"], "pack needs a SOURCE file"),
            (["pack", "x.bin", "y.bin", "-o", "z.kwl"], "-o takes one SOURCE only"),
            (["pack", "x.bin", "-x"], "unknown option '-x'"),
            (["pack", "x.bin", "-l", "10"], "level must be 0 to 9, not '10'"),
            (["pack", "x.bin", "-l", "a"], "level must be 0 to 9, not 'a'"),
            (["pack", "x.bin", "-l"], "option '-l' needs a value"),
            (["pack", "x.bin", "-o"], "option '-o' needs a value"),
            (["check"], "check needs a CONTAINER file"),
            (["check", "a.kwl", "-f"], "unknown option '-f'"),
            (["pack", "x.bin", "--bogus"], "unknown option '--bogus'"),
            (["pack", "x.bin", "--bogus=1"], "unknown option '--bogus'"),
            (["pack", "x.bin", "-fx"], "unknown option '-x'"),
            (["pack", "--note=n", "-xf", "x.bin"], "unknown option '-x'"),
            (["pack", "x.bin", "--force=yes"], "option '--force' takes no value"),
            (["pack", "x.bin", "--n", "v"], "option '--n' is ambiguous"),
            (["pack", "x.bin", "--f"], "option '--f' is ambiguous"),
            (["check", "a.kwl", "-9"], "unknown option '-9'"),
            (["pack", "x.bin", "--fast=1"], "option '--fast' takes no value"),
            (["pack", "x.bin", "--level"], "option '--level' needs a value"),
            (["pack", "x.bin", "--name"], "option '--name' needs a value"),
            (["pack", "x.bin", "-fl"], "option '-l' needs a value"),
            (["pack", "x.bin", "-l9x"], "level must be 0 to 9, not '9x'"),
            (["pack", "x.bin", "-T", "x"], "threads must be a number, not 'x'"),
            (["pack", "x.bin", "-T", "-1"], "threads must be a number, not '-1'"),
            (["pack", "x.bin", "--threads="], "threads must be a number, not ''"),
            (["pack", "x.bin", "-T", "+2"], "threads must be a number, not '+2'"),
            (["pack", "x.bin", "-T", "0x10"], "threads must be a number, not '0x10'"),
            (["pack", "x.bin", "-T", "99999999999999999999x"],
             "threads must be a number, not '99999999999999999999x'"),
            (["--quiet", "check", "a.kwl"], "unknown option '--quiet'"),
            (["-l", "9", "pack", "x.bin"], "unknown option '-l'"),
            (["help", "convert"], "unknown command 'convert'"),
            (["help", "pack", "check"], "unexpected argument 'check'"),
            # Standard input is read once; one name for every container of a
            # run would leave unpack able to write only the first.
            (["check", "-", "a.kwl", "-"], "'-' (standard input) as CONTAINER more than once"),
            (["list", "-", "-"], "'-' (standard input) as CONTAINER more than once"),
            (["pack", "x.bin", "-"], "'-' as SOURCE takes a run of its own, with --name"),
            (["pack", "x.bin", "y.bin", "--name", "n"], "--name takes one SOURCE and no -r"),
            (["pack", "-r", "x.bin", "--name", "n"], "--name takes one SOURCE and no -r"),
            # A value as typed is shown with its control characters escaped:
            # raw, it acted on the terminal or split the line in two.
            (["check", "--bo\x1b[2Jgus", "x"], "unknown option '--bo\\x1b[2Jgus'"),
            (["fo\x1bo"], "unknown command 'fo\\x1bo'"),
            (["pack", "-l", "9\x1b", "x.bin"], "level must be 0 to 9, not '9\\x1b'"),
            (["pack", "-T", "\n3", "x.bin"], "threads must be a number, not '\\n3'"),
            (["pack", "-\x1b", "x.bin"], "unknown option '-\\x1b'"),
            # JSON is check's and list's alone.
            (["pack", "x.bin", "--json"], "unknown option '--json'"),
            (["unpack", "x.bin", "--json"], "unknown option '--json'"),
            (["--json", "list", "x.bin"], "unknown option '--json'"),
            (["list", "x.bin", "--json=1"], "option '--json' takes no value"),
            (["pack", "x.bin", "--name", "a\x1b/../b"],
             "name 'a\\x1b/../b' would be refused by kwil2file: " +
             ('Windows allows no < > : " | ? * or control character in a name' if windows_target() else
              "it must name a file below the current directory")),
            # A level is one digit however it is typed: "-19" was -1 then -9.
            (["pack", "x.bin", "-10"], "level must be 0 to 9, not '10'"),
            (["pack", "-19", "x.bin"], "level must be 0 to 9, not '19'"),
            (["pack", "x.bin", "-vf19"], "level must be 0 to 9, not '19'"),
            (["pack", "x.bin", "--level=10"], "level must be 0 to 9, not '10'"),
            # "-o -" is -c, and takes what -c takes.
            (["pack", "x.bin", "x.bin", "-o", "-"],
             "-c (or -o -) takes one SOURCE and no -C or other -o"),
            (["pack", "x.bin", "-o", "-", "-C", "."],
             "-c (or -o -) takes one SOURCE and no -C or other -o"),
            (["pack", "x.bin", "-o", "y.kwl", "--output=-"],
             "-c (or -o -) takes one SOURCE and no -C or other -o"),
            (["pack", "-r", ".", "-o-"], "-r takes no -o or -c"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_tool_error(self.kwiltool(*args), 2, message + hint)
                self.assertEqual(sorted(self.files()), ["x.bin"])

    def test_a_name_or_note_that_no_header_takes_is_a_usage_error(self):
        # Refused before anything is read or written, whichever source: one
        # line and status 2, not a failure for each source in turn.
        self.write("x.bin", b"data")
        self.write("y.bin", b"data")
        refused = "name '{}' would be refused by kwil2file: it must name a file below the " \
                  "current directory"
        own = "--name is the container's own name: kwil2file beside it could never write it"
        cases = [
            (["x.bin", "--name", "n" * 32], f"name must be at most 31 bytes, not '{'n' * 32}'"),
            (["x.bin", "--name", "../evil"], refused.format("../evil")),
            (["x.bin", "--name=/etc/x"], refused.format("/etc/x")),
            (["x.bin", "--name", "a/../x"], refused.format("a/../x")),
            (["x.bin", "--name="], refused.format("")),
            (["x.bin", "--name", "x/"], refused.format("x/")),
            (["x.bin", "--note", "m" * 56], f"note must be at most 55 bytes, not '{'m' * 56}'"),
            (["x.bin", "y.bin", "--note", "m" * 56],
             f"note must be at most 55 bytes, not '{'m' * 56}'"),
            (["-r", ".", "--note=" + "m" * 56], f"note must be at most 55 bytes, not '{'m' * 56}'"),
            # kwil2file run beside the container would find the output to be
            # the container, however the card spells the name.
            (["x.bin", "--name", "c.kwl", "-o", "c.kwl"], own),
            (["x.bin", "--name", "C.KWL", "-o", "./c.kwl"], own),
            (["x.bin", "--name", "X.BIN.KWL"], own),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_tool_error(self.kwiltool("pack", *args), 2,
                                       message + " (see 'kwiltool --help')")
                self.assertEqual(sorted(self.files()), ["x.bin", "y.bin"])
        # Standard input is not read either: its offset stays where it was.
        with open(self.path("x.bin"), "rb") as source:
            result = self.kwiltool("pack", "-", "--name", "../evil", stdin=source)
            self.assertEqual(os.lseek(source.fileno(), 0, os.SEEK_CUR), 0)
        self.assert_tool_error(result, 2, refused.format("../evil") + " (see 'kwiltool --help')")

    def test_a_thread_count_in_the_environment_must_be_a_number(self):
        self.write("x.bin", b"data")
        for value in ("x", "-2", "+2", " 2", "1.5", "2 "):
            with self.subTest(value=value):
                env = dict(os.environ, KWIL_THREADS=value)
                self.assert_tool_error(
                    self.kwiltool("pack", "x.bin", env=env), 2,
                    f"KWIL_THREADS must be a number of threads, not '{value}'"
                    " (see 'kwiltool --help')")
                self.assertEqual(sorted(self.files()), ["x.bin"])

    def test_help_and_version_on_standard_output(self):
        # The overview names every command; a command's help is its own part
        # alone, the same whichever way it is asked for.
        overview = self.kwiltool("--help").stdout
        for command in (b"pack SOURCE", b"check CONTAINER", b"unpack CONTAINER",
                        b"recover CONTAINER", b"help"):
            self.assertIn(b"kwiltool " + command, overview)
        parts = {}
        for command in ("pack", "check", "unpack", "recover"):
            parts[command] = self.kwiltool("help", command).stdout
            self.assertTrue(parts[command].startswith(f"Usage: kwiltool {command} ".encode()))
        cases = [(["--help"], overview), (["-h"], overview), (["--he"], overview),
                 (["help"], overview), (["help", "help"], overview),
                 (["help", "--help"], overview), (["help", "-h"], overview),
                 (["help", "--he"], overview), (["help", "--", "pack"], parts["pack"]),
                 (["help", "pack", "--help"], parts["pack"]),
                 (["pack", "--help"], parts["pack"]), (["check", "-h"], parts["check"]),
                 (["unpack", "--help"], parts["unpack"]),
                 (["recover", "a.kwl", "-fh"], parts["recover"]),
                 (["pack", "x.bin", "-fh"], parts["pack"]),
                 (["check", "a.kwl", "-qh"], parts["check"])]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assert_result(self.kwiltool(*args), expected)
        for what, text in [("overview", overview)] + list(parts.items()):
            with self.subTest(what):
                self.assertTrue(text.endswith(newline()))
                for line in text.split(newline()):
                    self.assertLessEqual(len(line), 80, line)
                for other in set(parts) - {what} if what in parts else ():
                    self.assertNotIn(f"kwiltool {other}".encode(), text)
        for args in (["--version"], ["-V"], ["pack", "-V"], ["check", "a.kwl", "--version"]):
            with self.subTest(args=args):
                result = self.kwiltool(*args)
                self.assertIsNotNone(zlib_versions(result.stdout), result.stdout)
                self.assert_result(result, result.stdout)

    def test_the_version_names_the_zlib_built_with_and_the_one_run_with(self):
        printed = self.kwiltool("--version").stdout
        self.assertIsNotNone(zlib_versions(printed), printed)
        built, running = zlib_versions(printed)
        if windows_target():
            # zlib is linked in: the one run with is the one built with.
            self.assertEqual(running, built)
            return
        # The zlib that is loaded answers zlibVersion(); the headers' version
        # is the build's own.
        result, _ = self.with_zlib_calls("kwiltool", "--version", version="9.8.7-test")
        self.assert_result(result, lines(f"kwiltool 1.0 (zlib {built.decode()}, "
                                         "running 9.8.7-test)"))

    def test_help_and_version_only_where_an_option_can_stand(self):
        # After "--" and as an option's value, -h and -V are not options.
        self.write("x.bin", b"data")
        cases = [
            (["check", "--", "-h"], 1, "-h: cannot open: No such file or directory"),
            (["pack", "--", "-V"], 1, "-V: cannot read: No such file or directory"),
            (["pack", "x.bin", "--note", "-h", "--name", "-V", "--level", "-h"], 2,
             "level must be 0 to 9, not '-h' (see 'kwiltool --help')"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assert_tool_error(self.kwiltool(*args), status, message)
                self.assertEqual(sorted(self.files()), ["x.bin"])

    def test_unpack_usage_errors_exit_2(self):
        self.write("a.kwl", pack([record(text_like(10_000, seed=1))], name=b"one.txt"))
        hint = " (see 'kwiltool --help')"
        cases = [
            ([], "unpack needs a CONTAINER file"),
            (["a.kwl", "a.kwl", "-o", "x"], "-o takes one CONTAINER only"),
            (["a.kwl", "-c", "-o", "x"], "-c (or -o -) excludes -C and any other -o"),
            (["a.kwl", "-c", "-C", "."], "-c (or -o -) excludes -C and any other -o"),
            (["a.kwl", "a.kwl", "-o", "-", "-C", "."], "-c (or -o -) excludes -C and any other -o"),
            (["-", "-"], "'-' (standard input) as CONTAINER more than once"),
            (["a.kwl", "-C"], "option '-C' needs a value"),
            (["a.kwl", "-x"], "unknown option '-x'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_tool_error(self.kwiltool("unpack", *args), 2, message + hint)
                self.assertEqual(sorted(self.files()), ["a.kwl"])

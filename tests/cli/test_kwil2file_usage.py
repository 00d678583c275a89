"""kwil2file's command line: argument count, usage text, exit statuses."""
import os
import tempfile

from harness import CliTest, READ_FAILED, USAGE, lines, newline, pack, reading, record, writing


class UsageText(CliTest):
    def test_every_line_ends_as_the_platform_ends_text_lines(self):
        # The blank line too: CR LF twice in a row on Windows.
        result = self.kwil2file()
        self.assertEqual(result.stdout.count(newline()), 4)
        self.assertIn(newline() * 2, result.stdout)
        self.assertEqual(result.stdout.replace(newline(), b"").count(b"\n"), 0)

    def test_wrong_argument_count_prints_usage_and_exits_255(self):
        # 255 is -1 as an 8-bit status. A container is present so that a
        # program that wrongly converted its first argument would show it.
        self.write("c.kwl", pack([record(b"data")], name=b"out.bin"))
        for args in ([], ["c.kwl", "c.kwl"], ["c.kwl", "x", "y"]):
            with self.subTest(args=args):
                result = self.kwil2file(*args)
                self.assert_result(result, lines(*USAGE), status=255)
                self.assertEqual(sorted(self.files()), ["c.kwl"])


class OneArgument(CliTest):
    def test_any_single_argument_is_a_path(self):
        cases = [
            ("missing file", "absent.kwl"),
            ("looks like an option", "-h"),
            ("long option", "--help"),
            ("empty", ""),
            ("a directory", "adir"),
            ("blank inside", "a b.kwl"),
        ]
        for what, arg in cases:
            with self.case(what):
                os.mkdir(self.path("adir"))
                result = self.kwil2file(arg)
                self.assert_result(result, lines(reading(arg), READ_FAILED))
                self.assert_files({})  # nothing created

    def test_the_argument_is_used_as_it_stands(self):
        # No option parsing, no wildcard expansion, blanks kept.
        container = pack([record(b"data")], name=b"out.bin")
        for path in ("-c.kwl", "my container.kwl", " lead.kwl"):
            with self.case(path):
                self.write(path, container)
                self.write("other.kwl", container)
                result = self.kwil2file(path)
                self.assert_result(result, lines(reading(path), writing("out.bin")))
                self.assert_files({path: container, "other.kwl": container, "out.bin": b"data"})

    def test_wildcards_are_not_expanded(self):
        container = pack([record(b"data")], name=b"out.bin")
        self.write("a.kwl", container)
        for pattern in ("*.kwl", "?.kwl", "*"):
            with self.subTest(pattern):
                result = self.kwil2file(pattern)
                self.assert_result(result, lines(reading(pattern), READ_FAILED))
                self.assert_files({"a.kwl": container})

    def test_absolute_container_path_is_used_unchanged(self):
        container = pack([record(b"abs")], name=b"out.bin")
        self.write("c.kwl", container)
        result = self.kwil2file(self.path("c.kwl"))
        self.assert_result(
            result, lines(reading(self.path("c.kwl")), writing("out.bin")))
        self.assertEqual(self.files()["out.bin"], b"abs")


class OutputStream(CliTest):
    def test_lines_reach_a_file_in_order(self):
        container = pack([record(b"x")], name=b"out.bin", note=b"n")
        self.write("c.kwl", container)
        cases = [
            ("run", ["c.kwl"], lines(reading("c.kwl"), writing("out.bin", "n"))),
            ("usage", [], lines(*USAGE)),
            ("reading failure", ["nothing"], lines(reading("nothing"), READ_FAILED)),
        ]
        for what, args, printed in cases:
            with self.subTest(what):
                with tempfile.TemporaryFile() as out:
                    result = self.kwil2file(*args, stdout=out)
                    out.seek(0)
                    self.assertEqual(out.read(), printed)
                    self.assertEqual(result.stderr, b"")

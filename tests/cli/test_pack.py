"""kwiltool pack: containers that kwil2file turns back into the source."""
import os
import random
import signal
import struct
import subprocess
import time
import zlib

from harness import (CONFIG, CliTest, ENTRY_SIZE, HEADER_SIZE, MiB, WINDOW, ZERO_ENTRY,
                     first_processors, framed, length_prefix, lines, newline, parse,
                     posix_only, pseudo_random, text_like, windows_target)

SOURCES = [
    ("empty", b""),
    ("one byte", b"x"),
    ("4095 bytes", text_like(4095)),
    ("4096 bytes", text_like(4096)),
    ("4097 bytes", text_like(4097)),
    ("1 MiB random", pseudo_random(MiB)),
    ("1 MiB text", text_like(MiB)),
    ("5 MiB of zero bytes", bytes(5 * MiB)),
]


class RoundTrip(CliTest):
    def test_kwil2file_gives_back_the_source(self):
        for what, data in SOURCES:
            for level in ("0", "1", "9"):
                with self.case(what, level=level):
                    self.write("src.bin", data)
                    packed = self.kwiltool("pack", "src.bin", "-l", level, "-o", "c.kwl")
                    self.assert_result(packed, b"")
                    container = self.read("c.kwl")
                    self.assert_layout(container, data, b"src.bin", b"")
                    self.convert(container, {"src.bin": data}, name="src.bin")

    def assert_layout(self, container, data, name, note):
        """The container is laid out as the format's writer rules say."""
        fields = parse(container)
        self.assertEqual(fields["name_field"], name.ljust(32, b"\0"))
        self.assertEqual(fields["note_field"], note.ljust(56, b"\0"))
        self.assertEqual(fields["table"][0], ZERO_ENTRY)
        records = fields["records"]
        self.assertEqual(fields["record_count"], len(records) + 1)
        position = HEADER_SIZE + ENTRY_SIZE * fields["record_count"]
        joined = b""
        for offset, prefix, stream in records:
            self.assertEqual(offset, position, "records follow the table in order")
            self.assertEqual(prefix, length_prefix(len(stream)), "shortest prefix")
            self.assertLessEqual(len(prefix) + len(stream), WINDOW)
            chunk = zlib.decompress(stream)
            self.assertLessEqual(len(chunk), 4096)
            joined += chunk
            position += len(prefix) + len(stream)
        self.assertEqual(position, len(container), "nothing after the last record")
        self.assertEqual(joined, data)
        for entry in fields["table"][1:]:
            self.assertEqual(entry[4:], bytes(12))

    def test_same_input_same_container(self):
        data = text_like(100_000) + pseudo_random(50_000)
        self.write("src.bin", data)
        outputs = []
        for out in ("a.kwl", "b.kwl"):
            self.assert_result(self.kwiltool("pack", "src.bin", "-o", out,
                                             "--note", "n"), b"")
            outputs.append(self.read(out))
        self.assertEqual(outputs[0], outputs[1])

    def test_every_chunk_is_4083_bytes_but_the_last(self):
        # A stored block adds 11 bytes and the prefix 2, so 4083 bytes of
        # incompressible data fill the window exactly: every chunk is cut
        # there, compressed or not, and each is one record.
        text, noise = text_like(5 * 4096 + 100), pseudo_random(3 * 4096)
        cases = [
            ("text", text, "9", [4083] * 5 + [165]),
            ("text fast", text, "1", [4083] * 5 + [165]),
            ("text stored", text, "0", [4083] * 5 + [165]),
            ("random", noise, "9", [4083] * 3 + [3 * 13]),
            ("random stored", noise, "0", [4083] * 3 + [3 * 13]),
        ]
        for what, data, level, expected in cases:
            with self.case(what):
                self.write("src.bin", data)
                self.assert_result(self.kwiltool("pack", "src.bin", "-l", level), b"")
                records = parse(self.read("src.bin.kwl"))["records"]
                sizes = [len(zlib.decompress(stream)) for _, _, stream in records]
                self.assertEqual(sizes, expected)


class ThreadCounts(CliTest):
    """The source is packed in segments of about 255 KiB side by side: the
    container must not depend on how many threads packed it."""

    def test_every_thread_count_writes_the_same_container(self):
        data = text_like(2 * MiB + 5000, seed=3) + pseudo_random(2 * MiB + 77, seed=4)
        self.write("src.bin", data)
        ways = [("-T 1", ["-T", "1"], None), ("-T 3", ["-T", "3"], None),
                ("-T 16", ["--threads=16"], None), ("-T 0", ["-T0"], None),
                ("KWIL_THREADS=2", [], "2"), ("-T over KWIL_THREADS", ["-T", "1"], "8"),
                # A count past the processors, however many digits, is one per
                # processor; an empty KWIL_THREADS is not set.
                ("-T 99999999999", ["-T", "99999999999"], None),
                ("-T past 2^64", ["-T", "99999999999999999999999"], None),
                ("KWIL_THREADS=99999999999", [], "99999999999"), ("KWIL_THREADS=", [], ""),
                ("default", [], None)]
        for level in ("9", "0"):
            containers = {}
            for what, options, variable in ways:
                with self.subTest(what, level=level):
                    env = dict(os.environ)
                    env.pop("KWIL_THREADS", None)
                    if variable is not None:
                        env["KWIL_THREADS"] = variable
                    out = f"{len(containers)}.kwl"
                    self.assert_result(self.kwiltool("pack", "src.bin", "-l", level, "-fo", out,
                                                     *options, env=env), b"")
                    containers[what] = self.read(out)
            with self.subTest("all alike", level=level):
                first = containers["-T 1"]
                for what, container in containers.items():
                    self.assertEqual(container, first, what)
                RoundTrip.assert_layout(self, first, data, b"src.bin", b"")

    def test_segments_end_on_a_chunk(self):
        # Segments packed side by side are a whole number of chunks, so
        # only the source's last chunk is short: ceil(size / 4083) records.
        size = 3 * MiB + 10
        for what, data, level in (("random", pseudo_random(size, seed=5), "9"),
                                  ("text", text_like(size, seed=6), "9"),
                                  ("text stored", text_like(size, seed=6), "0")):
            with self.case(what):
                self.write("src.bin", data)
                self.assert_result(self.kwiltool("pack", "src.bin", "-fT", "4", "-l", level),
                                   b"")
                records = parse(self.read("src.bin.kwl"))["records"]
                sizes = [len(zlib.decompress(stream)) for _, _, stream in records]
                self.assertEqual(len(sizes), -(-size // 4083))
                self.assertEqual(sizes[-1], size % 4083)
                self.assertEqual(set(sizes[:-1]), {4083})


class OptionForms(CliTest):
    def test_every_form_of_an_option_is_read_alike(self):
        self.write("x.bin", text_like(20_000))
        forms = [
            ["x.bin", "-l", "1", "-f", "-o", "c.kwl"],
            ["x.bin", "-l1", "-fo", "c.kwl"],
            ["-fl1", "-oc.kwl", "x.bin"],
            ["--level=1", "--force", "--output=c.kwl", "--", "x.bin"],
            ["--level", "1", "x.bin", "--output", "c.kwl", "--force"],
        ]
        self.assert_result(self.kwiltool("pack", "x.bin", "-l", "9", "-o", "nine.kwl"), b"")
        containers = []
        for args in forms:
            with self.subTest(args=args):
                self.assert_result(self.kwiltool("pack", *args), b"")
                containers.append(self.read("c.kwl"))
        self.assertEqual(len(set(containers)), 1)
        self.assertNotEqual(containers[0], self.read("nine.kwl"), "-l 1 was not read")

    def test_levels_as_gzip_users_type_them(self):
        # -0 ... -9, --fast and --best give -l's container; the last level
        # given counts, whichever way it is spelled, also bundled with other
        # options. Digits side by side are a number ("-19" is a usage error,
        # in test_kwiltool_usage).
        self.write("x.bin", text_like(20_000))
        spellings = [("-1", "1"), ("--fast", "1"), ("-6", "6"), ("-9", "9"), ("--best", "9"),
                     ("-0", "0"), ("-fo c.kwl -3", "3"), ("-l9 -2", "2"), ("-2 -l9", "9"),
                     ("-1 -9", "9"), ("--fast --best", "9"), ("--be", "9"), ("-k3", "3"),
                     ("-4k", "4"), ("-1k0", "0")]
        expected = {}
        for level in sorted({level for _, level in spellings}):
            self.assert_result(self.kwiltool("pack", "x.bin", "-l", level, "-fo", "l.kwl"), b"")
            expected[level] = self.read("l.kwl")
        self.assertEqual(len(set(expected.values())), len(expected))
        for spelling, level in spellings:
            with self.subTest(spelling):
                self.assert_result(self.kwiltool("pack", "x.bin", *spelling.split(), "-fo",
                                                 "c.kwl"), b"")
                self.assertEqual(self.read("c.kwl"), expected[level])


class NamesAndOutput(CliTest):
    def test_stored_name_note_and_default_output(self):
        cases = [
            # (what, source, arguments after "pack", output, stored name, note)
            ("extension kept, .kwl appended", "notes.txt", ["notes.txt"], "notes.txt.kwl",
             b"notes.txt", b""),
            ("no extension", "README", ["README"], "README.kwl", b"README", b""),
            ("every extension kept", "a.tar.gz", ["a.tar.gz"], "a.tar.gz.kwl", b"a.tar.gz",
             b""),
            ("a dot file", ".profile", [".profile"], ".profile.kwl", b".profile", b""),
            ("source in a directory", "sub/data.bin", ["sub/data.bin"], "data.bin.kwl",
             b"data.bin", b""),
            ("--name and --note", "x.bin",
             ["x.bin", "--name", "other.txt", "--note", "made by a test"], "x.bin.kwl",
             b"other.txt", b"made by a test"),
            ("--name=, --note=, --output=", "x.bin",
             ["--name=n.txt", "--note=", "--output=out.kwl", "x.bin"], "out.kwl", b"n.txt", b""),
            ("name with a directory part", "x.bin", ["x.bin", "--name", "dir/x.bin"], "x.bin.kwl",
             b"dir/x.bin", b""),
            ("31-byte name, 55-byte note", "x.bin",
             ["x.bin", "--name", "n" * 31, "--note", "m" * 55], "x.bin.kwl", b"n" * 31,
             b"m" * 55),
            ("source after --", "-x.bin", ["-l", "1", "--", "-x.bin"], "-x.bin.kwl", b"-x.bin",
             b""),
            # An option's value is taken as it stands, even when it looks
            # like an option: "--note -h" stores the note "-h", it does not
            # print the help.
            ("values that look like options", "x.bin",
             ["x.bin", "--note", "-h", "--name", "-V"], "x.bin.kwl", b"-V", b"-h"),
            ("-o's value looks like an option", "x.bin", ["x.bin", "-o", "-f"], "-f", b"x.bin",
             b""),
            # "-o -" is standard output: a file named "-" is "./-".
            ("a container named -", "x.bin", ["x.bin", "-o", "./-"], "-", b"x.bin", b""),
            ("bundled -fo and attached -l9", "x.bin", ["-l9", "-fo", "b.kwl", "x.bin"], "b.kwl",
             b"x.bin", b""),
            ("abbreviated long options", "x.bin", ["x.bin", "--out=c.kwl", "--na", "n.txt",
                                                   "--no=note"], "c.kwl", b"n.txt", b"note"),
        ]
        for what, source, args, output, name, note in cases:
            with self.case(what):
                os.makedirs(os.path.dirname(self.path(source)), exist_ok=True)
                self.write(source, b"payload")
                self.assert_result(self.kwiltool("pack", *args), b"")
                container = self.read(output)
                fields = parse(container)
                self.assertEqual(fields["file_name"], name)
                self.assertEqual(fields["note"], note)
                self.assertEqual(sorted(self.files()), sorted({source, output}))

    def test_standard_output_is_never_the_source(self):
        # pack -c appended the container to the source it was reading.
        self.write("notes.txt", b"some text\n" * 1000)
        for to_stdout in (["-c"], ["-o", "-"]):
            with self.subTest(to_stdout=to_stdout):
                with open(self.path("notes.txt"), "ab") as out:
                    result = self.kwiltool("pack", *to_stdout, "notes.txt", stdout=out)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stderr, b"kwiltool: standard output: is the source file" +
                                 newline())
                self.assert_files({"notes.txt": b"some text\n" * 1000})

    def test_no_source_of_the_run_is_an_output(self):
        # The sources are packed in turn: an earlier one's container written
        # over a later source, even with -f, would lose that source before
        # it is read.
        self.write("notes.txt", b"some text")
        self.write("notes.txt.kwl", b"precious")
        result = self.kwiltool("pack", "-f", "notes.txt", "notes.txt.kwl")
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr, lines(b"kwiltool: notes.txt.kwl: is a source of this run",
                                              b"kwiltool: 1 of 2 sources failed"))
        self.assertEqual(self.read("notes.txt.kwl"), b"precious")
        self.assertEqual(parse(self.read("notes.txt.kwl.kwl"))["file_name"], b"notes.txt.kwl")

    def test_the_file_standard_input_is_is_never_an_output(self):
        # Read through a copy, standard input's file is still the source.
        self.write("a.kwl", b"precious")
        with open(self.path("a.kwl"), "rb") as source:
            result = self.kwiltool("pack", "-f", "-", "--name", "q", "-o", "a.kwl", stdin=source)
        self.assert_tool_error(result, 1, "a.kwl: is the source file")
        with open(self.path("a.kwl"), "rb") as source, open(self.path("a.kwl"), "ab") as out:
            result = self.kwiltool("pack", "-c", "-", "--name", "q", stdin=source, stdout=out)
        self.assertEqual((result.status, result.stderr),
                         (1, b"kwiltool: standard output: is the source file" + newline()))
        self.assert_files({"a.kwl": b"precious"})

    def test_force_replaces_an_existing_container(self):
        self.write("x.bin", b"new")
        self.write("x.bin.kwl", b"old container")
        self.assert_result(self.kwiltool("pack", "x.bin", "-f"), b"")
        self.convert(self.read("x.bin.kwl"), {"x.bin": b"new", "x.bin.kwl": self.read("x.bin.kwl")},
                     name="x.bin")


class OneContainerPerSource(CliTest):
    """No container of a run is written twice: a later source whose
    container is one the run wrote already is refused before anything is
    written, even with -f, and the first container stays as it was."""

    def test_default_names_and_clashes(self):
        sources = {"d1/x": b"first x", "d2/x": b"second x", "GFDL-1.2": b"1.2",
                   "GFDL-1.3": b"1.3", "notes.txt": b"text", "notes.bin": b"binary"}
        # x.kwl alone does not tell which x a line is about: each names its
        # source.
        clash = "d2/x: x.kwl: was written for d1/x earlier in this run: not replaced"
        # (what, files there before, arguments after "pack", status,
        # messages, containers made: each the one its source makes alone)
        cases = [
            ("names that differ in their extension only", {}, ["GFDL-1.2", "GFDL-1.3"], 0,
             [], {"GFDL-1.2.kwl": "GFDL-1.2", "GFDL-1.3.kwl": "GFDL-1.3"}),
            ("one base name, several extensions", {}, ["notes.txt", "notes.bin"], 0, [],
             {"notes.txt.kwl": "notes.txt", "notes.bin.kwl": "notes.bin"}),
            ("one base name in two directories", {}, ["d1/x", "d2/x"], 1,
             [clash, "1 of 2 sources failed"], {"x.kwl": "d1/x"}),
            ("the same, with -f", {}, ["-f", "d1/x", "d2/x"], 1,
             [clash, "1 of 2 sources failed"], {"x.kwl": "d1/x"}),
            ("an older container replaced once with -f, then kept", {"x.kwl": b"older"},
             ["d1/x", "d2/x", "--force"], 1, [clash, "1 of 2 sources failed"],
             {"x.kwl": "d1/x"}),
            ("an older container kept without -f", {"x.kwl": b"older"}, ["d1/x", "d2/x"], 1,
             ["d1/x: x.kwl: exists (use -f to replace it)",
              "d2/x: x.kwl: exists (use -f to replace it)", "2 of 2 sources failed"], {}),
            ("the first failed: the second may write", {}, ["d1/absent", "d2/x"], 1,
             ["d1/absent: cannot read: No such file or directory", "1 of 2 sources failed"],
             {"x.kwl": "d2/x"}),
            ("one source given twice", {}, ["notes.txt", "./notes.txt"], 1,
             ["./notes.txt: notes.txt.kwl: was written for notes.txt earlier in this run: "
              "not replaced",
              "1 of 2 sources failed"], {"notes.txt.kwl": "notes.txt"}),
        ]
        for what, before, args, status, messages, made in cases:
            with self.case(what):
                for name, data in sources.items():
                    os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                    self.write(name, data)
                references = {out: self.packed_alone(source) for out, source in made.items()}
                for name, data in before.items():
                    self.write(name, data)
                result = self.kwiltool("pack", *args)
                self.assertEqual((result.status, result.stdout), (status, b""))
                self.assertEqual(result.stderr, lines(*(f"kwiltool: {m}" for m in messages)))
                expected = {**sources, **before, **references}
                self.assert_files(expected)

    @posix_only("wine reports a name past 255 characters as a missing file")
    def test_a_name_that_cannot_be_a_container_says_how_to_name_one(self):
        # The stored name is given, so only the container's name is long.
        source = "s" * 252
        self.write(source, b"data")
        result = self.kwiltool("pack", source, "--name", "s.txt")
        self.assert_tool_error(result, 1, f"{source}.kwl: File name too long "
                                          "(name the container with -o)")
        self.assert_result(self.kwiltool("pack", source, "--name", "s.txt", "-o", "s.kwl"), b"")
        self.assertEqual(parse(self.read("s.kwl"))["file_name"], b"s.txt")


class DirectoriesAndTrees(CliTest):
    """-C DIR, -r and -v, as gzip's users type them."""

    TREE = {"docs/a.txt": b"a" * 5000, "docs/sub/b.txt": text_like(9000, seed=8),
            "docs/sub/deep/c": b"c", "docs/old.kwl": b"a container already",
            "x.bin": pseudo_random(3000, seed=9)}

    def told(self, source, container):
        """-v's line for source packed into container."""
        size, packed = len(self.TREE[source]), len(self.packed_alone(source))
        source = "./" + source if source.startswith("docs/./") else source
        return f"{source} -> {container}: {size} -> {packed} bytes, " \
               f"{(1 - packed / size) * 100:.1f}% saved"

    def test_places_and_lines(self):
        link = [] if windows_target() else ["docs/link: not a regular file: not packed"]
        tree = ["a.txt", "sub/b.txt", "sub/deep/c"]
        hint = " (see 'kwiltool --help')"
        # (what, arguments after "pack", status, lines on standard error,
        # containers made: path and source)
        cases = [
            ("-r: each container beside its file", ["-r", "docs"], 0, [],
             {f"docs/{f}.kwl": f"docs/{f}" for f in tree}),
            ("-r -C: the same places below DIR and the tree's name", ["-r", "-C", "out", "docs"],
             0, [], {f"out/docs/{f}.kwl": f"docs/{f}" for f in tree}),
            ("-r -C -v: what is made and left out, in order of name",
             ["--recursive", "--directory=out", "-v", "docs/"], 0,
             ["docs/a.txt: made directory out/docs",
              lambda: self.told("docs/a.txt", "out/docs/a.txt.kwl"), *link,
              "docs/old.kwl: a container already: not packed",
              "docs/sub/b.txt: made directory out/docs/sub",
              lambda: self.told("docs/sub/b.txt", "out/docs/sub/b.txt.kwl"),
              "docs/sub/deep/c: made directory out/docs/sub/deep",
              lambda: self.told("docs/sub/deep/c", "out/docs/sub/deep/c.kwl")],
             {f"out/docs/{f}.kwl": f"docs/{f}" for f in tree}),
            ("-r of a tree named '.': straight below DIR", ["-r", "-C", "out", "docs/."], 0, [],
             {f"out/{f}.kwl": f"docs/{f}" for f in tree}),
            ("-C without -r", ["-C", "out", "x.bin", "docs/a.txt"], 0, [],
             {"out/x.bin.kwl": "x.bin", "out/a.txt.kwl": "docs/a.txt"}),
            ("-o below -C", ["-C", "out", "-o", "y.kwl", "x.bin"], 0, [],
             {"out/y.kwl": "x.bin"}),
            ("-v of one source", ["-v", "x.bin"], 0,
             [lambda: self.told("x.bin", "x.bin.kwl")], {"x.bin.kwl": "x.bin"}),
            ("-r of a file: as without", ["-r", "x.bin"], 0, [], {"x.bin.kwl": "x.bin"}),
            ("a directory without -r", ["docs", "x.bin"], 1,
             ["kwiltool: docs: is a directory (use -r)", "kwiltool: 1 of 2 sources failed"],
             {"x.bin.kwl": "x.bin"}),
            ("-C into a missing directory", ["-C", "missing", "x.bin"], 1,
             ["kwiltool: missing: cannot write below: No such file or directory"], {}),
            ("-r with -o", ["-r", "docs", "-o", "y.kwl"], 2,
             ["kwiltool: -r takes no -o or -c" + hint], {}),
            ("-c with -C", ["-c", "x.bin", "-C", "out"], 2,
             ["kwiltool: -c (or -o -) takes one SOURCE and no -C or other -o" + hint], {}),
            ("-o - with -C", ["-o", "-", "x.bin", "-C", "out"], 2,
             ["kwiltool: -c (or -o -) takes one SOURCE and no -C or other -o" + hint], {}),
        ]
        for what, args, status, messages, made in cases:
            with self.case(what):
                for name, data in self.TREE.items():
                    os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
                    self.write(name, data)
                if not windows_target():
                    os.symlink("a.txt", self.path("docs", "link"))
                os.mkdir(self.path("out"))
                references = {out: self.packed_alone(source) for out, source in made.items()}
                expected = lines(*(m() if callable(m) else m for m in messages))
                result = self.kwiltool("pack", *args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, b"", expected))
                self.assert_files({**self.TREE, **references})

    @posix_only("wine does not see Unix symbolic links as links")
    def test_recursion_never_follows_a_link(self):
        # A link to a directory outside the tree, and one to a file there:
        # neither is followed, and nothing is written outside.
        os.makedirs(self.path("outside"))
        self.write("outside/secret.txt", b"not for packing")
        os.makedirs(self.path("docs"))
        self.write("docs/a.txt", b"a")
        os.symlink("../outside", self.path("docs", "dir-link"))
        os.symlink("../outside/secret.txt", self.path("docs", "file-link"))
        for args in (["-r", "docs"], ["-r", "-C", "out", "docs"]):
            with self.subTest(args=args):
                os.makedirs(self.path("out"), exist_ok=True)
                result = self.kwiltool("pack", "-v", *args)
                self.assertEqual(result.status, 0, result.stderr)
                self.assertIn(b"docs/dir-link: not a regular file: not packed\n", result.stderr)
                self.assertIn(b"docs/file-link: not a regular file: not packed\n", result.stderr)
                self.assertEqual(os.listdir(self.path("outside")), ["secret.txt"])

    @posix_only("wine does not see Unix symbolic links as links")
    def test_a_link_planted_below_dir_is_never_followed(self):
        # -r -C makes the tree's directories below DIR; one that is a link
        # there already is refused, even with -f, and its target untouched.
        for level in ("out/docs", "out/docs/sub"):
            with self.case(level=level):
                os.makedirs(self.path("docs", "sub"))
                self.write("docs/sub/b.txt", b"b")
                os.makedirs(self.path("elsewhere"))
                os.makedirs(self.path(os.path.dirname(level)), exist_ok=True)
                os.symlink(os.path.relpath(self.path("elsewhere"),
                                           self.path(os.path.dirname(level))), self.path(level))
                result = self.kwiltool("pack", "-f", "-r", "-C", "out", "docs")
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stderr, lines(
                    "kwiltool: out/docs/sub/b.txt.kwl: cannot write: Not a directory"))
                self.assertEqual(os.listdir(self.path("elsewhere")), [])


class TreeChangedDuringTheWalk(CliTest):
    """pack -r while another program swaps an entry it listed for a link:
    the link is never followed, and the entry counts as one that could not
    be read. Guards: the walk opened each directory and file again by its
    whole path, following a link put there meanwhile, and packed a file of
    another user's into a container anyone could read."""

    def start_walk(self, *args, watch="docs"):
        """Starts pack -r with args once a.txt is being packed, and returns
        its Popen: on POSIX under strace, which holds every move into place
        back a second, so that the entries after a.txt are opened only
        after the test has swapped them; under wine, with a.txt large
        enough to take longer than a swap."""
        command = CONFIG["exec_prefix"] + [CONFIG["kwiltool"], "pack", "-T", "1", *args]
        if not windows_target():
            command = self.strace_injecting("rename,renameat,renameat2:delay_enter=1000000",
                                            "holds pack back with strace") + command
        process = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 120
        while not any(n.startswith(".kwiltool-") for n in os.listdir(self.path(watch))):
            self.assertIsNone(process.poll(), "pack ended before a.txt was packed")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        return process

    def make_tree(self):
        os.makedirs(self.path("docs", "sub"))
        # Large under wine, where nothing holds pack back but a.txt's size.
        self.write("docs/a.txt", text_like(8 * MiB if windows_target() else 4096, seed=4))
        self.write("docs/b", b"mine")
        self.write("docs/sub/c", b"mine too")
        os.makedirs(self.path("private"))
        self.write("private/secret", b"another user's")
        os.chmod(self.path("private", "secret"), 0o600)
        os.chmod(self.path("private"), 0o700)

    @posix_only("wine shows a Unix link to a file as the file itself")
    def test_a_file_swapped_for_a_link(self):
        self.make_tree()
        process = self.start_walk("-r", "docs")
        os.remove(self.path("docs", "b"))
        os.symlink(self.path("private", "secret"), self.path("docs", "b"))
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual((process.returncode, stdout), (1, b""))
        self.assertEqual(stderr, lines("kwiltool: docs/b: cannot read: not a regular file",
                                       "kwiltool: 1 of 3 sources failed"))
        self.assertEqual(sorted(os.listdir(self.path("docs"))),
                         ["a.txt", "a.txt.kwl", "b", "sub"])
        self.assertTrue(os.path.exists(self.path("docs", "sub", "c.kwl")))

    def test_a_directory_renamed_while_the_walk_is_in_it(self):
        # The walk holds the directory it is in: renamed, and a link to
        # another user's directory put under its old name, it is still the
        # one packed in, and nothing is read or written through the link.
        # Guards: under wine the files were opened by their joined paths,
        # which then led through the link. (wine, which cannot open within
        # a directory a Unix program renamed, fails the rest instead.)
        os.makedirs(self.path("docs", "sub"))
        names = [f"a{i:03}" for i in range(200)]
        for name in names:
            self.write(f"docs/sub/{name}", text_like(64 * 1024 if windows_target() else 64,
                                                     seed=len(name)))
        os.makedirs(self.path("docs", "sub", "zdeep"))
        self.write("docs/sub/zdeep/f.txt", b"mine")
        os.makedirs(self.path("private", "zdeep"))
        self.write("private/a199", b"another user's")
        self.write("private/zdeep/f.txt", b"another user's")
        process = self.start_walk("-r", "docs", watch="docs/sub")
        os.rename(self.path("docs", "sub"), self.path("docs", "moved"))
        os.symlink(self.path("private"), self.path("docs", "sub"))
        stdout, stderr = process.communicate(timeout=300)
        self.assertEqual(sorted(os.listdir(self.path("private"))), ["a199", "zdeep"])
        self.assertEqual(os.listdir(self.path("private", "zdeep")), ["f.txt"])
        if windows_target():
            return
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.path("docs", "moved"))),
                         sorted(names + [n + ".kwl" for n in names] + ["zdeep"]))
        self.assertEqual(sorted(os.listdir(self.path("docs", "moved", "zdeep"))),
                         ["f.txt", "f.txt.kwl"])

    def test_a_directory_swapped_for_a_link(self):
        self.make_tree()
        process = self.start_walk("-r", "docs")
        os.rename(self.path("docs", "sub"), self.path("moved"))
        os.symlink(self.path("private"), self.path("docs", "sub"))
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual((process.returncode, stdout), (1, b""))
        self.assertEqual(stderr, lines("kwiltool: docs/sub: cannot read: Not a directory",
                                       "kwiltool: 1 of 3 sources failed"))
        self.assertEqual(sorted(os.listdir(self.path("private"))), ["secret"])
        self.assertEqual(sorted(os.listdir(self.path("docs"))),
                         ["a.txt", "a.txt.kwl", "b", "b.kwl", "sub"])


DEFLATE_SETUPS = ("compress", "compress2", "deflateInit_", "deflateInit2_")

# What a chunk that deflate is made to find too large begins with.
DOES_NOT_FIT = "DOES NOT FIT|"


def stored_form(chunk):
    """chunk's record as one stored block: the prefix, the zlib header of
    level 0, the final stored block's header, chunk, and its Adler-32."""
    return framed(b"\x78\x01" b"\x01" + struct.pack("<HH", len(chunk), len(chunk) ^ 0xFFFF)
                  + chunk + struct.pack(">I", zlib.adler32(chunk)))


class ZlibUse(CliTest):
    def test_one_deflate_state_per_pack_and_one_compression_per_chunk(self):
        # Guards against a deflate state set up and torn down for every
        # chunk, which makes packing slow in the kernel, and against an
        # incompressible chunk compressed a second time to be cut to fit.
        # On a few processors, so that the most threads pack runs on stay
        # few beside the chunks.
        pinned, threads = first_processors(4)
        for what, data in (("text", text_like(MiB)), ("random", pseudo_random(MiB))):
            for level in ("0", "1", "9"):
                with self.case(what, level=level):
                    self.write("x.bin", data)
                    result, calls = self.with_zlib_calls("kwiltool", "pack", "x.bin",
                                                         "-l", level, preexec_fn=pinned)
                    self.assert_result(result, b"")
                    records = len(parse(self.read("x.bin.kwl"))["records"])
                    # zlib's own calls to itself may be counted too: at
                    # most one of each for each thread and one for the run,
                    # not one per chunk.
                    self.assertLessEqual(max(calls[f] for f in DEFLATE_SETUPS), threads + 1,
                                         calls)
                    self.assertLessEqual(calls["deflate"], records, calls)

    def test_a_failing_zlib_call_fails_the_pack(self):
        # Guards against a zlib result ignored: a memory error in compress2
        # would give a one-byte record and a pack that reports success.
        data = text_like(50_000) + pseudo_random(20_000)
        for function in DEFLATE_SETUPS + ("deflate", "deflateReset"):
            for code in (-4, -2):  # Z_MEM_ERROR, Z_STREAM_ERROR
                with self.case(function, code=code):
                    self.write("x.bin", data)
                    result, calls = self.with_zlib_calls(
                        "kwiltool", "pack", "x.bin", fail=f"{function}:{code}")
                    if calls[function] == 0:
                        self.assert_result(result, b"")
                        self.convert(self.read("x.bin.kwl"),
                                     {"x.bin": data, "x.bin.kwl": self.read("x.bin.kwl")},
                                     name="x.bin")
                        continue
                    self.assertEqual((result.status, result.stdout), (1, b""))
                    self.assertRegex(result.stderr, rb"^kwiltool: x\.bin: cannot compress: "
                                                    rb"[^\n]+\n$")
                    self.assert_files({"x.bin": data})

    def test_a_chunk_whose_stream_does_not_fit_is_stored(self):
        # zlib does not promise that a chunk's stream fits the window; here
        # deflate fills its room for the chunks that begin with DOES_NOT_FIT.
        # Those are stored, one record each still, and every other chunk is
        # what it is in a pack where all fit, whatever the thread count.
        cases = [
            # (what, size, level, the chunks that do not fit). A segment is
            # 64 chunks: 0 and 64 are a thread's first, 63 a segment's last,
            # and 600 the short last chunk, 1000 bytes.
            ("across segments", 600 * 4083 + 1000, "9", [0, 1, 63, 64, 65, 255, 256, 600]),
            ("a last chunk short enough for a one-byte prefix", 4083 + 60, "1", [1]),
        ]
        for what, size, level, too_large in cases:
            with self.case(what):
                data = bytearray(text_like(size, seed=8))
                for k in too_large:
                    data[k * 4083:k * 4083 + len(DOES_NOT_FIT)] = DOES_NOT_FIT.encode()
                data = bytes(data)
                chunks = [data[at:at + 4083] for at in range(0, size, 4083)]
                self.write("src.bin", data)
                self.assert_result(self.kwiltool("pack", "src.bin", "-l", level,
                                                 "-o", "fits.kwl"), b"")
                fits = [prefix + stream
                        for _, prefix, stream in parse(self.read("fits.kwl"))["records"]]
                containers, deflates = {}, {}
                for threads in ("1", "4"):
                    out = f"T{threads}.kwl"
                    result, calls = self.with_zlib_calls(
                        "kwiltool", "pack", "src.bin", "-l", level, "-T", threads, "-o", out,
                        full=DOES_NOT_FIT)
                    self.assert_result(result, b"")
                    containers[threads], deflates[threads] = self.read(out), calls["deflate"]
                container = containers["1"]
                self.assertEqual(containers["4"], container, "-T 4 as -T 1")
                records = [prefix + stream for _, prefix, stream in parse(container)["records"]]
                self.assertEqual(len(records), len(chunks), "one record per chunk")
                for k, (chunk, got) in enumerate(zip(chunks, records)):
                    if k in too_large:
                        self.assertNotEqual(fits[k], stored_form(chunk))
                        self.assertEqual(got, stored_form(chunk), f"chunk {k}")
                        if len(chunk) == 4083:
                            self.assertEqual(len(got), WINDOW, f"chunk {k}")
                    else:
                        self.assertEqual(got, fits[k], f"chunk {k}")
                RoundTrip.assert_layout(self, container, data, b"src.bin", b"")
                # A chunk that does not fit is not compressed a second time.
                self.assertLessEqual(max(deflates.values()), len(chunks), deflates)
                count = len(records)
                self.assert_result(self.kwiltool("check", "T1.kwl", "-q"), lines(
                    f"T1.kwl: summary: {count} records: {count} ok, 0 overlong, 0 damaged, "
                    f"0 outside limits; kwil2file writes {size} bytes to src.bin"))
                for name in ("src.bin", "fits.kwl", "T1.kwl", "T4.kwl"):
                    os.remove(self.path(name))
                self.convert(container, {"src.bin": data}, name="src.bin")


class OutputInPlace(CliTest):
    """The finished container is moved into place without replacing a file
    that is there, on a local file system and on FAT, the file system of
    the device's memory cards."""

    def places(self):
        """(what, directory) for each kind of file system to pack onto."""
        os.mkdir(self.path("local"))
        places = [("local", self.path("local"))]
        # Under wine a stream that reads back what it wrote on a FUSE mount
        # of FAT gets other bytes: that would test wine with fusefat.
        if not windows_target():
            places.append(("FAT", self.mount_fat()))
        return places

    def test_moved_into_place_and_an_existing_output_kept(self):
        # FAT has no hard links: a move into place that takes one fails
        # there with "Operation not permitted", and only -f would work.
        first, second = text_like(100_000), pseudo_random(50_000)
        self.write("note.txt", first)
        self.write("other.txt", second)
        for what, place in self.places():
            with self.subTest(what):
                out = os.path.join(place, "note.kwl")
                self.assert_result(self.kwiltool("pack", "note.txt", "-o", out), b"")
                container = self.read(out)
                self.assertEqual(sorted(os.listdir(place)), ["note.kwl"])
                self.assert_tool_error(self.kwiltool("pack", "other.txt", "-o", out), 1,
                                       f"{out}: exists (use -f to replace it)")
                self.assertEqual(self.read(out), container)
                self.assert_result(self.kwiltool("pack", "other.txt", "-o", out, "-f"), b"")
                self.assertEqual(sorted(os.listdir(place)), ["note.kwl"])
                os.mkdir(os.path.join(place, "back"))
                result = self.kwil2file(out, cwd=os.path.join(place, "back"))
                self.assertEqual(result.status, 0)
                self.assertEqual(self.read(place, "back", "other.txt"), second)

    @posix_only("stopping and continuing a process take POSIX signals")
    def test_an_output_made_while_packing_is_not_replaced(self):
        # The output appears after pack has looked for it: only the move
        # itself can refuse it, and must, also where it reserves the name
        # first (FAT).
        data = random.Random(3).randbytes(16 << 20)
        self.write("big.bin", data)
        for what, place in self.places():
            with self.subTest(what):
                out = os.path.join(place, "big.kwl")
                process = self.start_kwiltool("pack", "big.bin", "-l", "1", "-o", out, watch=place)
                process.send_signal(signal.SIGSTOP)
                with open(out, "wb") as f:
                    f.write(b"made meanwhile")
                process.send_signal(signal.SIGCONT)
                stdout, stderr = process.communicate(timeout=300)
                self.assertEqual((process.returncode, stdout), (1, b""))
                self.assertEqual(stderr,
                                 f"kwiltool: {out}: exists (use -f to replace it)\n".encode())
                self.assertEqual(self.read(out), b"made meanwhile")
                self.assertEqual(sorted(os.listdir(place)), ["big.kwl"])


class Conventions(CliTest):
    """Several sources, '-' for standard input, -c for standard output, -k."""

    def packed(self, *args):
        """The container pack writes for args with -o, then removed."""
        self.assert_result(self.kwiltool("pack", *args, "-o", "reference.kwl"), b"")
        container = self.read("reference.kwl")
        os.remove(self.path("reference.kwl"))
        return container

    def test_sources_and_outputs(self):
        one, two = text_like(20_000, seed=4), pseudo_random(9_000, seed=5)
        hint = " (see 'kwiltool --help')"
        # (what, args, standard input or None, status, stderr, containers
        # made: each as packing a file under a stored name makes it)
        cases = [
            ("several sources, each its own container", ["one.txt", "two.bin"], None, 0,
             b"", {"one.txt.kwl": ("one.txt", "one.txt"),
                   "two.bin.kwl": ("two.bin", "two.bin")}),
            ("the others are still packed", ["one.txt", "none.bin", "two.bin"], None,
             1, b"kwiltool: none.bin: cannot read: No such file or directory\n"
                b"kwiltool: 1 of 3 sources failed\n",
             {"one.txt.kwl": ("one.txt", "one.txt"), "two.bin.kwl": ("two.bin", "two.bin")}),
            ("'-' from a pipe with --name", ["-", "--name", "n.txt"], one, 0, b"",
             {"n.txt.kwl": ("one.txt", "n.txt")}),
            ("'-' from a pipe with -o", ["-o", "p.kwl", "-", "--name=n.txt"], two, 0, b"",
             {"p.kwl": ("two.bin", "n.txt")}),
            ("'-' without --name", ["-"], one, 2,
             b"kwiltool: '-' as SOURCE needs --name" + hint.encode() + b"\n", {}),
            ("-k is accepted and the source stays", ["-k", "one.txt"], None, 0, b"",
             {"one.txt.kwl": ("one.txt", "one.txt")}),
            ("-c of one source", ["-c", "two.bin"], None, 0, b"", {}),
            ("-c of a pipe", ["--stdout", "-", "--name", "two.bin"], two, 0, b"", {}),
            ("-c with two sources", ["-c", "one.txt", "two.bin"], None, 2,
             b"kwiltool: -c (or -o -) takes one SOURCE and no -C or other -o" +
             hint.encode() + b"\n", {}),
            # "-o -" is -c.
            ("-o - of one source", ["two.bin", "-o", "-"], None, 0, b"", {}),
            ("-o- of a pipe", ["-o-", "-", "--name", "two.bin"], two, 0, b"", {}),
            ("--output=- with two sources", ["--output=-", "one.txt", "two.bin"], None, 2,
             b"kwiltool: -c (or -o -) takes one SOURCE and no -C or other -o" +
             hint.encode() + b"\n", {}),
        ]
        for what, args, data, status, stderr, made in cases:
            with self.case(what):
                self.write("one.txt", one)
                self.write("two.bin", two)
                references = {out: self.packed(source, "--name", name) for out, (source, name)
                              in made.items()}
                to_stdout = any(arg in ("-c", "--stdout", "-o-", "--output=-") or
                                (arg, after) == ("-o", "-")
                                for arg, after in zip(args, args[1:] + [None]))
                stdout_reference = self.packed("two.bin") if to_stdout else b""
                result = (self.kwiltool("pack", *args) if data is None
                          else self.run_piped("kwiltool", ["pack", *args], data))
                if windows_target():
                    stderr = stderr.replace(b"\n", b"\r\n")
                self.assertEqual((result.status, result.stderr), (status, stderr))
                self.assertEqual(result.stdout, stdout_reference if status == 0 else b"")
                self.assertEqual(self.files(), {"one.txt": one, "two.bin": two,
                                                **references})

    @posix_only("a pseudo-terminal is POSIX")
    def test_no_container_to_a_terminal(self):
        self.write("x.bin", b"data")
        for to_stdout in (["-c"], ["-o", "-"]):
            with self.subTest(to_stdout=to_stdout):
                status, seen, stderr = self.run_on_terminal(
                    "kwiltool", ["pack", *to_stdout, "x.bin"], terminal="stdout")
                self.assertEqual(seen, b"", "nothing reached the terminal")
                self.assertEqual((status, stderr),
                                 (1, b"kwiltool: a container is not written to a terminal; "
                                     b"redirect standard output\n"))
                self.assertEqual(self.files_listed(), ["x.bin"])

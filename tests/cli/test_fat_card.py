"""The device's memory card: FAT, mounted through FUSE, where one file has
another inode number for each spelling of its name. The container and the
source are never an output, however the name is spelled."""
import os
import shutil

from harness import (OPEN_FAILED, REDIRECTIONS, CliTest, chunks, errors, lines, pack, parse,
                     posix_only, pseudo_random, reading, record, rules_output, text_like,
                     writing)

DATA = b"a letter from the card\n" * 400


@posix_only("a FAT image mounted through FUSE is a Linux file system here")
class CaseFoldingCard(CliTest):
    def setUp(self):
        super().setUp()
        self.card = self.mount_fat()

    def on_card(self, *parts):
        return os.path.join(self.card, *parts)

    def write_card(self, name, data):
        with open(self.on_card(name), "wb") as f:
            f.write(data)

    def read_card(self, name):
        with open(self.on_card(name), "rb") as f:
            return f.read()

    def clear_card(self):
        for name in os.listdir(self.card):
            if os.path.isdir(self.on_card(name)):
                shutil.rmtree(self.on_card(name))
            else:
                os.remove(self.on_card(name))

    def test_a_container_packed_onto_the_card_is_whole(self):
        # pack writes the records after room for the table and the table
        # last, over the room: the card's driver lost a rewrite of a file's
        # last cluster, so that a small container kept a header of zeros.
        # Sizes whose records end within the first cluster, just short of
        # the 256 KiB the first records are held in memory for, just past
        # it, and far past it.
        sources = [("a few bytes", b"a few bytes\n", "9"), ("one chunk", DATA[:4083], "9"),
                   ("text", DATA, "9"), ("records short of 256 KiB", pseudo_random(250_000), "0"),
                   ("records past 256 KiB", pseudo_random(270_000), "0"),
                   ("3 MB of text", text_like(3_000_000), "9")]
        for what, data, level in sources:
            with self.subTest(what):
                self.clear_card()
                self.write("notes.txt", data)
                self.write_card("notes.txt", data)
                for cwd in (self.dir, self.card):
                    self.assert_result(self.kwiltool("pack", "-f", "-l", level, "notes.txt",
                                                     cwd=cwd), b"")
                expected = self.read("notes.txt.kwl")
                self.assertEqual(self.read_card("notes.txt.kwl"), expected)
                self.assertEqual(rules_output(expected), data)

    def test_kwil2file_never_writes_over_its_container(self):
        # The stored name is the container's own in other letters: opening
        # it for writing emptied the container the run was reading.
        for stored in (b"C.KWL", b"c.KWL", b"C.kwl"):
            for container_path in ("c.kwl", "./c.kwl", os.path.join("..", "card", "c.kwl")):
                with self.subTest(stored=stored, container=container_path):
                    self.clear_card()
                    container = pack([record(c) for c in chunks(DATA)], name=stored)
                    self.write_card("c.kwl", container)
                    result = self.kwil2file(container_path, cwd=self.card)
                    self.assert_result(result, lines(reading(container_path), writing(stored),
                                                     b"Unable to open file for writing"))
                    self.assertEqual(os.listdir(self.card), ["c.kwl"])
                    self.assertEqual(self.read_card("c.kwl"), container)

    def test_an_input_reached_through_a_link_is_still_an_input(self):
        # The names compared are those the card keeps: a link elsewhere to
        # the container, /dev/stdin, or to the source, named it under
        # another name and let the run write over it.
        container = pack([record(c) for c in chunks(DATA)], name=b"C.KWL")
        link, source_link = self.path("lnk.kwl"), self.path("src.txt")
        os.symlink(self.on_card("c.kwl"), link)
        os.symlink(self.on_card("notes.txt"), source_link)
        runs = [
            ("kwil2file through a link", ["kwil2file", link], None),
            ("kwil2file of standard input", ["kwil2file", "/dev/stdin"], "c.kwl"),
            ("unpack through a link", ["kwiltool", "unpack", "-f", link], None),
            ("pack of a source through a link",
             ["kwiltool", "pack", "-f", source_link, "-o", "NOTES.TXT"], None),
        ]
        for what, command, stdin in runs:
            with self.subTest(what):
                self.clear_card()
                self.write_card("c.kwl", container)
                self.write_card("notes.txt", DATA)
                program, *args = command
                if stdin is None:
                    result = self.run_program(program, args, cwd=self.card)
                else:
                    with open(self.on_card(stdin), "rb") as f:
                        result = self.run_program(program, args, cwd=self.card, stdin=f)
                if program == "kwil2file":
                    self.assertTrue(result.stdout.endswith(b"Unable to open file for writing\n"),
                                    result.stdout)
                else:
                    self.assertEqual(result.status, 1, result.stderr)
                self.assertEqual(sorted(os.listdir(self.card)), ["c.kwl", "notes.txt"])
                self.assertEqual(self.read_card("c.kwl"), container)
                self.assertEqual(self.read_card("notes.txt"), DATA)

    def test_standard_output_is_never_the_input_in_other_letters(self):
        # Standard output redirected into the input under another spelling:
        # the descriptor's own path, as the system resolves it, is compared.
        container = pack([record(c) for c in chunks(DATA)], name=b"q.txt")
        runs = [(["pack", "-c", "X.KWL", "--name", "q.bin"], "x.kwl", DATA,
                 "standard output: is the source file"),
                (["unpack", "-c", "C.KWL"], "c.kwl", container,
                 "standard output: is the container itself")]
        for args, name, data, message in runs:
            with self.subTest(args[0]):
                self.clear_card()
                self.write_card(name, data)
                with open(self.on_card(name), "ab") as out:
                    result = self.run_program("kwiltool", args, cwd=self.card, stdout=out)
                self.assertEqual((result.status, result.stderr),
                                 (1, f"kwiltool: {message}\n".encode()))
                self.assertEqual(self.read_card(name), data)

    def test_kwil2file_never_writes_into_its_own_lines_in_other_letters(self):
        # Guards: standard output was compared with the output by inode
        # alone, which the card gives each spelling anew: the converted
        # bytes went over the run's own lines.
        for stored, redirected in ((b"hello.txt", "HELLO.TXT"), (b"Notes.TXT", "notes.txt")):
            for what, flags in REDIRECTIONS:
                with self.subTest(stored=stored, redirection=what):
                    self.clear_card()
                    self.write_card("c.kwl", pack([record(DATA)], name=stored))
                    self.write_card(redirected, b"")
                    fd = os.open(self.on_card(redirected), flags, 0o666)
                    try:
                        result = self.kwil2file("c.kwl", cwd=self.card, stdout=fd)
                    finally:
                        os.close(fd)
                    self.assertEqual((result.status, result.stderr), (0, b""))
                    self.assertEqual(sorted(os.listdir(self.card)),
                                     sorted(["c.kwl", redirected]))
                    self.assertEqual(self.read_card(redirected),
                                     lines(reading("c.kwl"), writing(stored), OPEN_FAILED))

    def test_pack_never_writes_over_its_source(self):
        for output in ("NOTES.TXT", "Notes.txt", os.path.join(self.card, "notes.TXT")):
            for force in ([], ["-f"]):
                with self.subTest(output=output, force=force):
                    self.clear_card()
                    self.write_card("notes.txt", DATA)
                    result = self.kwiltool("pack", *force, "notes.txt", "-o", output,
                                           cwd=self.card)
                    self.assert_tool_error(result, 1, f"{output}: is the source file")
                    self.assertEqual(os.listdir(self.card), ["notes.txt"])
                    self.assertEqual(self.read_card("notes.txt"), DATA)

    def test_unpack_never_writes_over_its_container(self):
        for stored, args in ((b"C.KWL", ["-f", "c.kwl"]), (b"C.Kwl", ["-f", "c.kwl"]),
                             (b"c.KWL", ["-f", "-C", ".", "./c.kwl"]),
                             (b"x.bin", ["-f", "c.kwl", "-o", "C.KWL"])):
            with self.subTest(stored=stored, args=args):
                self.clear_card()
                container = pack([record(c) for c in chunks(DATA)], name=stored)
                self.write_card("c.kwl", container)
                result = self.kwiltool("unpack", *args, cwd=self.card)
                self.assertEqual(result.status, 1)
                self.assertTrue(result.stderr.endswith(b": is the container itself\n"),
                                result.stderr)
                self.assertEqual(os.listdir(self.card), ["c.kwl"])
                self.assertEqual(self.read_card("c.kwl"), container)

    def test_no_output_of_a_run_is_written_twice_in_other_letters(self):
        # On the card NOTES.kwl and notes.kwl are one file, numbered once
        # per spelling: the second output would replace the first.
        container_a = pack([record(b"from a")], name=b"NOTES")
        container_b = pack([record(b"from b")], name=b"notes")
        # (what, arguments, the output both give, the line about it, the
        # last line)
        runs = [("pack", ["pack", "-f", "a/NOTES", "b/notes"], "notes.kwl",
                 "b/notes: notes.kwl: was written for a/NOTES", "1 of 2 sources failed"),
                ("unpack", ["unpack", "-f", "a.kwl", "b.kwl"], "notes",
                 "b.kwl: notes: was written for a.kwl", "1 of 2 containers failed")]
        for what, args, clash, refused, count in runs:
            with self.subTest(what):
                self.clear_card()
                for directory in ("a", "b"):
                    os.mkdir(self.on_card(directory))
                self.write_card("a/NOTES", b"from a")
                self.write_card("b/notes", b"from b")
                self.write_card("a.kwl", container_a)
                self.write_card("b.kwl", container_b)
                result = self.kwiltool(*args, cwd=self.card)
                self.assertEqual(result.status, 1, result.stderr)
                # Said of the second, whose output the name alone does not
                # tell from the first's.
                self.assertEqual(result.stderr, errors(
                    f"{refused} earlier in this run: not replaced", count))
                names = [n for n in os.listdir(self.card) if n.lower() == clash]
                self.assertEqual(len(names), 1, os.listdir(self.card))
                if what == "unpack":
                    self.assertEqual(self.read_card(names[0]), b"from a")
                else:
                    self.assertEqual(parse(self.read_card(names[0]))["file_name"], b"NOTES")

    def test_a_default_name_the_card_will_not_take_says_how_to_name_one(self):
        # FAT takes no '?' in a name, which the file system underneath says
        # only when the file is made there: refused before, by FAT's rule.
        self.write("q?x", DATA)
        result = self.kwiltool("pack", "-C", self.card, "q?x")
        self.assert_tool_error(result, 1, f"{self.card}/q?x.kwl: the file system there takes "
                                          "no such name (name the container with -o)")
        self.assertEqual(os.listdir(self.card), [])
        # Found by -r, which takes no -o, such a file is to be packed alone.
        os.mkdir(self.path("tree"))
        self.write("tree/a|b", DATA)
        result = self.kwiltool("pack", "-r", "-C", self.card, "tree")
        self.assert_tool_error(result, 1, f"{self.card}/tree/a|b.kwl: the file system there "
                                          "takes no such name (pack it alone, naming the "
                                          "container with -o)")

    def test_check_and_list_say_what_the_card_will_not_take(self):
        # Guards: check and list said "kwil2file writes 6 bytes to a?b", and
        # kwil2file, run there, said "Unable to open file for writing": FAT
        # takes no '?' in a name, which only making the file tells. A
        # directory that folds case is judged by FAT's rules.
        refusal = b"a name the file system there does not take"
        # Beside the container, and in an empty directory, which has no name
        # to look up in other letters: its file system's kind tells.
        for stored, beside in ((b"a?b", True), (b"x|y.txt", True), (b"q*", False),
                               (b"d\x7fel", False)):
            with self.subTest(stored=stored, beside=beside):
                self.clear_card()
                where = self.card if beside else self.on_card("empty")
                if not beside:
                    os.mkdir(where)
                path = self.on_card("c.kwl") if beside else os.path.join(self.dir, "c.kwl")
                with open(path, "wb") as f:
                    f.write(pack([record(DATA)], name=stored))
                checked = self.kwiltool("check", path, cwd=where)
                listed = self.kwiltool("list", path, cwd=where)
                converted = self.kwil2file(path, cwd=where)
                self.assertEqual(converted.stdout, lines(reading(path), writing(stored),
                                                         OPEN_FAILED))
                self.assertEqual(checked.status, 1, checked.stdout)
                self.assertTrue(checked.stdout.endswith(
                    b"; kwil2file writes no file here: the stored name is " + refusal + b"\n"),
                    checked.stdout)
                self.assertEqual(listed.status, 1)
                self.assertIn(b"(refused here: " + refusal + b")", listed.stdout)
                self.assertEqual(os.listdir(self.card), ["c.kwl" if beside else "empty"])
                self.assertEqual(os.listdir(where), ["c.kwl"] if beside else [])

    def test_check_says_kwil2file_would_refuse_its_own_container(self):
        container = pack([record(c) for c in chunks(DATA)], name=b"C.KWL")
        self.write_card("c.kwl", container)
        result = self.kwiltool("check", "c.kwl", cwd=self.card)
        self.assertEqual(result.status, 1, result.stdout)
        self.assertIn(b"  (refused here: the container itself)\n", result.stdout)
        self.assertTrue(result.stdout.endswith(
            b"; kwil2file writes no file here: the stored name is the container itself\n"),
            result.stdout)


@posix_only("links and preserved times are made with POSIX calls here")
class CaseSensitiveDisk(CliTest):
    def test_a_lookalike_in_other_letters_is_another_file(self):
        # Where the directory does not fold case, a copy under the name in
        # other letters, of the same size and time (cp -p), is a file of
        # its own, which kwil2file writes as the container asks.
        container = pack([record(c) for c in chunks(DATA)], name=b"C.KWL")
        self.write("c.kwl", container)
        shutil.copy2(self.path("c.kwl"), self.path("C.KWL"))
        # Another lookalike does not make the directory one that folds case.
        shutil.copy2(self.path("c.kwl"), self.path("c.KWL"))
        result = self.kwil2file("c.kwl")
        self.assert_result(result, lines(reading("c.kwl"), writing(b"C.KWL")))
        self.assertEqual(self.read("C.KWL"), DATA)
        self.assertEqual(self.read("c.kwl"), container)

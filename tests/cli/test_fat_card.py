"""The device's memory card: FAT, mounted through FUSE, where one file has
another inode number for each spelling of its name. The container and the
source are never an output, however the name is spelled."""
import os

from harness import CliTest, chunks, lines, pack, posix_only, reading, record, writing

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
            os.remove(self.on_card(name))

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

    def test_check_says_kwil2file_would_refuse_its_own_container(self):
        container = pack([record(c) for c in chunks(DATA)], name=b"C.KWL")
        self.write_card("c.kwl", container)
        result = self.kwiltool("check", "c.kwl", cwd=self.card)
        self.assertEqual(result.status, 1, result.stdout)
        self.assertIn(b"  (refused here: the container itself)\n", result.stdout)
        self.assertTrue(result.stdout.endswith(
            b"; kwil2file writes no file here: the stored name is the container itself\n"),
            result.stdout)

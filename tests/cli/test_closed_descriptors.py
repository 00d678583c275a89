"""Standard input, output or error closed by the caller: no file the
programs open takes their place, and reading or writing one fails as it
would on a closed descriptor."""
import os

from harness import CONFIG, CliTest, chunks, lines, pack, parse, posix_only, reading, record, writing

DATA = b"the source file\n" * 300
BAD_DESCRIPTOR = "Bad file descriptor"


def closing(fd):
    """A preexec_fn that closes fd in the child, as `<&-` does."""
    return lambda: os.close(fd)


@posix_only("closing a standard descriptor before the program starts is POSIX")
class ClosedDescriptors(CliTest):
    def setUp(self):
        super().setUp()
        if CONFIG["exec_prefix"]:
            self.skipTest("a prefix such as valgrind needs the standard descriptors itself")
        self.container = pack([record(c) for c in chunks(DATA)], name=b"out.bin")

    def test_kwiltool_with_a_descriptor_closed(self):
        # A closed standard input once became the spool's number, which was
        # then copied into itself: an empty container, status 0.
        cases = [
            # (what, arguments, descriptors closed in turn, status, stderr,
            # file written)
            ("pack '-' from a closed input", ["pack", "-", "--name", "out.bin", "-o", "p.kwl"],
             [0], 1, f"kwiltool: standard input: cannot read: {BAD_DESCRIPTOR}", None),
            ("unpack '-' from a closed input", ["unpack", "-c", "-"], [0], 1,
             f"kwiltool: standard input: cannot read: {BAD_DESCRIPTOR}", None),
            ("check with its output closed", ["check", "c.kwl"], [1], 1,
             f"kwiltool: standard output: cannot write: {BAD_DESCRIPTOR}", None),
            ("unpack -c with its output closed", ["unpack", "-c", "c.kwl"], [1], 1,
             f"kwiltool: c.kwl: standard output: cannot write: {BAD_DESCRIPTOR}", None),
            ("pack a file", ["pack", "src.bin", "-o", "p.kwl"], [0, 1, 2], 0, None, "p.kwl"),
            ("unpack a file", ["unpack", "c.kwl"], [0, 1, 2], 0, None, "out.bin"),
            ("check", ["check", "-q", "c.kwl"], [0, 2], 0, None, None),
        ]
        for what, args, closed, status, stderr, written in cases:
            for fd in closed:
                with self.case(what, fd=fd):
                    self.write("c.kwl", self.container)
                    self.write("src.bin", DATA)
                    result = self.kwiltool(*args, preexec_fn=closing(fd))
                    self.assertEqual(result.status, status, result.stderr)
                    if stderr is not None:
                        self.assertEqual(result.stderr, (stderr + "\n").encode())
                    elif fd != 2:
                        self.assertEqual(result.stderr, b"")
                    if written == "out.bin":
                        self.assertEqual(self.read("out.bin"), DATA)
                    elif written == "p.kwl":
                        self.assertEqual(parse(self.read("p.kwl"))["file_name"], b"src.bin")
                    expected = {"c.kwl", "src.bin"} | ({written} if written else set())
                    self.assertEqual(set(self.files()), expected)
                    if what == "check":
                        self.assertTrue(
                            result.stdout.startswith(b"c.kwl: summary: 2 records: 2 ok"),
                            result.stdout)

    def test_kwil2file_lines_never_land_in_its_output(self):
        # With standard output closed, the output file would get its number
        # and the run's lines would be written into it.
        self.write("c.kwl", self.container)
        result = self.kwil2file("c.kwl", preexec_fn=closing(1))
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(self.read("out.bin"), DATA)
        for fd in (0, 2):
            with self.case(fd=fd):
                self.write("c.kwl", self.container)
                result = self.kwil2file("c.kwl", preexec_fn=closing(fd))
                self.assertEqual(result.status, 0)
                if fd == 0:
                    self.assertEqual(result.stdout,
                                     lines(reading("c.kwl"), writing("out.bin")))
                self.assertEqual(self.read("out.bin"), DATA)

"""A terminal as standard input: no container is read from it, and pack
reads what is typed there as a source."""
from harness import CliTest, compressed_container, errors, posix_only, text_like

ONE = text_like(5_000)
REFUSED = "standard input: is a terminal: a container is read from a file or a pipe"


class TerminalInput(CliTest):
    def test_no_container_is_read_from_a_terminal(self):
        # unpack, check and list waited for ever for a container that no
        # one can type. "-" among other containers is judged with them,
        # before anything of the run is written: neither the file nor the
        # report of the container before it.
        container = compressed_container(ONE, b"one.txt")
        # (arguments, status, standard error, files besides a.kwl after)
        cases = [
            (["unpack", "-"], 1, errors(REFUSED), {}),
            (["unpack", "a.kwl", "-"], 1, errors(REFUSED), {}),
            (["unpack", "-c", "a.kwl", "-"], 1, errors(REFUSED), {}),
            (["check", "a.kwl", "-"], 1, errors(REFUSED), {}),
            (["check", "-q", "-"], 1, errors(REFUSED), {}),
            (["list", "-", "a.kwl"], 1, errors(REFUSED), {}),
            # A terminal that no operand names is never read.
            (["unpack", "a.kwl"], 0, b"", {"one.txt": ONE}),
        ]
        for args, status, stderr, after in cases:
            with self.case(args=args):
                self.write("a.kwl", container)
                result = self.run_with_terminal_input("kwiltool", args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, b"", stderr))
                self.assert_files({"a.kwl": container, **after})

    @posix_only("wine's console on a pseudo-terminal ends no read at Ctrl-D or Ctrl-Z "
                "(Ctrl-D reaches the program as a byte, Ctrl-Z as an empty line): what "
                "is typed there has no end")
    def test_pack_reads_what_is_typed_to_its_end(self):
        # As gzip compresses what is typed: text is a source like any other.
        # One Ctrl-D ends it, as it ends cat's input; the run waited for a
        # second.
        typed = b"typed on a terminal\n"
        result = self.run_with_terminal_input("kwiltool", ["pack", "-", "--name", "typed.txt"],
                                              typed=typed)
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.kwiltool("unpack", "-c", "typed.txt.kwl").stdout, typed)

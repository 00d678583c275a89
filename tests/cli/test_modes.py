"""The permission bits of the files a run writes: a container may be read
by whoever may read its source and no one else, as gzip's and zstd's
outputs; a file unpack makes gets what kwil2file's would, and one it
replaces keeps its own; a temporary file is its owner's alone until then."""
import os
import stat

from harness import CliTest, pack, posix_only, record, text_like


def umask(mask):
    """A preexec_fn that sets the program's umask."""
    return lambda: os.umask(mask)


@posix_only("Windows keeps access lists, not modes")
class Modes(CliTest):
    def mode(self, *parts):
        return stat.S_IMODE(os.stat(self.path(*parts)).st_mode)

    def test_a_container_takes_its_sources_bits(self):
        # Guards: every container was made 0666 less the umask, so that a
        # file only its owner could read was packed into one anyone could.
        cases = [(0o600, [], 0o600), (0o644, [], 0o644), (0o755, [], 0o755),
                 (0o640, [], 0o640), (0o400, [], 0o400),
                 # Never set-user-ID, set-group-ID or sticky.
                 (0o4755, [], 0o755), (0o2750, [], 0o750),
                 # Replacing a container of other bits with -f.
                 (0o600, ["-f"], 0o600)]
        for source_mode, force, container_mode in cases:
            with self.case(source=oct(source_mode), force=force):
                self.write("s.txt", b"mine alone")
                os.chmod(self.path("s.txt"), source_mode)
                if force:
                    self.write("s.txt.kwl", b"an older container")
                    os.chmod(self.path("s.txt.kwl"), 0o666)
                result = self.kwiltool("pack", *force, "s.txt", preexec_fn=umask(0o022))
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.mode("s.txt.kwl"), container_mode)

    def test_standard_input_and_new_files_take_the_umask(self):
        self.write("s.txt", b"data")
        os.chmod(self.path("s.txt"), 0o600)
        for mask in (0o022, 0o077, 0o002):
            with self.subTest(umask=oct(mask)):
                for name in ("in.kwl", "one.bin"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                with open(self.path("s.txt"), "rb") as source:
                    result = self.kwiltool("pack", "-", "--name", "one.bin", "-o", "in.kwl",
                                           stdin=source, preexec_fn=umask(mask))
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.mode("in.kwl"), 0o666 & ~mask)
                result = self.kwiltool("unpack", "in.kwl", preexec_fn=umask(mask))
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.mode("one.bin"), 0o666 & ~mask)

    def test_a_file_replaced_keeps_its_mode(self):
        # Guards: unpack -f over a file only its owner could read left one
        # anyone could.
        self.write("c.kwl", pack([record(b"new contents")], name=b"out.bin"))
        for mode in (0o600, 0o640, 0o755):
            with self.subTest(mode=oct(mode)):
                self.write("out.bin", b"old contents")
                os.chmod(self.path("out.bin"), mode)
                result = self.kwiltool("unpack", "-f", "c.kwl", preexec_fn=umask(0o022))
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.read("out.bin"), b"new contents")
                self.assertEqual(self.mode("out.bin"), mode)

    def test_a_temporary_file_is_its_owners_alone(self):
        # Seen while the run writes it: 0600 whatever the source's bits,
        # until the file is complete.
        self.write("big.txt", text_like(8 << 20, seed=2))
        os.chmod(self.path("big.txt"), 0o644)
        process = self.start_kwiltool("pack", "big.txt", "-T", "1", preexec_fn=umask(0o022))
        temporary = [n for n in os.listdir(self.dir) if n.startswith(".kwiltool-")]
        modes = {self.mode(n) for n in temporary if os.path.exists(self.path(n))}
        stdout, stderr = process.communicate(timeout=300)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.assertEqual(modes, {0o600})
        self.assertEqual(self.mode("big.txt.kwl"), 0o644)

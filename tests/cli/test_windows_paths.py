"""How the Windows build finds the file a path names, and says why it cannot:
standard output redirected into the output, a bare drive given as the
output directory, paths past the 260 characters of MAX_PATH, a directory
where a file is to go, a disk that fills up, and a path with a backslash
shown. The cases that hold on every system run on Linux too, where they
must give the same words."""
import os
import shutil

from harness import (OPEN_FAILED, REDIRECTIONS, CliTest, as_bytes, errors, lines, newline, pack,
                     random_container, reading, record, windows_only, windows_target, writing)

DATA = b"the stored file"

# A directory path of 305 characters, past Windows' MAX_PATH.
LONG_DIR = "/".join(["d" * 60] * 5)


@windows_only("the POSIX build's own case is in test_stored_names")
class StandardOutputIsTheOutput(CliTest):
    # Guards: wine hands a descriptor redirected by a POSIX shell over as a
    # handle that GetFileInformationByHandle cannot describe; "cannot tell"
    # was taken as "another file", and the conversion emptied the file that
    # held the run's own lines.
    def test_output_redirected_into_the_stored_name_is_refused(self):
        # What the file held stays before the lines only when appended to.
        earlier = b"an earlier line\n"
        for (what, flags), before in zip(REDIRECTIONS, [b"", earlier]):
            with self.case(what):
                self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
                self.write("out.bin", earlier)
                result = self.run_into("out.bin", flags, "kwil2file", "c.kwl")
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.read("out.bin"),
                                 before + lines(reading("c.kwl"), writing("out.bin"),
                                                OPEN_FAILED))

    def test_output_redirected_elsewhere_still_converts(self):
        # Refusing only what may be the output: another file is no reason.
        self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
        with open(self.path("lines.txt"), "wb") as out:
            result = self.kwil2file("c.kwl", stdout=out)
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(self.read("out.bin"), DATA)
        self.assertEqual(self.read("lines.txt"), lines(reading("c.kwl"), writing("out.bin")))


@windows_only("a drive letter is Windows' own")
class BareDrive(CliTest):
    # Guards: "-C Z:" joined as "Z:/NAME" wrote to the drive's root; a bare
    # drive stands for that drive's current directory, as Windows reads it.
    def setUp(self):
        super().setUp()
        # wine's z: drive is the Unix root, and the test directory the
        # program's current directory on it.
        self.name = "kw_bare_drive_" + os.path.basename(self.dir)[-8:]
        self.root_file = os.path.join("/", self.name)
        self.addCleanup(lambda: os.path.exists(self.root_file) and os.remove(self.root_file))
        self.write("c.kwl", pack([record(DATA)], name=self.name.encode()))
        probe = self.kwil2file("Z:" + self.path("c.kwl"), cwd=self.path())
        if probe.status != 0 or not os.path.exists(self.path(self.name)):
            self.skipTest("no z: drive for the Unix root here")
        os.remove(self.path(self.name))

    def test_a_bare_drive_is_its_current_directory(self):
        cases = [("stored name", ["-C", "Z:"]), ("-o NAME", ["-C", "Z:", "-o", self.name]),
                 ("a directory on the drive", ["-C", "Z:sub"])]
        for what, args in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("sub"), ignore_errors=True)
                os.mkdir(self.path("sub"))
                result = self.kwiltool("unpack", "c.kwl", *args)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                where = ("sub",) if args[-1] == "Z:sub" else ()
                self.assertEqual(self.read(*where, self.name), DATA)
                os.remove(self.path(*where, self.name))
                self.assertFalse(os.path.exists(self.root_file))


class PathsPast260Characters(CliTest):
    # Guards: unpack's -C and -o, and pack's -o, went through the ANSI file
    # calls, which keep the 260-character limit where kwil2file and check,
    # through the wide ones, read such a path. wine (8) takes paths past 260
    # characters in its wide calls without the \\?\ prefix, so this is
    # strict there as on Windows with long paths enabled.
    def test_every_output_below_a_long_directory(self):
        container = os.path.join(LONG_DIR, "c.kwl")
        packed = pack([record(DATA)], name=b"out.bin")
        cases = [
            ("unpack -C", ["unpack", container, "-C", LONG_DIR], "out.bin", DATA),
            ("unpack -o", ["unpack", container, "-o", os.path.join(LONG_DIR, "x.bin")],
             "x.bin", DATA),
            ("unpack -C and -o", ["unpack", container, "-C", LONG_DIR, "-o", "y.bin"],
             "y.bin", DATA),
            ("pack -o", ["pack", os.path.join(LONG_DIR, "c.kwl"), "--name", "c.bin", "-o",
                         os.path.join(LONG_DIR, "p.kwl")], "p.kwl", None),
        ]
        for what, args, made, data in cases:
            with self.case(what):
                os.makedirs(self.path(LONG_DIR))
                self.write(container, packed)
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(sorted(os.listdir(self.path(LONG_DIR))), ["c.kwl", made])
                if data is not None:
                    self.assertEqual(self.read(LONG_DIR, made), data)

    def test_an_existing_file_below_a_long_directory_is_kept(self):
        # The place is looked up through the same calls as it is written.
        os.makedirs(self.path(LONG_DIR))
        self.write(os.path.join(LONG_DIR, "c.kwl"), pack([record(DATA)], name=b"out.bin"))
        self.write(os.path.join(LONG_DIR, "out.bin"), b"before")
        result = self.kwiltool("unpack", os.path.join(LONG_DIR, "c.kwl"), "-C", LONG_DIR)
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr,
                         errors(f"{LONG_DIR}/c.kwl: {LONG_DIR}/out.bin: exists "
                                "(use -f to replace it)"))
        self.assertEqual(self.read(LONG_DIR, "out.bin"), b"before")


class DirectoryWhereAFileGoes(CliTest):
    # Guards: a stored name that is an existing directory read "Operation
    # not permitted" on Windows and "Is a directory" on Linux.
    def test_a_directory_is_refused_in_the_same_words(self):
        for where in ([], ["-C", "out"]):
            with self.case(where=where):
                os.makedirs(self.path("out", "sub"))
                os.mkdir(self.path("sub"))
                self.write("c.kwl", pack([record(DATA)], name=b"sub"))
                result = self.kwiltool("unpack", "c.kwl", "-f", *where)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr,
                                 errors("c.kwl: stored name 'sub' refused: Is a directory"))
                self.assertEqual(os.listdir(self.path("sub")), [])
                self.assertEqual(os.listdir(self.path("out", "sub")), [])


@windows_only("the POSIX build's full disk is in test_unpack and test_faults")
class DiskFillsUp(CliTest):
    # Guards: a pack or unpack that fills the disk gave a second, false
    # line, "cannot remove '...kwiltool-...': No space left on device",
    # though the temporary file was gone: the stream that could not flush
    # was closed and the failed close taken for a failed removal.
    def test_a_full_disk_gives_one_line_and_leaves_nothing(self):
        mount = self.mount_small_file_system("small")
        container, _ = random_container(200_000)
        self.write("c.kwl", container)
        self.write("big.bin", os.urandom(200_000))
        cases = [("pack", ["pack", "big.bin", "-l", "0", "-o", "small/big.kwl"],
                  "small/big.kwl"),
                 ("unpack", ["unpack", "c.kwl", "-C", "small"], "c.kwl: small/out.bin")]
        for what, args, output in cases:
            with self.subTest(what):
                result = self.kwiltool(*args)
                self.assertEqual((result.status, result.stdout), (1, b""))
                # A full Unix file system takes part of a write; wine's C
                # runtime reports that short write as EINVAL, where Windows
                # itself fails the write with ERROR_DISK_FULL.
                self.assertIn(result.stderr,
                              [errors(f"{output}: cannot write: {reason}")
                               for reason in ("No space left on device", "Invalid argument")])
                self.assertEqual(sorted(os.listdir(mount)), ["keep.txt"])


class BackslashInAShownPath(CliTest):
    # Guards: check's report showed its container's path as stored text, a
    # Windows path with every backslash doubled, where the messages showed
    # the same path with single ones.
    def test_the_report_shows_a_path_as_the_messages_do(self):
        # On Windows the backslash separates; elsewhere it is a byte of the
        # file's name.
        if windows_target():
            os.mkdir(self.path("sub"))
        on_disk = "sub/c.kwl" if windows_target() else "sub\\c.kwl"
        container = pack([record(DATA)], name=b"out.bin")
        self.write(on_disk, container)
        result = self.kwiltool("check", "sub\\c.kwl")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(
            lines(f"container:     sub\\c.kwl ({len(container)} bytes)")), result.stdout)
        self.assert_tool_error(self.kwiltool("check", "sub\\absent.kwl"), 1,
                               "sub\\absent.kwl: cannot open: No such file or directory")

"""kwil2file's stored names: which are refused, and that nothing is reached
through links."""
import os
import shutil

from harness import (CliTest, OPEN_FAILED, REDIRECTIONS, lines, pack, posix_only, reading, record,
                     remove_any, windows_target, writing)

DATA = b"must not be written"


class RefusedNames(CliTest):
    def refused(self, name, container_path="c.kwl"):
        """Converts a container storing name and checks the refusal."""
        container = pack([record(DATA)], name=name)
        self.write(container_path, container)
        before = self.files()
        result = self.kwil2file(container_path)
        self.assert_result(result, lines(reading(container_path), writing(name),
                                         OPEN_FAILED))
        self.assert_files(before)

    def test_names_that_leave_the_directory_or_cannot_be_created(self):
        unique = os.path.basename(self.dir)[-8:]
        outside = os.path.join(os.path.dirname(self.dir), "kw" + unique)
        cases = [
            ("empty", b""),
            ("absolute", outside.encode() if len(outside) < 32 else b"/kw" + unique.encode()),
            ("absolute with a backslash", b"\\kw" + unique.encode()),
            ("drive designator", b"C:kw" + unique.encode()),
            ("lower-case drive", b"c:\\kw" + unique.encode()),
            ("parent", b"../kw" + unique.encode()),
            ("parent with backslash", b"..\\kw" + unique.encode()),
            ("parent inside the name", b"sub/../../kw" + unique.encode()),
            ("dot-dot that would stay inside", b"sub/../x.bin"),
            ("dot-dot with backslashes", b"sub\\..\\x.bin"),
            ("directory that does not exist", b"nodir/x.bin"),
            ("names a directory", b"sub"),
            ("ends in a slash", b"sub/"),
            ("names a FIFO", b"fifo"),
            # A last component that is empty, "." or "..": never a file.
            ("dot", b"."),
            ("dot slash", b"./"),
            ("directory and dot", b"sub/."),
            ("doubled slash at the end", b"sub//"),
        ]
        if windows_target():
            # Windows trims trailing dots and blanks: these would be "..".
            cases += [
                ("three dots", b"..."),
                ("dot-dot and a blank", b".. "),
                ("dot, blank, dot", b". ."),
                ("trimmed parent inside the name", b"sub\\.. \\..\\kw" + unique.encode()),
                ("a stream of a file", b"ab:c"),
                ("a stream in a directory", b"sub\\x.bin:hidden"),
                ("a device", b"NUL"),
                ("a device with an extension", b"sub/con.txt"),
            ]
        strays = (outside, "/kw" + unique)
        for stray in strays:
            self.addCleanup(remove_any, stray)
        for what, name in cases:
            with self.case(what):
                # What a failed case left outside is gone before the next.
                for stray in strays:
                    remove_any(stray)
                os.mkdir(self.path("sub"))
                os.mkfifo(self.path("fifo"))
                self.refused(name)
                self.assertEqual(os.listdir(self.path("sub")), [])
                for stray in strays + (self.path("x.bin"),):
                    self.assertFalse(os.path.exists(stray), stray)

    def test_the_container_itself_is_never_the_output(self):
        cases = [
            ("same name", "c.kwl", b"c.kwl"),
            ("dot slash", "c.kwl", b"./c.kwl"),
            ("doubled slash", "sub/c.kwl", b"sub//c.kwl"),
            ("hard link", "c.kwl", b"hard.kwl"),
            ("container given by path", "sub/c.kwl", b"sub/c.kwl"),
        ]
        for what, container_path, name in cases:
            with self.case(what):
                os.mkdir(self.path("sub"))
                self.write(container_path, pack([record(DATA)], name=name))
                if name == b"hard.kwl":
                    os.link(self.path(container_path), self.path("hard.kwl"))
                self.refused(name, container_path)

    @posix_only("under wine a Unix descriptor given as standard output does not show "
                "as the same file as the output; on Windows itself a redirection holds "
                "the file without the sharing the output needs")
    def test_standard_outputs_file_is_never_the_output(self):
        # The shell opens the file for the run's lines; converting into it
        # too would have the lines overwrite the first bytes converted.
        for what, flags in REDIRECTIONS:
            with self.case(what):
                self.write("c.kwl", pack([record(DATA)], name=b"out.bin"))
                result = self.run_into("out.bin", flags, "kwil2file", "c.kwl")
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(self.read("out.bin"),
                                 lines(reading("c.kwl"), writing("out.bin"), OPEN_FAILED))

    @posix_only("the links made here are POSIX symbolic links, which wine follows "
                "as Windows would not; Windows' own links are reparse points")
    def test_nothing_is_written_through_a_link(self):
        outside = self.scratch_dir("kwil_outside_")
        target = os.path.join(outside, "target")
        cases = [
            ("last component links to a file", "out.bin", target),
            ("last component is a dangling link", "out.bin",
             os.path.join(outside, "absent")),
            ("last component links to the container", "out.bin", "c.kwl"),
            ("directory part links outside", "linked/out.bin", outside),
            ("directory part links inside", "linked/out.bin", "sub"),
        ]
        for what, name, link_target in cases:
            with self.case(what):
                # Each case starts from the one target, whatever the last left.
                shutil.rmtree(outside)
                os.mkdir(outside)
                with open(target, "wb") as f:
                    f.write(b"outside")
                os.mkdir(self.path("sub"))
                os.symlink(link_target, self.path(name.split("/")[0]))
                self.refused(name.encode())
                self.assertEqual(sorted(os.listdir(outside)), ["target"])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"outside")
                self.assertEqual(os.listdir(self.path("sub")), [])


class AcceptedNames(CliTest):
    def test_unusual_names_that_stay_inside(self):
        cases = [
            ("dots inside", b"a..b", "a..b"),
            ("leading dash", b"-x", "-x"),
            ("dot and blank", b"x. y", "x. y"),
        ]
        if windows_target():
            cases += [
                ("backslash separator", b"sub\\x.bin", os.path.join("sub", "x.bin")),
                ("mixed separators", b"sub\\./x.bin", os.path.join("sub", "x.bin")),
            ]
        else:
            # Here a backslash and a colon are ordinary characters of a name,
            # and three dots name a file.
            cases += [
                ("three dots", b"...", "..."),
                ("backslash in a name", b"a\\b", "a\\b"),
                ("colon after the first character", b"ab:c", "ab:c"),
            ]
        for what, name, created in cases:
            with self.case(what):
                os.mkdir(self.path("sub"))
                self.convert(pack([record(DATA)], name=name), {created: DATA},
                             name=name)

"""One answer to "may this stored name be created" from kwil2file, kwiltool
check and kwiltool pack alike: for names that would leave the directory or
name no file, for names that Windows refuses, and on Windows without a
device opened to find out."""
import os
import shutil
import subprocess
import time

from harness import (CONFIG, CliTest, GOOD, OPEN_FAILED, lines, newline, pack, parse, reading,
                     record, windows_only, windows_target, writing)

DATA = b"must not reach a device"

# Names that Windows reads as a device or does not allow, and that are
# ordinary names elsewhere: (what, stored name).
WINDOWS_REFUSES = [
    ("console device", b"CON"),
    ("null device in lower case", b"nul"),
    ("device with an extension", b"con.txt"),
    ("device, blank, extension", b"nul .txt"),
    ("serial port", b"COM1"),
    ("serial port with an extension", b"com9.log"),
    ("printer port", b"LPT1"),
    ("device in a directory", b"sub/aux"),
    ("device as a directory", b"prn/x.txt"),
    ("serial port with a superscript", "COM\u00b9".encode()),
    ("printer port with a superscript and extension", "lpt\u00b3.txt".encode()),
    ("console output", b"CONOUT$"),
    ("less than", b"a<b"),
    ("greater than", b"a>b"),
    ("double quote", b'a"b'),
    ("bar", b"a|b"),
    ("question mark", b"a?b"),
    ("asterisk", b"*.txt"),
    ("control byte", b"x\x01y"),
    ("tab", b"tab\there"),
    # Windows drops trailing dots and blanks: the file would be another.
    ("trailing dot", b"x."),
    ("trailing dots", b"x.."),
    ("trailing blank", b"x "),
    # A component of one blank is none once trimmed: " /x" would be "/x".
    ("first component one blank", b" /x"),
    ("inner component one blank", b"sub/ /x"),
]

# Names that only resemble those, accepted everywhere.
ACCEPTED = [
    ("device name inside a word", b"connect.txt"),
    ("serial port 0", b"COM0"),
    ("serial port 10", b"com10"),
    ("device name as the extension", b"a.nul"),
    ("device name and more before the dot", b"nul-x.txt"),
]


class WindowsNames(CliTest):
    def assert_converter(self, name, refused):
        container = pack([record(DATA)], name=name)
        self.write("c.kwl", container)
        result = self.kwil2file("c.kwl")
        printed = [reading("c.kwl"), writing(name)] + ([OPEN_FAILED] if refused else [])
        self.assert_result(result, lines(*printed))
        created = {} if refused else {name.decode(): DATA}
        self.assert_files({"c.kwl": container, "x.bin": DATA, **created})
        if not refused:
            os.remove(self.path(name.decode()))

    def assert_checker(self, name, refused):
        result = self.kwiltool("check", "c.kwl", "-q")
        self.assertEqual(result.stderr, b"")
        if refused:
            self.assertEqual(result.status, 1, result.stdout)
            self.assertIn(b"; kwil2file writes no file: the stored name is refused",
                          result.stdout)
        else:
            self.assertEqual(result.status, 0, result.stdout)
            self.assertIn(b"; kwil2file writes %d bytes to " % len(DATA), result.stdout)

    def assert_packer(self, name, refused):
        result = self.kwiltool("pack", "x.bin", "--name", name, "-o", "p.kwl")
        self.assertEqual(result.stdout, b"")
        if refused:
            # A usage error, judged before the source is opened.
            self.assertEqual(result.status, 2)
            self.assertTrue(result.stderr.startswith(b"kwiltool: name '"), result.stderr)
            self.assertIn(b"' would be refused by kwil2file: ", result.stderr)
            self.assertTrue(result.stderr.endswith(b" (see 'kwiltool --help')" + newline()),
                            result.stderr)
            self.assertFalse(os.path.exists(self.path("p.kwl")))
        else:
            self.assertEqual((result.status, result.stderr), (0, b""))
            self.assertEqual(parse(self.read("p.kwl"))["file_name"], name)

    def test_converter_checker_and_packer_agree(self):
        cases = [(what, name, windows_target()) for what, name in WINDOWS_REFUSES]
        cases += [(what, name, False) for what, name in ACCEPTED]
        for what, name, refused in cases:
            with self.case(what):
                os.mkdir(self.path("sub"))
                if not refused and b"/" in name:
                    # Accepted, the name's directories must be there.
                    os.makedirs(self.path(os.path.dirname(name.decode())), exist_ok=True)
                self.write("x.bin", DATA)
                self.assert_converter(name, refused)
                self.assert_checker(name, refused)
                self.assert_packer(name, refused)


class NamesBelowTheDirectory(CliTest):
    def test_pack_check_and_kwil2file_give_one_answer_for_a_name(self):
        # Guards against pack accepting a name that kwil2file refuses, such
        # as "x/", "." or "a/.", and check promising a file for it.
        windows = windows_target()
        cases = [
            # (stored name, refused)
            ("x.txt", False),
            ("a/x.txt", False),
            ("a//x.txt", False),
            ("a/./x.txt", False),
            ("a\\x.txt", False),  # a file name on POSIX, a/x.txt on Windows
            ("ab:c", windows),  # a stream of the file ab on Windows
            ("x/", True),
            (".", True),
            ("./", True),
            ("a/.", True),
            ("a/..", True),
            ("..", True),
            ("a/../x.txt", True),
            ("/x.txt", True),
            ("\\x.txt", True),
            ("C:x.txt", True),
            ("", True),
        ]
        for name, refused in cases:
            with self.case(name):
                os.mkdir(self.path("a"))
                self.write("src.bin", GOOD)
                packed = self.kwiltool("pack", "src.bin", "--name=" + name, "-o", "c.kwl")
                container = pack([record(GOOD)], name=name.encode())
                self.write("c.kwl", container)
                checked = self.kwiltool("check", "c.kwl")
                os.remove(self.path("src.bin"))
                converted = self.kwil2file("c.kwl")
                written = {n: d for n, d in self.files().items() if n != "c.kwl"}
                if refused:
                    # Each refusal in the words of the rule that refuses it.
                    reason = ('Windows allows no < > : " | ? * or control character in a name'
                              if name == "ab:c" else
                              "it must name a file below the current directory")
                    self.assert_tool_error(
                        packed, 2, f"name '{name}' would be refused by kwil2file: {reason} "
                                   "(see 'kwiltool --help')")
                    self.assertEqual(checked.status, 1)
                    self.assertIn(b"  (refused by kwil2file)" + newline(), checked.stdout)
                    self.assertIn(b"; kwil2file writes no file: the stored name is refused",
                                  checked.stdout)
                    self.assertTrue(converted.stdout.endswith(lines(OPEN_FAILED)))
                    self.assertEqual(written, {})
                else:
                    self.assertEqual((packed.status, packed.stderr), (0, b""))
                    self.assertEqual((checked.status, checked.stderr), (0, b""))
                    self.assertNotIn(b"refused", checked.stdout)
                    self.assertEqual(converted.stdout, lines(reading("c.kwl"), writing(name)))
                    self.assertEqual(list(written.values()), [GOOD])


@windows_only("only Windows opens a device for a name in any directory")
class DevicesAreNeverOpened(CliTest):
    """wine maps COM1 and LPT1 to any Unix file named in its registry, as
    links in the prefix's dosdevices; here to plain files, so that an open
    of the device leaves a trace (the converter would empty the file and
    write the record into it) and a move onto the device's name would
    replace the link."""

    UNTOUCHED = b"untouched"
    DEVICES = ("com1", "lpt1")

    def setUp(self):
        super().setUp()
        wineserver = shutil.which("wineserver")
        if not CONFIG["exec_prefix"] or wineserver is None:
            self.skipTest("needs wine and its wineserver to map COM1 and LPT1 to files")
        # A prefix of the test's own: the mapping must not reach other tests.
        prefix = self.scratch_dir("kwil_wineprefix_")
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        # Cleanups run last first: the server ends before its prefix goes.
        self.addCleanup(subprocess.run, [wineserver, "-k"], env=self.env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.ports = {device: os.path.join(prefix, device + "-port") for device in self.DEVICES}
        self.links = {device: os.path.join(prefix, "dosdevices", device)
                      for device in self.DEVICES}
        self.port = self.ports["com1"]
        for device, port in self.ports.items():
            self.wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", device.upper(), "/d",
                      port, "/f")
        # The mapping takes effect when the prefix's server starts again, a
        # moment after it has: the probe tries for a while.
        subprocess.run([wineserver, "-w"], env=self.env, timeout=120, check=True)
        # One server for the whole test, kept until the cleanup kills it: a
        # server that ends between two runs, as an idle one does, may take
        # the next run with it while it stops.
        subprocess.run([wineserver, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                       check=True)
        for _ in range(20):
            with open(self.port, "wb"):
                pass
            self.wine("cmd", "/c", "echo probe>COM1", check=False)
            with open(self.port, "rb") as f:
                if f.read().startswith(b"probe"):
                    break
            time.sleep(0.5)
        else:
            self.skipTest("this wine did not map COM1 to the file its registry names")
        for device, link in self.links.items():
            if not os.path.islink(link) or os.readlink(link) != self.ports[device]:
                self.skipTest(f"this wine keeps no link {link} to the mapped file")

    def wine(self, *args, check=True):
        subprocess.run(CONFIG["exec_prefix"] + list(args), env=self.env, cwd=self.dir,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=check)

    def reset_ports(self):
        for port in self.ports.values():
            with open(port, "wb") as f:
                f.write(self.UNTOUCHED)

    def assert_ports_untouched(self):
        """Each mapping is still the link it was, and its file got no byte."""
        for device, link in self.links.items():
            self.assertTrue(os.path.islink(link), link)
            self.assertEqual(os.readlink(link), self.ports[device])
            with open(self.ports[device], "rb") as f:
                self.assertEqual(f.read(), self.UNTOUCHED, device)

    def test_no_spelling_of_a_device_is_an_output(self):
        # pack -o and unpack -o name the user's own path, but a replacing
        # move onto a device's name would put the file in the device's
        # place, and an open would write to the port: refused before either,
        # with and without -f, in every spelling Windows reads as the device
        # (a drive before it, a colon after it), and a stream after the
        # drive likewise.
        spellings = [
            ("COM1", "device"), ("com1.kwl", "device"), ("COM1 .kwl", "device"),
            ("sub/../com1", "device"), ("sub\\Com1.kwl", "device"), ("C:COM1", "device"),
            ("COM1:", "device"), ("com1:.kwl", "device"), ("COM1:x", "device"),
            ("C:\\sub\\lpt1", "device"), ("LPT1", "device"), ("lpt1:", "device"),
            ("sub\\LPT1.txt:", "device"), ("out.kwl:x", "stream"),
            ("C:out.kwl:x", "stream"),
        ]
        self.write("x.bin", DATA)
        container = pack([record(DATA)], name=b"x.bin")
        self.write("c.kwl", container)
        for out, fault in spellings:
            for command in (["pack", "x.bin"], ["unpack", "c.kwl"]):
                for force in ([], ["-f"]):
                    with self.subTest(out=out, command=command[0], force=force):
                        os.makedirs(self.path("sub"), exist_ok=True)
                        self.reset_ports()
                        result = self.kwiltool(*command, "-o", out, *force, env=self.env)
                        what = ("a device" if fault == "device"
                                else "a stream of another file")
                        # unpack's file is said of its container.
                        container = "c.kwl: " if command[0] == "unpack" else ""
                        self.assert_tool_error(result, 1,
                                               f"{container}{out}: names {what}, not a file")
                        self.assert_ports_untouched()
                        self.assertEqual(sorted(self.files()), ["c.kwl", "x.bin"])

    def test_no_device_is_unpacks_directory(self):
        # Asking whether a device is a directory would open it already.
        container = pack([record(DATA)], name=b"x.bin")
        self.write("c.kwl", container)
        for directory in ("COM1", "C:COM1", "sub\\lpt1", "LPT1:"):
            with self.subTest(directory=directory):
                self.reset_ports()
                result = self.kwiltool("unpack", "c.kwl", "-C", directory, "-f", env=self.env)
                self.assert_tool_error(result, 1, f"{directory}: names a device, not a directory")
                self.assert_ports_untouched()
                self.assertEqual(sorted(self.files()), ["c.kwl"])

    def test_a_device_name_is_refused_before_any_open(self):
        names = [b"COM1", b"com1.txt", b"COM1 .txt", b"sub\\com1", b"sub/Com1.log",
                 b"com1.", b"com1/x.bin"]
        for name in names:
            with self.case(name=name):
                os.mkdir(self.path("sub"))
                with open(self.port, "wb") as f:
                    f.write(self.UNTOUCHED)
                container = pack([record(DATA)], name=name)
                self.write("c.kwl", container)
                self.write("x.bin", DATA)
                result = self.kwil2file("c.kwl", env=self.env)
                self.assert_result(result, lines(reading("c.kwl"), writing(name), OPEN_FAILED))
                result = self.kwiltool("check", "c.kwl", "-q", env=self.env)
                self.assertEqual(result.status, 1, result.stdout)
                result = self.kwiltool("pack", "x.bin", "--name", name, "-o", "p.kwl",
                                       env=self.env)
                self.assertEqual(result.status, 2, result.stderr)
                self.assert_files({"c.kwl": container, "x.bin": DATA})
                with open(self.port, "rb") as f:
                    self.assertEqual(f.read(), self.UNTOUCHED)

    def test_a_device_is_never_packs_output(self):
        # The output is the user's own path, but a replacing move onto a
        # device name would put the container in the device's place.
        self.write("x.bin", DATA)
        for out in ("COM1", "com1.kwl", "COM1 .kwl", "sub/../com1", "sub\\Com1.kwl"):
            for force in ([], ["-f"]):
                with self.subTest(out=out, force=force):
                    os.makedirs(self.path("sub"), exist_ok=True)
                    with open(self.port, "wb") as f:
                        f.write(self.UNTOUCHED)
                    result = self.kwiltool("pack", "x.bin", "-o", out, *force, env=self.env)
                    self.assert_tool_error(result, 1, f"{out}: names a device, not a file")
                    with open(self.port, "rb") as f:
                        self.assertEqual(f.read(), self.UNTOUCHED)
                    self.assertEqual(sorted(self.files()), ["x.bin"])

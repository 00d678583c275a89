"""check --json and list --json: one JSON object a line for each container,
every operand among them, with the figures the reports give."""
import json
import os
import shutil
import subprocess

from harness import (CONFIG, EXAMPLES, GOOD, VERDICTS, ZERO_ENTRY, CliTest, entries, errors,
                     framed, header, lines, pack, posix_only, record, text_like)

# The keys of every object, in their order; check's "entries" stands after
# "container_bytes", and only without -q.
KEYS = ["path", "path_hex", "name", "name_hex", "note", "note_hex", "record_count",
        "container_bytes", "records", "verdicts", "not_ok", "output_bytes", "ratio", "problems",
        "ok", "error"]
CHECK_KEYS = KEYS[:8] + ["entries"] + KEYS[8:]

DAMAGED = pack([record(b"hello"), framed(b"\x78\x9c\x07" + bytes(8))], name=b"b.txt")
# A stored name that is not UTF-8, and a note of every kind of byte that
# JSON or a terminal must have escaped.
LATIN = pack([record(GOOD)], name=b"caf\xe9.txt", note=b'say "hi"\\\t\x1b\xc2\x85\xe2\x82\xac')


def parsed(stdout):
    """The objects of a run's lines, each parsed alone, as a script reads
    them; the bytes are UTF-8 throughout."""
    return [json.loads(line.decode("utf-8")) for line in stdout.splitlines()]


class Objects(CliTest):
    def setUp(self):
        super().setUp()
        shutil.copy(os.path.join(EXAMPLES, "hello.kwl"), self.path("hello.kwl"))
        self.write("damaged.kwl", DAMAGED)
        self.write("latin.kwl", LATIN)

    def test_exact_bytes_of_each_kind_of_container(self):
        heads = {
            "hello": '{"path":"hello.kwl","path_hex":"68656c6c6f2e6b776c","name":"hello.txt",'
                     '"name_hex":"68656c6c6f2e747874","note":"","note_hex":"","record_count":2,'
                     '"container_bytes":138',
            "damaged": '{"path":"damaged.kwl","path_hex":"64616d616765642e6b776c",'
                       '"name":"b.txt","name_hex":"622e747874","note":"","note_hex":"",'
                       '"record_count":3,"container_bytes":166',
            "latin": '{"path":"latin.kwl","path_hex":"6c6174696e2e6b776c","name":null,'
                     '"name_hex":"636166e92e747874",'
                     '"note":"say \\"hi\\"\\\\\\u0009\\u001b\\u0085\u20ac",'
                     '"note_hex":"73617920226869225c091bc285e282ac","record_count":2,'
                     f'"container_bytes":{len(LATIN)}',
        }
        records = {
            "hello": '[{"entry":1,"offset":124,"prefix":1,"packed_length":13,"inflated":5,'
                     '"kind":"ok","verdict":"ok"}]',
            "damaged": '[{"entry":1,"offset":140,"prefix":1,"packed_length":13,"inflated":5,'
                       '"kind":"ok","verdict":"ok"},'
                       '{"entry":2,"offset":154,"prefix":1,"packed_length":11,"inflated":0,'
                       '"kind":"damaged","verdict":"damaged: invalid block type"}]',
            "latin": '[{"entry":1,"offset":124,"prefix":1,"packed_length":19,"inflated":11,'
                     '"kind":"ok","verdict":"ok"}]',
        }
        latin_ratio = f"{(1 - len(LATIN) / len(GOOD)) * 100:.1f}%"
        tails = {
            "hello": '"records":1,"verdicts":{"ok":1,"overlong":0,"damaged":0,'
                     '"outside_limits":0},"not_ok":0,"output_bytes":5,"ratio":"-2660.0%",'
                     '"problems":[],"ok":true,"error":null}',
            "damaged": '"records":2,"verdicts":{"ok":1,"overlong":0,"damaged":1,'
                       '"outside_limits":0},"not_ok":1,"output_bytes":5,"ratio":"-3220.0%",'
                       '"problems":[],"ok":false,"error":null}',
            "latin": '"records":1,"verdicts":{"ok":1,"overlong":0,"damaged":0,'
                     '"outside_limits":0},"not_ok":0,"output_bytes":11,'
                     f'"ratio":"{latin_ratio}","problems":[],"ok":true,"error":null}}',
        }
        missing_head = ('{"path":"none.kwl","path_hex":"6e6f6e652e6b776c","name":null,'
                        '"name_hex":null,"note":null,"note_hex":null,"record_count":null,'
                        '"container_bytes":null')
        missing_tail = ('"records":null,"verdicts":null,"not_ok":null,"output_bytes":null,'
                        '"ratio":null,"problems":null,"ok":null,'
                        '"error":"cannot open: No such file or directory"}')
        check = {name: heads[name] + ',"entries":' + records[name] + "," + tails[name]
                 for name in heads}
        check["none"] = missing_head + ',"entries":null,' + missing_tail
        listed = {name: heads[name] + "," + tails[name] for name in heads}
        listed["none"] = missing_head + "," + missing_tail
        missing = errors("none.kwl: cannot open: No such file or directory")
        order = ["hello", "damaged", "latin", "none"]
        operands = [name + ".kwl" for name in order]
        cases = [
            # One line each, in argument order; no total, no blank line.
            ("check", ["check", "--json", *operands], [check[n] for n in order], missing, 1),
            ("check, one intact", ["check", "--json", "hello.kwl"], [check["hello"]], b"", 0),
            ("check, one that cannot be opened", ["check", "none.kwl", "--json"],
             [check["none"]], missing, 1),
            # -q leaves the records out: list's objects.
            ("check -q", ["check", "--json", "-q", *operands], [listed[n] for n in order],
             missing, 1),
            ("list", ["list", "--json", *operands], [listed[n] for n in order], missing, 1),
            ("list, one intact", ["list", "--json", "latin.kwl"], [listed["latin"]], b"", 0),
        ]
        for what, args, objects, stderr, status in cases:
            with self.subTest(what):
                result = self.kwiltool(*args)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (lines(*objects), stderr, status))

    def test_objects_parse_and_agree_with_the_containers(self):
        self.write("refused.kwl", pack([record(GOOD)], name=b"../x"))
        self.write("short.kwl", header(b"s.txt", b"", 1000) + ZERO_ENTRY + entries([124])
                   + record(b"hello"))
        self.write("empty.kwl", b"")
        os.mkdir(self.path("dir"))
        operands = ["hello.kwl", "damaged.kwl", "latin.kwl", "refused.kwl", "short.kwl",
                    "empty.kwl", "dir", "none.kwl"]
        stored = {"hello.kwl": (b"hello.txt", b""), "damaged.kwl": (b"b.txt", b""),
                  "latin.kwl": (b"caf\xe9.txt", b'say "hi"\\\t\x1b\xc2\x85\xe2\x82\xac'),
                  "refused.kwl": (b"../x", b""), "short.kwl": (b"s.txt", b""),
                  "empty.kwl": (b"", b"")}
        problems = {"refused.kwl": ["refused by kwil2file"], "short.kwl": ["table cut short"],
                    "empty.kwl": ["refused by kwil2file", "header cut short"]}
        failed = {"dir": "cannot open: Is a directory",
                  "none.kwl": "cannot open: No such file or directory"}
        for command, keys in (("check", CHECK_KEYS), ("list", KEYS)):
            with self.subTest(command):
                result = self.kwiltool(command, "--json", *operands)
                self.assertEqual(result.status, self.kwiltool(command, *operands).status)
                objects = parsed(result.stdout)
                self.assertEqual([o["path"] for o in objects], operands)
                for path, o in zip(operands, objects):
                    self.assertEqual(list(o), keys, path)
                    self.assertEqual(bytes.fromhex(o["path_hex"]), path.encode())
                    self.assertEqual(o["error"], failed.get(path))
                    if path in failed:
                        self.assertEqual({k for k, v in o.items() if v is not None},
                                         {"path", "path_hex", "error"})
                        continue
                    name, note = stored[path]
                    self.assertEqual(bytes.fromhex(o["name_hex"]), name)
                    self.assertEqual(bytes.fromhex(o["note_hex"]), note)
                    for text, raw in ((o["name"], name), (o["note"], note)):
                        try:
                            self.assertEqual(text, raw.decode("utf-8"))
                        except UnicodeDecodeError:
                            self.assertIsNone(text)
                    self.assertEqual(o["container_bytes"], os.path.getsize(self.path(path)))
                    self.assertEqual(o["problems"], problems.get(path, []))
                    self.assertEqual(o["ok"], path in ("hello.kwl", "latin.kwl"))
                    self.assertEqual(o["not_ok"], o["records"] - o["verdicts"]["ok"])
                    self.assertEqual(o["output_bytes"] is None, "refused by kwil2file" in
                                     o["problems"])
                    for key in ("record_count", "container_bytes", "records", "not_ok"):
                        self.assertIs(type(o[key]), int)

    def test_each_records_verdict_is_checks(self):
        # The words and counts of the report itself, not a second reading.
        for what, container, verdicts, inflated in VERDICTS:
            with self.case(what):
                self.write("c.kwl", container)
                result = self.kwiltool("check", "--json", "c.kwl")
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.status, self.kwiltool("check", "c.kwl").status)
                (o,) = parsed(result.stdout)
                self.assertEqual([e["verdict"] for e in o["entries"]], verdicts)
                self.assertEqual([e["inflated"] for e in o["entries"]], inflated)
                self.assertEqual([e["entry"] for e in o["entries"]],
                                 list(range(1, len(verdicts) + 1)))
                kinds = [v.split(":")[0].replace(" ", "_") for v in verdicts]
                self.assertEqual([e["kind"] for e in o["entries"]], kinds)
                self.assertEqual(o["verdicts"], {kind: kinds.count(kind) for kind in
                                                 ("ok", "overlong", "damaged", "outside_limits")})
                self.assertEqual(o["output_bytes"], sum(inflated))

    def test_standard_input_and_standard_output(self):
        piped = self.run_piped("kwiltool", ["check", "--json", "-"], DAMAGED)
        (o,) = parsed(piped.stdout)
        self.assertEqual((o["path"], o["path_hex"], o["name"], piped.status),
                         ("-", "2d", "b.txt", 1))
        # Standard output is never a container of the run, in JSON too.
        result = self.run_into("hello.kwl", os.O_WRONLY | os.O_APPEND, "kwiltool", "list",
                               "--json", "hello.kwl")
        self.assertEqual((result.stderr, result.status),
                         (errors("standard output: is the container itself"), 1))
        with open(os.path.join(EXAMPLES, "hello.kwl"), "rb") as f:
            self.assertEqual(self.read("hello.kwl"), f.read())

    @posix_only("names of any bytes are a POSIX file system's")
    def test_a_path_that_is_not_utf8_or_holds_controls(self):
        latin1 = os.fsdecode(b"caf\xe9.kwl")
        os.rename(self.path("hello.kwl"), self.path(latin1))
        os.rename(self.path("damaged.kwl"), self.path("a\x1bb\n.kwl"))
        result = self.kwiltool("list", "--json", latin1, "a\x1bb\n.kwl")
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stdout.startswith(
            b'{"path":null,"path_hex":"636166e92e6b776c","name":"hello.txt",'), result.stdout)
        self.assertIn(b'\n{"path":"a\\u001bb\\u000a.kwl","path_hex":"611b620a2e6b776c",',
                      result.stdout)
        self.assertEqual(len(parsed(result.stdout)), 2)

    @posix_only("faults are injected with strace, a Linux tool")
    def test_a_read_that_fails_ends_the_object_with_what_failed(self):
        # The 40th read fails, one of a record: the records taken before it
        # are given, then the failure, and the line is whole.
        strace = self.strace_injecting("pread64:error=EIO:when=40")
        container = pack([record(text_like(4000, seed=n)) for n in range(500)], name=b"big.bin")
        self.write("c.kwl", container)
        (whole,) = parsed(self.kwiltool("check", "--json", "c.kwl").stdout)
        for command in ("check", "list"):
            with self.subTest(command):
                completed = subprocess.run(strace + [CONFIG["kwiltool"], command, "--json",
                                                     "c.kwl", "hello.kwl"],
                                           cwd=self.dir, stdin=subprocess.DEVNULL,
                                           capture_output=True, timeout=120)
                self.assertEqual((completed.returncode, completed.stderr),
                                 (1, b"kwiltool: c.kwl: cannot read: Input/output error\n"))
                failed, after = parsed(completed.stdout)
                self.assertEqual(failed["error"], "cannot read: Input/output error")
                self.assertEqual((failed["name"], failed["records"], failed["verdicts"]),
                                 ("big.bin", None, None))
                if command == "check":
                    self.assertLess(len(failed["entries"]), len(whole["entries"]))
                    self.assertEqual(failed["entries"],
                                     whole["entries"][:len(failed["entries"])])
                # Whatever failed, the next container is still read.
                self.assertEqual((after["path"], after["error"]), ("hello.kwl", None))

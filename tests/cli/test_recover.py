"""kwiltool recover: the source back from a container whose header or
table is damaged, through unpack's outputs, with its report on standard
error; kwil2file's bytes where the table holds together."""
import os
import random
import struct

from harness import (HEADER_SIZE, ENTRY_SIZE, RECORD_CASES, CliTest, errors, framed, newline,
                     pseudo_random, stream, text_like, windows_target)

CHUNK = 4083


def count_of(container):
    return struct.unpack_from("<I", container, 88)[0]


def table_end(container):
    return HEADER_SIZE + ENTRY_SIZE * count_of(container)


def offsets_of(container):
    """The records of an intact container pack made: (offset, end) each."""
    count = count_of(container)
    starts = [struct.unpack_from("<I", container, HEADER_SIZE + ENTRY_SIZE * i)[0]
              for i in range(1, count)]
    return list(zip(starts, starts[1:] + [len(container)]))


def with_bytes(container, at, data):
    return container[:at] + data + container[at + len(data):]


def table_zeroed(container):
    return with_bytes(container, HEADER_SIZE, bytes(table_end(container) - HEADER_SIZE))


def with_count(container, count):
    return with_bytes(container, 88, struct.pack("<I", count))


def chunks_lost(source, container, lost):
    """source with the chunks of the records whose indices are in lost as
    zeros; a lost last chunk as nothing."""
    out = b""
    for i in range(len(offsets_of(container))):
        chunk = source[i * CHUNK:(i + 1) * CHUNK]
        if i in lost:
            if i == len(offsets_of(container)) - 1:
                break
            chunk = bytes(len(chunk))
        out += chunk
    return out


# Damage that leaves every record whole, and so loses nothing.
def _table_damage():
    def sector(c, data):
        return with_bytes(c, 512, data) if table_end(c) >= 1024 else None
    return [
        ("header overwritten", lambda c: with_bytes(c, 0, pseudo_random(HEADER_SIZE, seed=9))),
        ("header zeroed", lambda c: with_bytes(c, 0, bytes(HEADER_SIZE))),
        ("record_count smaller", lambda c: with_count(c, count_of(c) // 2)),
        ("record_count larger", lambda c: with_count(c, count_of(c) + 5)),
        ("record_count 2^32 - 1", lambda c: with_count(c, 0xFFFFFFFF)),
        ("table zeroed", table_zeroed),
        ("a sector of the table zeroed", lambda c: sector(c, bytes(512))),
        ("a sector of the table randomised", lambda c: sector(c, pseudo_random(512, seed=10))),
    ]


TABLE_DAMAGE = _table_damage()


class RecoverCase(CliTest):
    def recover(self, *args, **options):
        return self.kwiltool("recover", *args, **options)

    def packed(self, source, *options):
        """The container kwiltool pack makes of source, stored as out.bin."""
        self.write("source", source)
        self.assert_result(self.kwiltool("pack", "source", "--name", "out.bin", "-o", "p.kwl",
                                         *options), b"")
        container = self.read("p.kwl")
        os.remove(self.path("p.kwl"))
        os.remove(self.path("source"))
        return container

    def recovered(self, container, *args):
        """Recovers container as c.kwl to standard output: its result."""
        self.write("c.kwl", container)
        return self.recover("c.kwl", "-c", *args)

    def report_lines(self, result):
        return result.stderr.decode("utf-8", "surrogateescape").split(newline().decode())[:-1]


class Damage(RecoverCase):
    def test_damage_to_the_header_or_table_loses_nothing(self):
        sources = [("one text record", text_like(3000, seed=1)),
                   ("two text records", text_like(CHUNK + 2000, seed=2)),
                   ("1000 text records", text_like(999 * CHUNK + 1234, seed=3)),
                   ("one random record", pseudo_random(3000, seed=4)),
                   ("two random records", pseudo_random(CHUNK + 17, seed=5)),
                   ("1000 random records", pseudo_random(999 * CHUNK + 555, seed=6))]
        for what, source in sources:
            container = self.packed(source)
            for damage, apply in TABLE_DAMAGE:
                damaged = apply(container)
                if damaged is None:
                    continue
                with self.subTest(what, damage=damage):
                    result = self.recovered(damaged)
                    self.assertEqual(result.status, 0, result.stderr)
                    self.assertTrue(result.stdout == source)
                    lines = self.report_lines(result)
                    self.assertTrue(lines[0].startswith(
                        "c.kwl: the table does not hold together: records found from "), lines)
                    self.assertTrue(lines[-1].endswith("; the whole source"), lines)

    def test_a_lost_record_is_zero_filled_to_its_size(self):
        source = text_like(999 * CHUNK + 1234, seed=3)
        container = self.packed(source)
        start, end = offsets_of(container)[499]
        damaged = bytearray(table_zeroed(container))
        damaged[(start + end) // 2] ^= 0x55
        result = self.recovered(bytes(damaged))
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stdout == chunks_lost(source, container, {499}))
        at = 499 * CHUNK
        self.assertIn(f"c.kwl: gap {start}-{end}: entry 500 missing; {CHUNK} zero bytes at "
                      f"output {at}", self.report_lines(result))
        self.assertTrue(self.report_lines(result)[-1].endswith(
            f"recovered 999 of 1000 records, {CHUNK} bytes zero-filled: {len(source)} bytes "
            "written to standard output; not the whole source"))
        # To a file, the chain is first verified as it is written: the file
        # is written again, and nothing of the first is left.
        result = self.recover("c.kwl", "-o", "r.bin")
        self.assertEqual(result.status, 1, result.stderr)
        self.assertTrue(self.read("r.bin") == chunks_lost(source, container, {499}))
        self.assertEqual(sorted(os.listdir(self.dir)), ["c.kwl", "r.bin"])

    def test_a_container_cut_short_gives_a_prefix(self):
        source = pseudo_random(20 * CHUNK, seed=7)
        container = self.packed(source)
        result = self.recovered(container[:-5000])
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, source[:18 * CHUNK])
        start = offsets_of(container)[18][0]
        self.assertEqual(self.report_lines(result)[-2],
                         f"c.kwl: gap {start}-{len(container) - 5000}: entries 19-20 missing; "
                         f"at the end: nothing written at output {18 * CHUNK}")

    def test_streams_within_stored_records_are_not_records(self):
        # Containers and zlib streams of their own, stored as they are.
        inner = self.packed(text_like(3 * CHUNK, seed=11))
        source = b"".join(inner + framed(stream(text_like(CHUNK, seed=n))) for n in range(12))
        container = self.packed(source, "-0")
        result = self.recovered(table_zeroed(container))
        self.assertEqual(result.status, 0, result.stderr)
        self.assertTrue(result.stdout == source)
        start, end = offsets_of(container)[5]
        lost = table_zeroed(container)
        lost = with_bytes(lost, start + 2, bytes([lost[start + 2] ^ 0x55]))
        result = self.recovered(lost)
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stdout == chunks_lost(source, container, {5}))

    def test_entries_pointing_elsewhere_and_bytes_inserted(self):
        source = pseudo_random(20 * CHUNK + 555, seed=12)
        container = self.packed(source)
        records = offsets_of(container)

        def pointing(entry, record):
            at = HEADER_SIZE + ENTRY_SIZE * entry
            return with_bytes(container, at, struct.pack("<I", records[record - 1][0]))

        def inserted(at):
            return container[:at] + pseudo_random(10000, seed=13) + container[at:]

        start, end = records[9]
        cases = [
            # An entry made to point at another entry's record, backwards or
            # forwards: the chain finds its own where pack put it.
            ("entry 7 at record 3", pointing(7, 3), source, 0),
            ("entry 3 at record 7", pointing(3, 7), source, 0),
            ("entry 20 at record 21", pointing(20, 21), source, 0),
            # Bytes inserted between records hold no record: the source,
            # though not said to be whole, a gap being there; within one,
            # that record is lost and the rest stay in place.
            ("bytes inserted between records", inserted(start), source, 1),
            ("bytes inserted within a record", inserted(start + 100),
             chunks_lost(source, container, {9}), 1),
        ]
        for what, damaged, expected, status in cases:
            with self.subTest(what):
                result = self.recovered(damaged)
                self.assertEqual(result.status, status, result.stderr)
                self.assertTrue(result.stdout == expected)
                ending = "; the whole source" if status == 0 else "; not the whole source"
                self.assertTrue(self.report_lines(result)[-1].endswith(ending),
                                self.report_lines(result))

    def test_two_faults_are_never_the_whole_source(self):
        # Letters in no order: a stream damaged near its start inflates
        # next to nothing.
        letters = random.Random(3)
        source = bytes(letters.choice(b"abcdefghijklmnop") for _ in range(30 * CHUNK - 77))
        container = self.packed(source)
        records = offsets_of(container)
        start, end = records[15]
        repeated = bytearray(container[:end] + container[start:end] + container[end:])
        repeated[records[18][0] + (end - start) + 300] ^= 0x55
        short = bytearray(with_count(container, count_of(container) - 1))
        short[records[0][0] + 100] ^= 0x55
        inner = self.packed(text_like(30 * CHUNK, seed=23))
        outer = bytearray(self.packed(inner, "-0"))
        outer[offsets_of(outer)[1][0]] ^= 1
        cases = [("record 16 repeated after itself, record 19 damaged", repeated),
                 ("record_count one short, record 1 damaged", short),
                 ("a stored record's length prefix damaged", outer)]
        for what, damaged in cases:
            with self.subTest(what):
                result = self.recovered(bytes(damaged))
                self.assertEqual(result.status, 1, result.stderr)
                self.assertTrue(self.report_lines(result)[-1].endswith("; not the whole source"))


class Report(RecoverCase):
    def test_the_report_of_a_reconstruction(self):
        source = text_like(CHUNK + 2000, seed=2)
        container = self.packed(source)
        (first, second), (_, end) = offsets_of(container)
        self.write("c.kwl", table_zeroed(container))
        result = self.recover("c.kwl")
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.read("out.bin"), source)
        self.assertEqual(result.stderr, b"".join(line.encode() + newline() for line in [
            f"c.kwl: the table does not hold together: records found from {first}, 2 entries "
            "as record_count has them",
            f"c.kwl: records {first}-{end}: entries 1-2, 2 records: 0 from the table, 2 from "
            f"the chain, 0 from the scan; output 0-{len(source)}",
            "c.kwl: name: out.bin, as stored",
            f"c.kwl: recovered 2 of 2 records, 0 bytes zero-filled: {len(source)} bytes written "
            "to out.bin; the whole source"]))

    def test_every_line_of_the_report_is_true(self):
        # Six records of text: the lines each damage gives, byte for byte,
        # and the status they explain.
        source = text_like(5 * CHUNK + 100, seed=21)
        container = self.packed(source)
        first, second = offsets_of(container)[0]
        size, total = len(container), len(source)
        last_five = (f"entries 2-6, 5 records: 5 from the table, 0 from the chain, 0 from the "
                     f"scan; output {CHUNK}-{total}")
        first_lost = [
            f"c.kwl: the table does not hold together: records found from {first}, 6 entries "
            "as entry 1, pointing there, tells",
            f"c.kwl: gap {first}-{second}: entry 1 missing; {CHUNK} zero bytes at output 0",
            f"c.kwl: records {second}-{size}: {last_five}",
            f"c.kwl: recovered 5 of 6 records, {CHUNK} bytes zero-filled: {total} bytes "
            "written to standard output; not the whole source"]
        unbounded = with_count(container, 0xFFFFFFFF)
        one_entry = with_bytes(with_count(container, 2), HEADER_SIZE + 2 * ENTRY_SIZE,
                               bytes(5 * ENTRY_SIZE))
        cases = [
            # (what, container, lines, status)
            # The table's entries past entry 1's record are that record's
            # bytes: the table ends where entry 1 points, not at the first
            # record found.
            ("record_count 2^32 - 1, record 1's stream damaged",
             with_bytes(unbounded, first + 200, bytes([unbounded[first + 200] ^ 0x55])),
             first_lost, 1),
            ("record_count 2^32 - 1, record 1's prefix and zlib header zeroed",
             with_bytes(unbounded, first, bytes(3)), first_lost, 1),
            # The first record is found by the scan, the rest by the chain.
            ("header and table zeroed", with_bytes(table_zeroed(container), 0, bytes(HEADER_SIZE)),
             [f"c.kwl: the table does not hold together: records found from {first}, 6 entries "
              "as the first record found tells",
              f"c.kwl: records {first}-{size}: entries 1-6, 6 records: 0 from the table, 5 from "
              f"the chain, 1 from the scan; output 0-{total}",
              f"c.kwl: recovered 6 of 6 records, 0 bytes zero-filled: {total} bytes written to "
              "standard output; the whole source"], 0),
            # Every entry placed, but what follows the last one's record is
            # not recovered.
            ("record_count of one entry, the entries after it zeroed", one_entry,
             [f"c.kwl: the table does not hold together: records found from "
              f"{HEADER_SIZE + 2 * ENTRY_SIZE}, 1 entry as record_count has them",
              f"c.kwl: gap {HEADER_SIZE + 2 * ENTRY_SIZE}-{first}: no entry missing, bytes that "
              "hold no record; nothing written at output 0",
              f"c.kwl: records {first}-{second}: entry 1, 1 record: 1 from the table, 0 from the "
              f"chain, 0 from the scan; output 0-{CHUNK}",
              f"c.kwl: bytes {second}-{size} after the record of entry 1 of 1, no entry left for "
              "them: not recovered",
              f"c.kwl: recovered 1 of 1 record, 0 bytes zero-filled: {CHUNK} bytes written to "
              "standard output; not the whole source"], 1),
        ]
        # An entry made to point at another's record is not trusted; bytes
        # inserted between records are named, and lose nothing.
        fourth = offsets_of(container)[3][0]
        whole = (f"c.kwl: recovered 6 of 6 records, 0 bytes zero-filled: {total} bytes written "
                 "to standard output; the whole source")
        found = f"c.kwl: the table does not hold together: records found from {first}, 6 entries "
        cases += [
            ("entry 3 at record 5",
             with_bytes(container, HEADER_SIZE + 3 * ENTRY_SIZE,
                        struct.pack("<I", offsets_of(container)[4][0])),
             [found + "as record_count has them",
              "c.kwl: 1 entry points at another entry's record or past its own: not trusted",
              f"c.kwl: records {first}-{size}: entries 1-6, 6 records: 5 from the table, 1 from "
              f"the chain, 0 from the scan; output 0-{total}", whole], 0),
            ("1000 bytes inserted after record 3",
             container[:fourth] + pseudo_random(1000, seed=22) + container[fourth:],
             [found + "as record_count has them",
              f"c.kwl: records {first}-{fourth}: entries 1-3, 3 records: 3 from the table, 0 from "
              f"the chain, 0 from the scan; output 0-{3 * CHUNK}",
              f"c.kwl: gap {fourth}-{fourth + 1000}: no entry missing, bytes that hold no "
              f"record; nothing written at output {3 * CHUNK}",
              f"c.kwl: records {fourth + 1000}-{size + 1000}: entries 4-6, 3 records: 0 from the "
              f"table, 2 from the chain, 1 from the scan; output {3 * CHUNK}-{total}",
              whole.replace("the whole source", "not the whole source")], 1),
        ]
        for what, damaged, report, status in cases:
            with self.subTest(what):
                result = self.recovered(damaged)
                self.assertEqual(result.stderr, b"".join(line.encode() + newline()
                                                         for line in report))
                self.assertEqual(result.status, status)

    def test_a_table_that_holds_is_converted_in_one_line(self):
        source = text_like(3 * CHUNK, seed=12)
        self.write("c.kwl", self.packed(source))
        result = self.recover("c.kwl")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"c.kwl: the table holds together: 3 records, all intact: "
                         b"written to out.bin as kwil2file writes them" + newline())
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("out.bin"), source)
        # record_count one short and the last record's zlib header lost:
        # kwil2file's two records, and the bytes left (the table's last
        # entry among them) said not converted.
        container = bytearray(with_count(self.packed(source), 3))
        last = offsets_of(self.packed(source))[2]
        container[last[0] + 2:last[0] + 4] = b"\xff\xff"
        result = self.recovered(bytes(container))
        self.assertEqual(result.stdout, source[:2 * CHUNK])
        self.assertEqual(result.stderr, b"".join(line.encode() + newline() for line in [
            f"c.kwl: {ENTRY_SIZE + last[1] - last[0]} bytes after the table that no entry's record reaches: "
            "not converted",
            "c.kwl: the table holds together: 2 records, all intact: written to standard output "
            "as kwil2file writes them"]))
        self.assertEqual(result.status, 1)

    def test_check_points_at_recover_where_the_table_does_not_hold(self):
        container = self.packed(text_like(3 * CHUNK, seed=12))
        pointer = b"; the table does not hold together (kwiltool recover may get more back)"
        for what, bytes_, pointed in [("intact", container, False),
                                      ("table zeroed", table_zeroed(container), True)]:
            with self.subTest(what):
                self.write("c.kwl", bytes_)
                summary = self.kwiltool("check", "-q", "c.kwl").stdout
                self.assertEqual(pointer in summary, pointed, summary)


class Verdicts(RecoverCase):
    # Where their tables hold together, every record pointing at a prefix
    # and a zlib header: the bytes kwil2file writes, status 1 for a record
    # not intact.
    HOLDING = {"an empty stream": 0, "exactly 4096 bytes": 0, "trailing bytes after the stream": 0,
               "CINFO 0: a window of 256 bytes": 0, "4097 bytes": 1, "wrong Adler-32": 1,
               "trailer missing": 1, "cut short": 1, "preset dictionary": 1,
               "invalid block type": 1}

    def test_where_the_table_holds_kwil2files_bytes(self):
        for case in RECORD_CASES:
            if case.what not in self.HOLDING:
                continue
            with self.subTest(case.what):
                self.write("c.kwl", case.container())
                converted = self.kwil2file("c.kwl")
                self.assertIn(b"Writing:", converted.stdout)
                expected = self.read("out.bin")
                os.remove(self.path("out.bin"))
                result = self.recover("c.kwl", "-o", "r.bin")
                self.assertEqual(result.status, self.HOLDING[case.what], result.stderr)
                self.assertTrue(result.stderr.startswith(b"c.kwl: the table holds together: "))
                self.assertEqual(self.read("r.bin"), expected)
                os.remove(self.path("r.bin"))

    def test_where_it_does_not_the_records_found(self):
        # Entries outside the file or the format's limits: the good record
        # before them is what there is, and is not the whole source.
        for case in RECORD_CASES:
            if case.what in self.HOLDING or not case.after_good:
                continue
            with self.subTest(case.what):
                result = self.recovered(case.container())
                self.assertEqual(result.status, 1, result.stderr)
                self.assertTrue(result.stdout.startswith(b"good record"), result.stdout)


class Names(RecoverCase):
    def test_the_name_written_and_why(self):
        source = text_like(2 * CHUNK, seed=13)
        container = self.packed(source)
        refused = with_bytes(container, 0, b"../x".ljust(32, b"\0"))
        latin = with_bytes(table_zeroed(container), 0, b"caf\xe9.txt".ljust(32, b"\0"))
        whole, guessed = "; the whole source", "; the whole source, under a guessed name"
        cases = [
            # (what, container's file, bytes, arguments, file written, why, what
            # the last line says after it, status)
            ("the stored name", "c.kwl", table_zeroed(container), [], "out.bin", "as stored",
             whole, 0),
            ("--name", "c.kwl", table_zeroed(container), ["--name", "n.txt"], "n.txt",
             "as --name gives it", whole, 0),
            ("a stored name refused", "card.KWL", refused, [], "card",
             "the container's own without .kwl: the stored name '../x' is refused",
             " as kwil2file writes them", 1),
            ("a header zeroed", "c.kwl", with_bytes(container, 0, bytes(HEADER_SIZE)), [], "c",
             "the container's own without .kwl: the stored name '' is refused", guessed, 1),
            # Shown as the path it is written to is: a Latin-1 letter as it is.
            ("a stored name not UTF-8", "c.kwl", latin, [], os.fsdecode(b"caf\xe9.txt"),
             "as stored", whole, 0),
        ]
        for what, name, container_bytes, args, written, why, ending, status in cases:
            if windows_target() and what == "a stored name not UTF-8":
                continue  # a Windows name is UTF-16: no byte of it stands alone
            with self.subTest(what):
                self.write(name, container_bytes)
                result = self.recover(name, *args)
                self.assertEqual(result.status, status, result.stderr)
                lines = self.report_lines(result)
                self.assertIn(f"{name}: name: {written}, {why}", lines)
                self.assertTrue(lines[-1].endswith(f" written to {written}{ending}"), lines)
                self.assertEqual(self.read(written), source)
                os.remove(self.path(written))
                os.remove(self.path(name))

    def test_standard_input_with_no_name_needs_one(self):
        container = with_bytes(self.packed(text_like(100, seed=14)), 0, bytes(HEADER_SIZE))
        result = self.run_piped("kwiltool", ["recover", "-"], container)
        self.assert_tool_error(result, 1, "standard input: stored name '' refused, and standard "
                               "input has no name of its own (name it with --name)")
        result = self.run_piped("kwiltool", ["recover", "-", "--name", "x.txt"], container)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.read("x.txt"), text_like(100, seed=14))


class Outputs(RecoverCase):
    def test_unpacks_rules_for_what_is_written(self):
        source = text_like(2 * CHUNK, seed=15)
        damaged = table_zeroed(self.packed(source))
        self.write("c.kwl", damaged)
        self.write("out.bin", b"mine")
        result = self.recover("c.kwl")
        self.assert_tool_error(result, 1, "c.kwl: out.bin: exists (use -f to replace it)")
        self.assertEqual(self.read("out.bin"), b"mine")
        self.assertEqual(self.recover("c.kwl", "-f").status, 0)
        self.assertEqual(self.read("out.bin"), source)
        os.mkdir(self.path("d"))
        self.assertEqual(self.recover("c.kwl", "-C", "d", "--name", "sub/n.txt").status, 0)
        self.assertEqual(self.read("d", "sub", "n.txt"), source)
        # A name refused is said to be stored only where it is.
        for args, said in [(["--name", "blocked"], "c.kwl: name 'blocked' refused: "),
                           ([], "c.kwl: stored name 'out.bin' refused: ")]:
            with self.subTest(args=args):
                os.mkdir(self.path("d", *(args[1:] or ["out.bin"])))
                result = self.recover("c.kwl", "-C", "d", "-f", *args)
                self.assertEqual(result.status, 1)
                self.assertTrue(result.stderr.startswith(b"kwiltool: " + said.encode()),
                                result.stderr)
                os.rmdir(self.path("d", *(args[1:] or ["out.bin"])))
        # No file of a run is written twice.
        self.write("c2.kwl", damaged)
        result = self.recover("-C", "d", "c.kwl", "c2.kwl", "-f")
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stderr.endswith(errors(
            "c2.kwl: d/out.bin: was written for c.kwl earlier in this run: not replaced",
            "1 of 2 containers failed")))
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith(".kwiltool")), [])

    def test_from_a_pipe_to_standard_output(self):
        source = pseudo_random(3 * CHUNK, seed=16)
        result = self.run_piped("kwiltool", ["recover", "-", "-o", "-"],
                                table_zeroed(self.packed(source)))
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.stdout, source)

    def test_nothing_found_writes_nothing(self):
        # A megabyte of streams that each fail at once: the scan stops at
        # its bound long before the end, and says so.
        in_vain = with_count(bytes(HEADER_SIZE + 2 * ENTRY_SIZE), 2) + \
            (framed(b"\x78\x9c" + b"\xff" * 6) * 120_000)
        stopped = ("c.kwl: no record found before the scan's work reached its bound, the "
                   "container's size: nothing written")
        for what, container, message in [
                ("empty", b"", "c.kwl: no record found: nothing written"),
                ("no container", pseudo_random(50_000, seed=17),
                 "c.kwl: no record found: nothing written"),
                ("streams that fail", in_vain, stopped)]:
            with self.subTest(what):
                self.write("c.kwl", container)
                self.assert_tool_error(self.recover("c.kwl"), 1, message)
                self.assertEqual(sorted(os.listdir(self.dir)), ["c.kwl"])

    def test_usage_errors_exit_2(self):
        hint = " (see 'kwiltool --help')"
        for args, message in [([], "recover needs a CONTAINER file"),
                              (["a.kwl", "b.kwl", "--name", "n"],
                               "--name takes one CONTAINER and no -o or -c"),
                              (["a.kwl", "--name", "../n"],
                               "name '../n' is refused: it must name a file below the output "
                               "directory")]:
            with self.subTest(args=args):
                self.assert_tool_error(self.recover(*args), 2, message + hint)

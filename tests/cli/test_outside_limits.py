"""Containers outside the format's limits: what each contributes.

Every case here is a file the device would never write; the converter must
stay inside the bytes it read and keep going.
"""
import os

from harness import (CliTest, GOOD, OPEN_FAILED, RECORD_CASES, ZERO_ENTRY, after_good, entries,
                     header, lines, pack, pseudo_random, reading, record, writing)


class ShortHeader(CliTest):
    def test_only_the_bytes_read_are_used(self):
        full = header(b"n" * 32, b"m" * 56, 7)
        cases = [
            # (what, bytes, name shown, note shown, output left behind)
            ("empty file: empty name, refused", b"", b"", b"", None),
            ("name only, no zero byte", b"out.bin", b"out.bin", b"", b""),
            ("name and part of a note",
             b"out.bin".ljust(32, b"\0") + b"note", b"out.bin", b"note", b""),
            ("all but the last byte of record_count",
             header(b"out.bin", b"n", 2)[:91], b"out.bin", b"n", b""),
            ("32-byte name and 56-byte note without zero bytes",
             full[:-4] + b"\x01\0\0\0", b"n" * 32, b"m" * 56, b""),
        ]
        for what, data, name, note, output in cases:
            with self.case(what):
                expected = {} if output is None else {name.decode(): output}
                printed = [reading("c.kwl"), writing(name, note)]
                if output is None:
                    printed.append(OPEN_FAILED)
                self.convert(data, expected, printed=lines(*printed))


class TableBeyondTheFile(CliTest):
    def test_only_entries_the_file_supplies_are_converted(self):
        # The record sits in the note field at offset 32, so that the table
        # can end with the file.
        hello = record(b"hello")
        note = hello.split(b"\0")[0]

        def container(count, table, tail=b""):
            return header(b"out.bin", hello, count) + table + tail

        cases = [
            ("count 3, entry 2 cut short",
             container(3, ZERO_ENTRY + entries([32]), tail=b"\x20" + bytes(7)),
             b"hello"),
            ("count 2^32 - 1 in a short file",
             container(0xFFFFFFFF, ZERO_ENTRY + entries([32, 32]), tail=bytes(7)),
             b"hello" * 2),
            ("count 2^32 - 1, nothing convertible",
             container(0xFFFFFFFF, bytes(108)), b""),
        ]
        for what, data, output in cases:
            with self.case(what):
                self.convert(data, {"out.bin": output},
                             printed=lines(reading("c.kwl"), writing("out.bin", note)))


class RecordsOutsideTheLimits(CliTest):
    def test_each_record_contributes_what_it_holds_and_the_run_goes_on(self):
        # Each record case as entry 2, between two good records: it adds
        # nothing where its entry or prefix cannot be read, what inflates
        # of its stream where they can, and the good record after it still
        # converts.
        for case in RECORD_CASES:
            with self.case(case.what):
                self.convert(after_good(case.record, case.offset, good_again=True),
                             {"out.bin": GOOD + case.converted + GOOD}, name="out.bin")

    def test_bytes_left_in_the_window_by_an_earlier_record_are_not_used(self):
        # The second record is the first one cut short by the end of the
        # file, under the first one's length. The window still holds the
        # first record's bytes past the cut; inflating them would make the
        # cut record look whole.
        data = pseudo_random(1000, seed=7)
        whole = record(data, level=0)
        cut = whole[:302]
        self.convert(pack([whole, cut]), {"out.bin": data + data[:293]},
                     name="out.bin")

    def test_offset_at_2_to_the_31_is_never_read(self):
        # A sparse file past 2 GiB: a record just below 2^31 converts, the
        # same record at 2^31 does not.
        good = record(GOOD)
        below = (1 << 31) - len(good)
        data = header(b"out.bin", b"", 3) + ZERO_ENTRY + entries([below, 1 << 31])
        with open(self.path("c.kwl"), "wb") as f:
            f.write(data)
            f.seek(below)
            f.write(good + good)
        result = self.kwil2file("c.kwl")
        self.assert_result(result, lines(reading("c.kwl"), writing("out.bin")))
        with open(self.path("out.bin"), "rb") as f:
            self.assertEqual(f.read(), GOOD)
        os.remove(self.path("c.kwl"))

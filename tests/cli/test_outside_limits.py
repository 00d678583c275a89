"""Containers outside the format's limits: what each contributes.

Every case here is a file the device would never write; the converter must
stay inside the bytes it read and keep going.
"""
import os

from harness import (CliTest, GOOD, HEADER_SIZE, OPEN_FAILED, ZERO_ENTRY, entries, fix_fcheck,
                     framed, header, length_prefix, lines, pack, pseudo_random, reading, record,
                     stream, with_zlib_header, writing)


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
    def test_bad_record_contributes_nothing_and_the_run_goes_on(self):
        good = record(GOOD)
        cases = [
            # (what, record bytes placed after a good record, entry offset
            #  relative to the bad record; None means "at that record")
            ("offset at the end of the file", b"", None),
            ("offset past the end of the file", b"", 1000),
            ("offset 2^31", b"", 1 << 31),
            ("offset 2^32 - 1", b"", 0xFFFFFFFF),
            ("prefix without end flag before the end of the file", b"\x00\x02", None),
            ("six-byte prefix", b"\x00" * 5 + b"\x1b" + stream(b"x"), None),
            ("fifth prefix group of 16", b"\x00" * 4 + b"\x21" + stream(b"x"), None),
        ]
        for what, bad, offset in cases:
            with self.case(what):
                first = HEADER_SIZE + 16 * 4
                bad_at = first + len(good)
                target = bad_at if offset is None else offset
                data = (header(b"out.bin", b"", 4)
                        + ZERO_ENTRY + entries([first, target, first])
                        + good + bad)
                self.convert(data, {"out.bin": GOOD * 2}, name="out.bin")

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

    def test_overstated_length_gets_the_bytes_that_are_there(self):
        packed = stream(GOOD)
        cases = [
            ("length past the end of the file",
             length_prefix(4000) + packed, b""),
            ("largest five-byte length",
             b"\xfe\xfe\xfe\xfe\x1f" + packed, b""),
            ("length past the read window, file goes on",
             length_prefix(4095) + packed, pseudo_random(8000)),
        ]
        for what, rec, after in cases:
            with self.case(what):
                self.convert(pack([rec, after], order=[0]), {"out.bin": GOOD},
                             name="out.bin")


class DamagedStreams(CliTest):
    def test_what_a_damaged_record_contributes(self):
        data = pseudo_random(1000)
        stored = stream(data, level=0)
        small = stream(GOOD, wbits=9)
        bad_adler = stored[:-4] + bytes(4)
        cases = [
            # A stored block is copied as far as it goes, so a cut stream
            # gives the bytes before the cut, and a wrong checksum is found
            # only after all of the data.
            ("cut inside a stored block", stored[:600], data[:593]),
            ("trailer missing", stored[:-4], data),
            ("wrong Adler-32", bad_adler, data),
            ("packed_length 0", b"", b""),
            ("window of 64 KiB (CINFO 8)", with_zlib_header(small, 0x88, 0x80), b""),
            ("preset dictionary (FDICT)", with_zlib_header(small, 0x18, 0xA0), b""),
            ("method 7", with_zlib_header(small, 0x17, 0x80), b""),
            ("header not a multiple of 31",
             with_zlib_header(small, 0x18, fix_fcheck(0x18, 0x80) ^ 1, fix=False), b""),
            ("invalid block type", b"\x78\x9c\x07" + bytes(8), b""),
        ]
        for what, packed, contributed in cases:
            with self.case(what):
                self.convert(pack([framed(packed), record(GOOD)]),
                             {"out.bin": contributed + GOOD}, name="out.bin")

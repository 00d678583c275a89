"""Conversion of well-formed containers: the output follows the table."""
import os
import struct

from harness import (CliTest, ENTRY_SIZE, EXAMPLES, HEADER_SIZE, ZERO_ENTRY, compressed_container,
                     framed, header, lines, pack, pseudo_random, reading, record, stored_container,
                     stream, text_like, with_zlib_header, writing)

# The worked example of the format, byte for byte.
HELLO_KWL = (b"hello.txt" + bytes(23) + bytes(56) + b"\x02\x00\x00\x00"
             + bytes(16) + b"\x7c\x00\x00\x00" + bytes(12)
             + bytes.fromhex("1b789ccb48cdc9c90700062c0215"))


A, B, C = b"first chunk ", b"second chunk ", b"third chunk "


class WorkedExample(CliTest):
    def test_example_file_is_the_formats_worked_example(self):
        with open(os.path.join(EXAMPLES, "hello.kwl"), "rb") as f:
            self.assertEqual(f.read(), HELLO_KWL)

    def test_example_recreates_hello_txt(self):
        self.convert(HELLO_KWL, {"hello.txt": b"hello"}, name="hello.txt")


class RecordsInTableOrder(CliTest):
    def test_output_is_the_entries_inflated_in_turn(self):
        four_k = text_like(4096, seed=2)
        rnd = pseudo_random(4083, seed=3)
        big_text = text_like(300_000, seed=4)
        big_random = pseudo_random(100_000, seed=5)
        garbage_entry = b"\x10\x00\x00\x00" + b"\xff" * 12
        cases = [
            ("one record", pack([record(A)]), A),
            ("entries point backwards through the file",
             pack([record(A), record(B), record(C)], order=[2, 1, 0]), C + B + A),
            ("two entries share a record",
             pack([record(A), record(B)], order=[0, 0, 1, 0]), A + A + B + A),
            ("record_count 2 of a longer table converts entry 1 only",
             pack([record(A), record(B)], count=2), A),
            ("entry 0 and bytes 4-15 are not read",
             header(b"out.bin", b"", 3) + garbage_entry
             + struct.pack("<I", 140) + b"\xee" * 12
             + struct.pack("<I", 140 + len(record(A))) + b"\xdd" * 12
             + record(A) + record(B), A + B),
            ("stream inflating to nothing adds nothing",
             pack([record(A), record(b""), record(B)]), A + B),
            ("record inflating to exactly 4096 bytes", pack([record(four_k)]), four_k),
            ("record inflating to 4097 bytes gives its first 4096",
             pack([record(four_k + b"!")]), four_k),
            ("a megabyte in one record gives its first 4096",
             pack([record(bytes(1 << 20)), record(B)]), bytes(4096) + B),
            ("stored stream that fills the window exactly",
             pack([framed(stream(rnd, level=0)), record(A)]), rnd + A),
            ("packed_length beyond the stream: trailing bytes ignored",
             pack([framed(stream(A) + b"trailing junk"), record(B)]), A + B),
            ("long-form prefix", pack([bytes([26, 1]) + stream(b"hello")]), b"hello"),
            ("256-byte window (CINFO 0)",
             pack([framed(with_zlib_header(stream(A, wbits=9), 0x08, 2 << 6))]), A),
            ("any FLEVEL",
             pack([framed(with_zlib_header(stream(A, wbits=9), 0x18, v << 6))
                   for v in range(4)]), A * 4),
            ("many text records", compressed_container(big_text), big_text),
            ("many incompressible records, stored blocks", stored_container(big_random),
             big_random),
        ]
        for what, container, output in cases:
            with self.case(what):
                self.convert(container, {"out.bin": output}, name="out.bin")

    def test_no_record_with_count_0_or_1(self):
        inside = struct.pack("<I12x", HEADER_SIZE + ENTRY_SIZE)
        outside = struct.pack("<I12x", 1 << 30)
        cases = [
            ("count 0", header(b"out.bin", b"", 0) + ZERO_ENTRY + record(A)),
            ("count 1, entry 0 points at a record",
             header(b"out.bin", b"", 1) + inside + record(A)),
            ("count 1, entry 0 points outside the file",
             header(b"out.bin", b"", 1) + outside),
            ("count 0, header alone", header(b"out.bin", b"", 0)),
        ]
        for what, container in cases:
            with self.case(what):
                # An existing file of that name is emptied, not kept.
                self.write("out.bin", b"old contents")
                self.convert(container, {"out.bin": b""}, name="out.bin")


class HeaderText(CliTest):
    def test_name_and_note_on_the_writing_line(self):
        cases = [
            ("empty note", b"out.bin", b""),
            ("note with blanks", b"out.bin", b"made on the device"),
            ("31-byte name, 55-byte note", b"n" * 27 + b".bin", b"m" * 55),
            ("bytes after the zero are not part of the name",
             b"out.bin\0ignored", b"note\0ignored"),
        ]
        for what, name, note in cases:
            with self.case(what):
                container = pack([record(A)], name=name, note=note)
                shown_name, shown_note = name.split(b"\0")[0], note.split(b"\0")[0]
                self.convert(container, {shown_name.decode(): A},
                             printed=lines(reading("c.kwl"),
                                           writing(shown_name, shown_note)))

    def test_name_with_a_directory_part(self):
        for name in ("sub/out.bin", "./sub/out.bin", "sub//out.bin"):
            with self.case(name):
                os.mkdir(self.path("sub"))
                self.convert(pack([record(A)], name=name.encode()),
                             {os.path.join("sub", "out.bin"): A}, name=name)

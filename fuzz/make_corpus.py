#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: hand-made containers, one per
limit of the format, for the targets that read containers (the records at
the limits are the tests' own table, RECORD_CASES in tests/cli/harness.py),
and a few
sources for the round-trip targets (first byte: the level). Run it again after
changing a seed; the files are committed, and they are all the corpus holds.
With --check it writes nothing and fails when a committed seed differs from
what it would write or a file that it does not write is there, such as an
input that a fuzzing run saved into the corpus."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))
from harness import (RECORD_CASES, ZERO_ENTRY, chunks, entries, header,  # noqa: E402
                     pack, pseudo_random, record, text_like)


def containers():
    text = text_like(20_000)
    with open(os.path.join(HERE, "..", "examples", "hello.kwl"), "rb") as f:
        yield "hello", f.read()
    yield "empty", b""
    yield "short_header", b"out.bin".ljust(40, b"\0")
    yield "header_only", header(b"out.bin", b"note", 0)
    yield "fields_without_zero", b"n" * 88 + struct.pack("<I", 2) + ZERO_ENTRY + entries([0])
    yield "huge_count", header(b"out.bin", b"", 0xFFFFFFFF) + bytes(108)
    yield "table_cut_short", header(b"out.bin", record(b"hello"), 3) + ZERO_ENTRY + entries([32]) + bytes(8)
    yield "text_records", pack([record(c) for c in chunks(text)])
    yield "stored_window_filling", pack([record(pseudo_random(4083), level=0)])
    yield "backwards_and_shared", pack([record(b"a"), record(b"bb"), record(b"ccc")], order=[2, 0, 0, 1])
    yield "empty_stream", pack([record(b""), record(b"x")])
    # What recovery starts from: a table lost, a count grown past the file,
    # records stored at level 0 that hold zlib streams of their own.
    lost = pack([record(c) for c in chunks(text)])
    table = 16 * (len(chunks(text)) + 1)
    yield "table_zeroed", lost[:92] + bytes(table) + lost[92 + table:]
    yield "count_past_the_file", header(b"out.bin", b"", 0x7FFFFFFF) + lost[92:]
    streams = b"".join(record(text_like(300, seed=n)) for n in range(12))
    yield "streams_in_stored_records", pack([record(c, level=0) for c in chunks(streams, 1000)])
    # The record cases the tests share, each a seed under its name, its
    # good record shorter than theirs.
    for case in RECORD_CASES:
        if case.seed:
            yield case.seed, case.container(good=b"good")
    for label, name in (("parent", b"../x"), ("absolute", b"/x"), ("drive", b"C:x"),
                        ("self", b"c.kwl"), ("subdir", b"sub/x"), ("dot_slash", b"./x")):
        yield "name_" + label, pack([record(b"named")], name=name)


# Each source is a little over one record's worth, so that it makes two
# records whether it compresses or is stored (4083 bytes a record), and no
# more: a round trip's time goes mostly to deflating its source, and the
# fuzzer's inputs stay near the sizes of its seeds.
SOURCE_SIZE = 4600


def sources():
    yield "empty_level9", b"\x09"
    yield "text_level9", b"\x09" + text_like(SOURCE_SIZE)
    yield "text_level0", b"\x00" + text_like(SOURCE_SIZE)
    yield "random_level6", b"\x06" + pseudo_random(SOURCE_SIZE)
    yield "zeros_level1", b"\x01" + bytes(SOURCE_SIZE)


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def check(target, seeds):
    """The differences between the corpus folder and the seeds, one line each."""
    folder = os.path.join(HERE, "corpus", target)
    present = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    problems = []
    for name, data in seeds:
        if name not in present:
            problems.append(f"corpus/{target}/{name}: missing")
            continue
        present.discard(name)
        with open(os.path.join(folder, name), "rb") as f:
            if f.read() != data:
                problems.append(f"corpus/{target}/{name}: differs from the seed")
    problems += [f"corpus/{target}/{name}: not a seed" for name in sorted(present)]
    return problems


# Each corpus serves every target that takes its kind of input: containers
# the convert, container and check targets, sources the round trips.
TARGETS = (("containers", containers), ("sources", sources))

if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        problems = [line for target, seeds in TARGETS for line in check(target, seeds())]
        known = {target for target, _ in TARGETS}
        problems += [f"corpus/{name}: not a corpus of make_corpus.py"
                     for name in sorted(os.listdir(os.path.join(HERE, "corpus")))
                     if name not in known]
        for line in problems:
            print(line)
        sys.exit(1 if problems else 0)
    if sys.argv[1:]:
        sys.exit("usage: make_corpus.py [--check]")
    for target, seeds in TARGETS:
        write(target, seeds())

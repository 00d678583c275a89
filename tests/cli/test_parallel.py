"""Large containers, converted on several processors: the same bytes, lines
and failures as on one.

The program uses as many threads as the processors it may run on, so the
cases run it under `taskset` with one, two, four and every processor."""
import os
import shutil
import subprocess
import unittest

from harness import (CONFIG, CliTest, READ_ERROR, WRITE_FAILED, chunks, lines, mixed_container,
                     pack, posix_only, pseudo_random, reading, record, resource_limit, text_like,
                     writing)

AFFINITIES = ["0", "0-1", "0-3", None]  # None: every processor


def affinity_prefix(cpus):
    if cpus is None:
        return []
    return ["taskset", "-c", cpus]


class ProcessorCounts(CliTest):
    """Runs a program on one, two, four and every processor."""

    def setUp(self):
        super().setUp()
        if shutil.which("taskset") is None:
            self.skipTest("needs taskset (Debian package util-linux)")
        usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 1
        self.affinities = [a for a in AFFINITIES
                           if a is None or int(a.split("-")[-1]) < usable]

    def run_on(self, cpus, *args, program="kwil2file", **options):
        command = (affinity_prefix(cpus) + CONFIG["exec_prefix"] + [CONFIG[program]]
                   + list(args))
        completed = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120,
                                   preexec_fn=options.get("preexec_fn"))
        return completed


class ParallelConversion(ProcessorCounts):
    def test_every_processor_count_writes_the_same_bytes(self):
        container, expected = mixed_container()
        self.write("c.kwl", container)
        for cpus in self.affinities:
            with self.subTest(cpus=cpus or "all"):
                if os.path.exists(self.path("out.bin")):
                    os.remove(self.path("out.bin"))
                completed = self.run_on(cpus, "c.kwl")
                self.assertEqual((completed.returncode, completed.stderr), (0, b""))
                self.assertEqual(completed.stdout,
                                 lines(reading("c.kwl"), writing("out.bin", "mixed")))
                self.assertEqual(self.read("out.bin"), expected)

    @posix_only("file-size limits are POSIX")
    def test_a_failed_write_is_reported_once_and_nothing_follows(self):
        if CONFIG["exec_prefix"]:
            self.skipTest("a prefix such as valgrind writes files of its own")
        data = pseudo_random(4000 * 2000, seed=3)
        container = pack([record(c, level=0) for c in chunks(data, 4000)], name=b"out.bin")
        self.write("c.kwl", container)
        for limit in (1_000_000, 5_000_003):
            for cpus in self.affinities:
                with self.subTest(limit=limit, cpus=cpus or "all"):
                    completed = self.run_on(cpus, "c.kwl",
                                            preexec_fn=resource_limit("RLIMIT_FSIZE", limit))
                    self.assertEqual(completed.stdout,
                                     lines(reading("c.kwl"), writing("out.bin"), WRITE_FAILED))
                    written = self.read("out.bin")
                    self.assertLessEqual(len(written), limit)
                    self.assertEqual(written, data[:len(written)])

    @posix_only("faults are injected with strace, a Linux tool")
    def test_a_failed_read_is_reported_once_and_nothing_follows(self):
        # Every thread's reads fail from its 40th on: which record meets the
        # failure first depends on the threads, but the output must end at a
        # record's end, in table order, with the line once.
        strace = self.strace_injecting("pread64:error=EIO:when=40+")
        records = [text_like(4000, seed=n) for n in range(1500)]
        container = pack([record(r) for r in records], name=b"out.bin")
        self.write("c.kwl", container)
        ends = {0}
        total = 0
        for r in records:
            total += len(r)
            ends.add(total)
        for cpus in self.affinities:
            with self.subTest(cpus=cpus or "all"):
                command = affinity_prefix(cpus) + strace + [CONFIG["kwil2file"], "c.kwl"]
                completed = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                           capture_output=True, timeout=120)
                self.assertEqual(completed.returncode, 0)
                self.assertEqual(completed.stdout,
                                 lines(reading("c.kwl"), writing("out.bin"), READ_ERROR))
                written = self.read("out.bin")
                self.assertIn(len(written), ends)
                self.assertLess(len(written), total)
                self.assertEqual(written, b"".join(records)[:len(written)])


class ParallelCheck(ProcessorCounts):
    """check, list and unpack read the records as the converter does, on
    every processor: the same report, lines and status as on one."""

    def test_every_processor_count_gives_the_same_report(self):
        container, expected = mixed_container()
        self.write("c.kwl", container)
        runs = [["check", "c.kwl"], ["check", "-q", "c.kwl"], ["list", "c.kwl"],
                ["check", "--json", "c.kwl"], ["list", "--json", "c.kwl"],
                ["unpack", "-c", "c.kwl"], ["unpack", "-q", "-c", "c.kwl"]]
        for args in runs:
            alone = self.run_on("0", *args, program="kwiltool")
            self.assertEqual(alone.returncode, 1, alone.stderr)
            if args[0] == "unpack":
                self.assertEqual(alone.stdout, expected)
            for cpus in self.affinities:
                with self.subTest(args=args, cpus=cpus or "all"):
                    completed = self.run_on(cpus, *args, program="kwiltool")
                    self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                                     (alone.returncode, alone.stdout, alone.stderr))

    @posix_only("faults are injected with strace, a Linux tool")
    def test_a_failed_read_ends_the_report_at_a_record(self):
        # As for the converter: whichever thread meets the failure, the
        # report is the one-processor report's lines up to some record, then
        # the failure, once.
        strace = self.strace_injecting("pread64:error=EIO:when=40+")
        container = pack([record(text_like(4000, seed=n)) for n in range(1500)],
                         name=b"out.bin")
        self.write("c.kwl", container)
        whole = self.run_on("0", "check", "c.kwl", program="kwiltool").stdout.splitlines(True)
        for cpus in self.affinities:
            with self.subTest(cpus=cpus or "all"):
                command = affinity_prefix(cpus) + strace + [CONFIG["kwiltool"], "check", "c.kwl"]
                completed = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                           capture_output=True, timeout=120)
                self.assertEqual((completed.returncode, completed.stderr),
                                 (1, b"kwiltool: c.kwl: cannot read: Input/output error\n"))
                printed = completed.stdout.splitlines(True)
                self.assertLess(len(printed), len(whole))
                self.assertEqual(printed, whole[:len(printed)])


if __name__ == "__main__":
    unittest.main()

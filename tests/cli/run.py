#!/usr/bin/env python3
"""Runs one group of command-line tests against built programs.

    run.py --kwil2file PATH [--kwiltool PATH] [--exec-prefix "CMD ARGS"]
           [--peak-memory PATH] [--zlib-calls PATH] [--sanitized]
           [--target windows] test_GROUP [...]

The exec prefix is a command to run the programs under (valgrind, wine);
it is split as a shell splits words. With --target windows the programs are
Windows builds: lines end in CR LF, and POSIX-only cases are skipped.
"""
import argparse
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwil2file", required=True)
    parser.add_argument("--kwiltool")
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--peak-memory", help="the peak_memory helper")
    parser.add_argument("--zlib-calls", help="the zlib_calls library to preload")
    parser.add_argument("--target", choices=["posix", "windows"], default="posix",
                        help="the platform the programs are built for")
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are built with sanitizers")
    parser.add_argument("groups", nargs="+")
    args = parser.parse_args()
    harness.configure(
        kwil2file=os.path.abspath(args.kwil2file),
        kwiltool=args.kwiltool and os.path.abspath(args.kwiltool),
        exec_prefix=shlex.split(args.exec_prefix),
        peak_memory=args.peak_memory and os.path.abspath(args.peak_memory),
        zlib_calls=args.zlib_calls and os.path.abspath(args.zlib_calls),
        sanitized=args.sanitized,
        windows=args.target == "windows",
    )
    suite = unittest.defaultTestLoader.loadTestsFromNames(args.groups)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77  # the whole group was skipped: CTest reports it so
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs one group of command-line tests against built programs.

    run.py --kwil2file PATH [--kwiltool PATH] [--exec-prefix "CMD ARGS"]
           [--peak-memory PATH] [--fail-alloc PATH] [--zlib-calls PATH]
           [--hold-file PATH]
           [--sanitized]
           [--target windows] test_GROUP [...]

The exec prefix is a command to run the programs under (valgrind, wine);
it is split as a shell splits words. With --target windows the programs are
Windows builds: lines end in CR LF, and POSIX-only cases are skipped.
"""
import argparse
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def hold_wine_session(exec_prefix):
    """Keeps one wine program running for the whole run, holding none of a
    test's streams, and returns it; None when the prefix is not wine.

    Without it, wine's server and the service processes it starts leave as
    soon as no program runs. The next program starts them again and lends
    them its output pipes, and reading its output to the end then waits the
    seconds until they leave: every program of a run pays for it."""
    if not exec_prefix or not os.path.basename(exec_prefix[0]).startswith("wine"):
        return None
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    # cmd waits for commands on its standard input until that closes.
    holder = subprocess.Popen(exec_prefix + ["cmd"], stdin=subprocess.PIPE, **quiet)
    # Returns once the session is up, so that no test's program starts it.
    subprocess.run(exec_prefix + ["cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                   timeout=300, **quiet)
    return holder


def release_wine_session(holder):
    holder.stdin.close()
    try:
        holder.wait(timeout=60)
    except subprocess.TimeoutExpired:
        holder.kill()
        holder.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwil2file", required=True)
    parser.add_argument("--kwiltool")
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--peak-memory", help="the peak_memory helper")
    parser.add_argument("--fail-alloc", help="the library that fails an allocation")
    parser.add_argument("--zlib-calls", help="the zlib_calls library to preload")
    parser.add_argument("--hold-file", help="the Windows program that holds a file open")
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
        fail_alloc=args.fail_alloc and os.path.abspath(args.fail_alloc),
        zlib_calls=args.zlib_calls and os.path.abspath(args.zlib_calls),
        hold_file=args.hold_file and os.path.abspath(args.hold_file),
        sanitized=args.sanitized,
        windows=args.target == "windows",
    )
    suite = unittest.defaultTestLoader.loadTestsFromNames(args.groups)
    holder = hold_wine_session(harness.CONFIG["exec_prefix"]) if harness.CONFIG["windows"] \
        else None
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        if holder is not None:
            release_wine_session(holder)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77  # the whole group was skipped: CTest reports it so
    return 0


if __name__ == "__main__":
    sys.exit(main())

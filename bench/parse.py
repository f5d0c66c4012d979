#!/usr/bin/env python3
"""Parses the installed Python's standard library with our parser and with
CPython's ast.parse, each over the same in-memory sources, and prints MB/s for
both and their ratio. Both are timed in CPU time of their own process, so a
busy machine skews the figures less.

    bench/parse.py [--pyparse build/test/pyparse] [--rounds N] [--root DIR]

Build the driver first (tools/test builds build/test/pyparse).
"""
import argparse
import ast
import json
import subprocess
import sys
import sysconfig
import time
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyparse", default=str(ROOT / "build" / "test" / "pyparse"))
    ap.add_argument("--rounds", type=int, default=3, help="rounds of our parser (ast.parse runs once)")
    ap.add_argument("--root", default=sysconfig.get_paths()["stdlib"])
    args = ap.parse_args()

    files = sorted(str(p) for p in Path(args.root).rglob("*.py") if p.is_file())
    sources = [Path(p).read_bytes() for p in files]
    total = sum(len(s) for s in sources)

    out = subprocess.run(
        [args.pyparse, "--bench", str(args.rounds)], input="\n".join(files), capture_output=True, text=True, check=True
    ).stdout
    ours = json.loads(out)
    ours_mbs = ours["bytes"] / ours["seconds"] / 1e6

    warnings.simplefilter("ignore")
    t0 = time.process_time()
    for s in sources:
        try:
            ast.parse(s)
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            pass
    ast_secs = time.process_time() - t0
    ast_mbs = total / ast_secs / 1e6

    print(f"corpus: {len(files)} files, {total / 1e6:.1f} MB under {args.root}")
    print(f"ours:      {ours_mbs:8.1f} MB/s  ({ours['rounds']} rounds, {ours['seconds']:.2f} s)")
    print(f"ast.parse: {ast_mbs:8.1f} MB/s  ({ast_secs:.2f} s)")
    print(f"ratio:     {ours_mbs / ast_mbs:8.1f}x")


if __name__ == "__main__":
    sys.exit(main())

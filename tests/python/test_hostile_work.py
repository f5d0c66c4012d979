"""Hostile repositories against the bounds on work, memory and time: each
row is a tree and what its result must say. Scans run in a child process,
so a hang or a crash fails one test. Times are printed, never asserted."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import tolvane

from _hostile import HANG_SECONDS, scan_child
from _hostile_work import (five_deep_rules, one_long_rule, three_files_of_bad_lines,
                           three_files_of_longer_bad_lines, three_files_of_short_rules, three_one_line_files)

BUDGET_TEXT = "the matching budget of 805306368 steps was spent on the ignore rules of .gitignore"
TOO_LONG = ".gitignore: invalid ignore rule on line 1: pattern is longer than 4096 bytes"


def tl801(doc):
    return [(d["path"], d["message"]) for d in doc["diagnostics"] if d["code"] == "TL801"]


def check_long_rule(doc):
    # Refused as too long; the rest of the tree is walked.
    assert tl801(doc) == [(".gitignore", "filesystem entry was omitted: " + TOO_LONG)]


def check_deep_rules(doc):
    # The budget stops the walk and says where it went.
    assert doc["completeness"] == "partial"
    assert [(p, m.split(";")[0]) for p, m in tl801(doc)] == [(".gitignore", "filesystem entry was omitted: " +
                                                              BUDGET_TEXT)]


def check_one_line_files(doc):
    assert sorted(tl801(doc)) == [
        ("%s/.gitignore" % name, "filesystem entry was omitted: %s/.gitignore: invalid ignore rule on line 1: "
                                 "pattern is longer than 4096 bytes" % name) for name in "abc"]


def refused_whole(doc):
    # Each file would put far more than 250,000 rules in force: refused
    # before a line is compiled.
    assert sorted(tl801(doc)) == [
        ("%s/.gitignore" % name, "filesystem entry was omitted: ignore file %s/.gitignore is not read: more than "
                                 "250000 ignore rules would be in force (rule lines counted)" % name) for name in "abc"]
    assert doc["completeness"] == "partial"


def check_bad_lines(doc):
    # A hundred line errors per file, then one for the rest.
    for name in "abc":
        prefix = "filesystem entry was omitted: %s/.gitignore: " % name
        mine = [m[len(prefix):] for _, m in tl801(doc) if m.startswith(prefix)]
        assert len(mine) == 101
        errors = sorted(m for m in mine if m.startswith("invalid"))
        assert errors == sorted("invalid ignore rule on line %d: unclosed character class" % n for n in range(1, 101))
        assert "... and %d more invalid ignore rules" % (200_000 - 100) in mine
    assert len(tl801(doc)) == 303
    assert doc["completeness"] == "partial"


ROWS = [
    ("one 900 KB rule over 100 files", one_long_rule, check_long_rule),
    ("five 3 KB rules, 200 files 500 deep", five_deep_rules, check_deep_rules),
    ("three sibling 2 MB one-line files", three_one_line_files, check_one_line_files),
    ("three sibling 2 MB files of short rules", three_files_of_short_rules, refused_whole),
    ("three sibling 2 MB files of [ lines", three_files_of_bad_lines, refused_whole),
    ("three sibling 2 MB files of longer bad lines", three_files_of_longer_bad_lines, check_bad_lines),
]


@pytest.mark.parametrize("build,check", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_bounded_work_and_memory(tmp_path, build, check):
    root = tmp_path / "repo"
    root.mkdir()
    build(str(root))
    check(scan_child(root))


# A long call in a fresh interpreter, interrupted by SIGINT once it has
# started; prints whether the call raised KeyboardInterrupt before returning,
# and how long after the signal.
_INTERRUPTED = r"""
import json, os, signal, sys, threading, time
import tolvane
kind, root = sys.argv[1], sys.argv[2]
if kind == "scan":
    call = lambda: tolvane.scan(root)
else:
    files, contents = [], {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            files.append({"path": rel, "size": os.path.getsize(full)})
            with open(full, "rb") as f:
                contents[rel] = f.read()
    if kind == "analyze":
        call = lambda: tolvane.analyze(files, contents)
    else:  # argument conversion of a huge inventory
        call = lambda: tolvane.analyze(files * 3_000_000)
# SIGINT every 10 ms from just after the call starts until it ends, so that
# however fast the machine, signals arrive while the core is working.
sent, started, done = [], threading.Event(), threading.Event()
def interrupt():
    started.wait()
    time.sleep(0.05)  # into the call, not before it
    while not done.is_set():
        if not sent:
            sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.01)
def handler(signum, frame):
    # Only the first signal raises; the ones still in flight find it done.
    if not done.is_set():
        done.set()
        raise KeyboardInterrupt
signal.signal(signal.SIGINT, handler)
threading.Thread(target=interrupt, daemon=True).start()
returned = []
try:
    started.set()
    returned.append(call())
except KeyboardInterrupt:
    pass
done.set()
print(json.dumps({"returned": bool(returned), "latency": time.perf_counter() - sent[0] if sent else None}))
"""


@pytest.mark.parametrize("kind", ["scan", "analyze", "conversion"])
def test_sigint_interrupts_a_long_call(tmp_path, kind):
    root = tmp_path / "repo"
    root.mkdir()
    if kind == "conversion":
        (root / "a.txt").write_bytes(b"")  # one small file, listed millions of times
    else:
        five_deep_rules(str(root))  # about a second of matching before the budget ends it
    proc = subprocess.run([sys.executable, "-c", _INTERRUPTED, kind, str(root)], capture_output=True, text=True,
                          timeout=HANG_SECONDS)
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = json.loads(proc.stdout)
    print("%s: KeyboardInterrupt %.3f s after SIGINT" % (kind, out["latency"]))
    assert out["returned"] is False


def test_a_call_off_the_main_thread_runs_to_its_end(tmp_path):
    # No signal handler runs there: the budget, not the check, ends the call.
    five_deep_rules(str(tmp_path))
    child = textwrap.dedent("""
        import json, sys, threading, tolvane
        out = []
        t = threading.Thread(target=lambda: out.append(tolvane.scan(sys.argv[1]).completeness))
        t.start(); t.join()
        print(json.dumps(out))
    """)
    proc = subprocess.run([sys.executable, "-c", child, str(tmp_path)], capture_output=True, text=True,
                          timeout=HANG_SECONDS)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert json.loads(proc.stdout) == ["partial"]


def test_diagnostics_of_one_result_are_capped():
    # 101 rule files of 101 bad lines: 101 diagnostics each (a hundred, then
    # "... and 1 more"), and TL100, 10,202 in all.
    files, contents = [], {}
    for i in range(101):
        path = "d%03d/.gitignore" % i
        contents[path] = b"[x\n" * 101
        files.append({"path": path, "size": len(contents[path])})
    result = tolvane.analyze(files, contents)
    assert len(result.diagnostics) == 10_000
    assert result.diagnostics[-1].message == "filesystem entry was omitted: ... and %d more diagnostics" % (
        10_202 - 9_999)
    assert result.completeness == "partial"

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
from _hostile_work import (chained_include_groups, five_deep_rules, include_web, invalid_characters_main,
                           invalid_characters_projects, long_named_chain, one_long_rule, three_files_of_bad_lines,
                           three_files_of_longer_bad_lines, three_files_of_short_rules, three_one_line_files,
                           three_requirement_files, two_route_links)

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


# Inputs whose result once grew far beyond them: what the result keeps,
# and the child's peak resident size. Each row: builder, scan keywords,
# check of the document.
_MEASURED = r"""
import json, resource, sys
import tolvane
r = tolvane.scan(sys.argv[1], **json.loads(sys.argv[2]))
doc = json.loads(r.to_json())
doc["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(doc))
"""
PEAK_MB = 300
CUT = "filesystem entry was omitted: declared dependencies past the first %d of %s are left out; the result is partial"


def declared(doc):
    return [d for a in doc["applications"] for s in a["dependencies"] for d in s["declared"]]


def omitted(doc):
    return sorted((d["path"], d["message"]) for d in doc["diagnostics"] if d["code"] == "TL801")


def check_chained_groups(doc):
    # 2,003,001 in full; the first 10,000 kept, in group order.
    assert len(declared(doc)) == 10_000
    assert omitted(doc) == [("pyproject.toml", CUT % (10_000, "this manifest"))]
    assert doc["completeness"] == "partial"


def check_requirement_files(doc):
    assert len(declared(doc)) == 30_000
    assert omitted(doc) == [(name, CUT % (10_000, "this manifest")) for name in
                            ("requirements-dev.txt", "requirements-test.txt", "requirements.txt")]


def check_long_names(doc):
    # 16 directories of 256 bytes fit in PATH_MAX: the walk stops below them.
    [(path, message)] = omitted(doc)
    assert path.count("/") == 15 and len(path) == 16 * 256 - 1
    assert message.endswith("entries whose paths would be longer than 4095 bytes are left out; no checkout can "
                            "write them")
    assert doc["completeness"] == "partial"


def check_invalid_characters(doc):
    errors = [d for d in doc["diagnostics"] if d["code"] == "TL200"]
    assert len(errors) == 5 and all(d["path"] == "main.py" for d in errors)
    assert errors[0]["span"]["start_line"] == 3


def check_include_web(doc):
    assert omitted(doc) == [("pyproject.toml", "filesystem entry was omitted: the matching budget of 805306368 steps "
                             "was spent on the dependency groups of pyproject.toml; matching stopped and the result "
                             "is partial")]
    assert doc["completeness"] == "partial"


def check_two_routes(doc):
    # Each directory once: the project is met by the first route only.
    assert [a["application_dir"] for a in doc["applications"]] == ["/".join(["L00"] + ["a"] * 25)]
    assert doc["completeness"] == "complete"


def requirement_projects(root, files=6, lines=10_000):
    """Six projects of one 10,000-line requirement file: the per-result cap
    of 50,000 ends the last; each manifest meets its own cap exactly."""
    for p in range(files):
        os.makedirs(os.path.join(root, "p%d" % p))
        with open(os.path.join(root, "p%d" % p, "main.py"), "w") as f:
            f.write("from fastapi import FastAPI\napp = FastAPI()\n")
        with open(os.path.join(root, "p%d" % p, "requirements.txt"), "w") as f:
            f.write("fastapi\n" + "".join("q%d-%d\n" % (p, k) for k in range(lines - 1)))


def check_result_cap(doc):
    per_app = [len(s["declared"]) for a in doc["applications"] for s in a["dependencies"]]
    assert per_app == [10_000] * 5 + [0]
    assert omitted(doc) == [("p5/requirements.txt", CUT % (50_000, "the result"))]


MEMORY_ROWS = [
    ("84 KB of chained include groups", chained_include_groups, {}, check_chained_groups),
    ("three 2 MB requirement files", three_requirement_files, {}, check_requirement_files),
    ("2,000 files under 1,000 long names", long_named_chain, {}, check_long_names),
    ("2 MiB main.py of invalid characters", invalid_characters_main, {}, check_invalid_characters),
    ("web of include groups", include_web, {}, check_include_web),
    ("two links to each next directory", two_route_links, {"follow_symlinks": True}, check_two_routes),
    ("six projects at the result's cap", requirement_projects, {}, check_result_cap),
]


@pytest.mark.parametrize("build,kwargs,check", [r[1:] for r in MEMORY_ROWS], ids=[r[0] for r in MEMORY_ROWS])
def test_result_and_memory_bounded_by_the_input(tmp_path, build, kwargs, check):
    root = tmp_path / "repo"
    root.mkdir()
    build(str(root))
    try:
        proc = subprocess.run([sys.executable, "-c", _MEASURED, str(root), json.dumps(kwargs)], capture_output=True,
                              text=True, timeout=HANG_SECONDS)
    finally:
        subprocess.run(["rm", "-rf", str(root)], check=True)  # rmtree gives up on paths past PATH_MAX
    assert proc.returncode == 0, proc.stderr[-3000:]
    doc = json.loads(proc.stdout)
    check(doc)
    print("peak %.0f MB" % doc["peak_mb"])
    if sys.implementation.name == "cpython" and "asan" not in os.environ.get("LD_PRELOAD", ""):
        assert doc["peak_mb"] < PEAK_MB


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


# The long loops and the tree that keeps each busy for about a second.
LONG_LOOPS = [
    ("scan", "scan", five_deep_rules),  # matching until the budget ends it
    ("analyze", "analyze", five_deep_rules),
    ("conversion", "conversion", lambda root: open(os.path.join(root, "a.txt"), "wb").close()),
    ("include groups", "scan", include_web),
    ("tokenizer", "scan", invalid_characters_projects),
]


@pytest.mark.parametrize("kind,build", [r[1:] for r in LONG_LOOPS], ids=[r[0] for r in LONG_LOOPS])
def test_sigint_interrupts_a_long_call(tmp_path, kind, build):
    root = tmp_path / "repo"
    root.mkdir()
    build(str(root))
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

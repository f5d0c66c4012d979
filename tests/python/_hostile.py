"""Helpers for the hostile-repository tests: trees too deep for path calls,
and scans run in a child process so that a crash or a hang fails one test
instead of the whole run."""

import base64
import json
import os
import subprocess
import sys

from _trees import write_tree

# Only a hang takes this long, even under the sanitizers or on PyPy.
HANG_SECONDS = 600

_CHILD = r"""
import base64, json, sys
import tolvane
job = json.load(sys.stdin)
out = {}
if "scan" in job:
    out["scan"] = json.loads(tolvane.scan(job["scan"], **job.get("kwargs", {})).to_json())
if "files" in job:
    contents = {p: (None if c is None else base64.b64decode(c)) for p, c in job["contents"].items()}
    out["analyze"] = json.loads(tolvane.analyze(job["files"], contents).to_json())
sys.stdout.write(json.dumps(out))
"""


def run_child(job, prefix=()):
    """Runs scan and/or analyze in a fresh interpreter; returns the parsed
    documents. `prefix` is a command that runs the interpreter (for example
    one that drops privileges)."""
    proc = subprocess.run([*prefix, sys.executable, "-c", _CHILD], input=json.dumps(job), capture_output=True,
                          text=True, timeout=HANG_SECONDS)
    assert proc.returncode == 0, "child failed with %d:\n%s" % (proc.returncode, proc.stderr[-4000:])
    return json.loads(proc.stdout)


def scan_child(root, prefix=(), **kwargs):
    return run_child({"scan": str(root), "kwargs": kwargs}, prefix)["scan"]


def analyze_child(tree):
    """`tree` maps paths to bytes (supplied) or None (withheld)."""
    files = [{"path": p, "size": 0 if c is None else len(c)} for p, c in tree.items()]
    contents = {p: None if c is None else base64.b64encode(c).decode() for p, c in tree.items()}
    return run_child({"files": files, "contents": contents})["analyze"]


def scan_and_analyze(root, tree):
    """The same repository on disk and as an inventory: both results."""
    write_tree(root, tree)
    files = [{"path": p, "size": len(c)} for p, c in tree.items()]
    contents = {p: base64.b64encode(c).decode() for p, c in tree.items()}
    out = run_child({"scan": str(root), "files": files, "contents": contents})
    return out["scan"], out["analyze"]


def findings(doc):
    """What a disk scan and an inventory analysis of the same files must
    agree on (status and completeness follow different rules)."""
    return {k: doc[k] for k in ("workspace", "applications", "diagnostics")}


def app_dirs(doc):
    return sorted(a["application_dir"] for a in doc["applications"])


def codes(doc):
    return sorted(d["code"] for d in doc["diagnostics"])


def make_chain(root, depth, name, files):
    """A chain of `depth` directories called `name` under `root`, with
    `files` (name -> bytes) at the bottom. Built through directory handles:
    the full path is far longer than any path call accepts."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
        for file_name, content in files.items():
            f = os.open(file_name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, content)
            os.close(f)
    finally:
        os.close(fd)


def remove_chain(root, name):
    """Removes a chain made by make_chain one level at a time, pulling the
    rest of the chain up, so no path ever gets long (shutil.rmtree recurses
    and would give up a few thousand levels down)."""
    spare = name + ".rest"
    top = os.path.join(root, name)
    while os.path.isdir(top):
        inner = os.path.join(top, name)
        if os.path.isdir(inner):
            os.rename(inner, os.path.join(root, spare))
        for entry in os.listdir(top):
            os.unlink(os.path.join(top, entry))
        os.rmdir(top)
        if os.path.isdir(os.path.join(root, spare)):
            os.rename(os.path.join(root, spare), top)

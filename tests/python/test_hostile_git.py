"""The git road against hostile repositories: work and memory bounded by
counters, git's and its objects' whereabouts checked, git ended on every
way out of the call."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import tolvane
from tolvane import _git

from _hostile_git import INPUTS, blob, commit, git, init, tree
from test_git import answer, checkout

pytestmark = pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")

PACKAGE = json.dumps({"name": "p", "dependencies": {"next": "14"}}).encode()


class Counted:
    """What scan_git listed, handed to the analysis and read from git."""

    def __init__(self, monkeypatch):
        self.rounds, self.listings, self.supplied, self.oids, self.started = [], [], [], [], []
        real_analyze, real_list, real_supply = _git.analyze, _git._list_tree, _git._session_supply
        real_read, real_start = _git._BlobReader.read, _git._Git.start

        def analyze(files, contents=None, **kwargs):
            if kwargs.get("_listing") is not None:
                self.rounds.append(1)
            return real_analyze(files, contents, **kwargs)

        def list_tree(*args):
            listing, cut = real_list(*args)
            self.listings.append(listing)
            return listing, cut

        def supply(session, contents, *rest):
            self.supplied.append(sum(len(v) for v in contents.values()))
            return real_supply(session, contents, *rest)

        def read(reader, oids, what="contents"):
            if what == "contents":  # not sizes
                self.oids += oids
            return real_read(reader, oids, what)

        def start(g, *args, **kwargs):
            proc = real_start(g, *args, **kwargs)
            self.started.append(proc)
            return proc

        monkeypatch.setattr(_git, "analyze", analyze)
        monkeypatch.setattr(_git, "_list_tree", list_tree)
        monkeypatch.setattr(_git, "_session_supply", supply)
        monkeypatch.setattr(_git._BlobReader, "read", read)
        monkeypatch.setattr(_git._Git, "start", start)

    def all_ended(self):
        return all(proc.returncode is not None for proc in self.started)


def budget_messages(result):
    return [d.message for d in result.diagnostics if d.code == "TL802"]


def check_subtree_with_budget(result, counted):
    # Ten listing records read, not a million.
    assert {listing.count(b"\0") for listing in counted.listings} == {10}
    assert budget_messages(result) == ["scan budget exceeded (max_files=10); result is partial"]
    assert len(result.applications) == 10 and result.completeness == "partial"


def check_subtree_at_the_default_cap(result, counted):
    assert {listing.count(b"\0") for listing in counted.listings} == {_git._LISTED_FILES}
    assert budget_messages(result) == [f"scan budget exceeded (max_files={_git._LISTED_FILES}); result is partial"]
    assert result.completeness == "partial"


def check_one_blob_many_names(result, counted):
    assert len(counted.oids) == 1  # read from git once, whatever its names
    # Counted per name: the analysis is handed no more than the budget in all.
    assert sum(counted.supplied) <= _git._CONTENT_BYTES
    over = [d for d in result.diagnostics if d.code == "TL803" and "content budget" in d.message]
    supplied = _git._CONTENT_BYTES // 2_000_000
    assert len(result.applications) == supplied and len(over) == 200 - supplied
    assert result.completeness == "partial"


def check_many_projects(result, counted):
    # Rounds follow the chain of reads (manifests, main modules, what they
    # import), not the number of projects.
    assert len(counted.rounds) <= 3
    assert len(result.applications) == 3000 and result.completeness == "complete"
    assert {a.entrypoint.as_string for a in result.applications} == {"main:app"}


def check_zeros_over_the_cap(result, counted):
    # Its size was asked; its content never was.
    big = git(counted.repository, "rev-parse", "HEAD:big/package.json")
    assert big not in counted.oids and len(counted.oids) == 1
    assert {d.path for d in result.diagnostics} == {"big/package.json"}
    assert [d.message for d in result.diagnostics if d.code == "TL803"] == [
        "file content could not be read: larger than the 2097152-byte read cap"]
    assert [a.application_dir for a in result.applications] == ["web"]


CASES = {
    "git: one subtree at 20 levels, max_files=10": ({}, check_subtree_with_budget),
    "git: one subtree at 20 levels": ({"_LISTED_FILES": 2000}, check_subtree_at_the_default_cap),
    "git: one 2 MB blob under 200 names": ({}, check_one_blob_many_names),
    "git: 3,000 small projects": ({}, check_many_projects),
    "git: a 256 MiB blob of zeros": ({}, check_zeros_over_the_cap),
}


@pytest.mark.parametrize("name", list(CASES))
def test_bounded_work_and_memory(tmp_path, monkeypatch, name):
    limits, check = CASES[name]
    build, kwargs = INPUTS[name]
    for limit, value in limits.items():
        monkeypatch.setattr(_git, limit, value)
    build(str(tmp_path / "repo"))
    counted = Counted(monkeypatch)
    counted.repository = tmp_path / "repo"
    result = tolvane.scan_git(tmp_path / "repo", **kwargs)
    check(result, counted)
    assert counted.all_ended()
    if result.completeness == "complete":
        assert answer(result) == answer(tolvane.scan(checkout(tmp_path / "repo", "HEAD", tmp_path / "checkout")))


def test_the_listing_stops_at_its_byte_cap(tmp_path, monkeypatch):
    INPUTS["git: one subtree at 20 levels"][0](str(tmp_path / "repo"), levels=8)
    monkeypatch.setattr(_git, "_LISTING_BYTES", 1000)
    counted = Counted(monkeypatch)
    result = tolvane.scan_git(tmp_path / "repo")
    (listing,) = set(counted.listings)
    # Whole records only, as many as the cap holds.
    assert len(listing) <= 1000 and listing.endswith(b"\0") and listing.count(b"\0") == len(result.applications)
    assert budget_messages(result) and result.completeness == "partial"


@pytest.mark.parametrize("cap", [15, 16, 17])  # 16: the cap met exactly
def test_the_inventory_ends_after_its_cap_of_discovery_reads(tmp_path, monkeypatch, cap):
    INPUTS["git: one subtree at 20 levels"][0](str(tmp_path / "repo"), levels=4)  # 16 package.json files
    monkeypatch.setattr(_git, "_DISCOVERY_READS", cap)
    counted = Counted(monkeypatch)
    result = tolvane.scan_git(tmp_path / "repo")
    assert len(result.applications) == min(cap, 16)
    if cap < 16:
        assert budget_messages(result) == [f"scan budget exceeded (max_files={cap}); result is partial"]
        assert result.completeness == "partial"
    else:
        assert not budget_messages(result) and result.completeness == "complete"
    # The caller's own file budget leaves discovery unrationed: no such cap.
    assert len(tolvane.scan_git(tmp_path / "repo", max_files=16).applications) == 16
    assert counted.all_ended()


# Peak memory of a call on each input, in a fresh interpreter. Linux keeps
# ru_maxrss across exec (a child started from a large test process reports
# the parent's peak); the new address space's own high-water mark does not.
_MEASURED = r"""
import json, resource, sys
import tolvane
result = tolvane.scan_git(sys.argv[1], **json.loads(sys.argv[2]))
try:
    with open("/proc/self/status") as status:
        peak = [int(line.split()[1]) for line in status if line.startswith("VmHWM:")][0] / 1024
except OSError:
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"peak_mb": peak, "completeness": result.completeness}))
"""
PEAK_MB = 300


@pytest.mark.parametrize("name", list(INPUTS))
def test_peak_memory_of_each_input(tmp_path, name):
    build, kwargs = INPUTS[name]
    build(str(tmp_path / "repo"))
    proc = subprocess.run([sys.executable, "-c", _MEASURED, str(tmp_path / "repo"), json.dumps(kwargs)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    doc = json.loads(proc.stdout)
    print("%s: peak %.0f MB" % (name, doc["peak_mb"]))
    if sys.implementation.name == "cpython" and "asan" not in os.environ.get("LD_PRELOAD", ""):
        assert doc["peak_mb"] < PEAK_MB


def git_dir_alias_names():
    # (name, left out): what a checkout refuses to write, beside names it writes.
    return [(b".GIT", True), (b".Git", True), (b"git~1", True), (b"GIT~1", True), (b".git.", True),
            (b".git ..", True), (b".git::$INDEX_ALLOCATION", True), (".g\u200cit".encode(), True),
            ("\ufeff.git".encode(), True),
            (b".github", False), (b".gitx", False), (b"git~2", False), (b"git", False), (b"x.git", False)]


def test_names_a_file_system_takes_for_git_are_left_out(tmp_path):
    repo = tmp_path / "repo"
    init(repo)
    project = tree(repo, [(b"100644", b"package.json", blob(repo, PACKAGE))])
    names = git_dir_alias_names()
    entries = sorted([(b"40000", name, project) for name, _ in names], key=lambda e: e[1])
    commit(repo, tree(repo, entries))
    result = tolvane.scan_git(repo)
    kept = sorted(name.decode() for name, left_out in names if not left_out)
    assert sorted(a.application_dir for a in result.applications) == kept
    assert result.completeness == "partial"
    # A commit without them is complete.
    commit(repo, tree(repo, [e for e in entries if (e[1], False) in names]))
    assert tolvane.scan_git(repo).completeness == "complete"


def other_repository(tmp_path):
    other = tmp_path / "other"
    init(other)
    commit(other, tree(other, [(b"40000", b"secret", tree(other, [(b"100644", b"package.json",
                                                                    blob(other, PACKAGE))]))]))
    return other


def gitfile_to(target):
    def make(upload, tmp_path):
        upload.mkdir()
        (upload / ".git").write_text(f"gitdir: {target(tmp_path)}\n")
    return make


def link_to_other(upload, tmp_path):
    upload.mkdir()
    os.symlink(tmp_path / "other" / ".git", upload / ".git")


def inside_other_work_tree(upload, tmp_path):
    shutil.rmtree(upload, ignore_errors=True)
    (tmp_path / "other" / "uploads" / "u1").mkdir(parents=True)
    return tmp_path / "other" / "uploads" / "u1"


def sibling_with_a_longer_name(upload, tmp_path):
    # "repo" is a prefix of "repo2": beneath means below a "/", not a prefix.
    twin = tmp_path / "repo2"
    shutil.copytree(tmp_path / "other", twin, symlinks=True)
    gitfile_to(lambda t: twin / ".git")(upload, tmp_path)


def own_repository(upload, tmp_path):
    shutil.copytree(tmp_path / "other", upload, symlinks=True)


def alternate_outside(upload, tmp_path):
    own_repository(upload, tmp_path)
    (upload / ".git" / "objects" / "info" / "alternates").write_text(str(tmp_path / "other" / ".git" / "objects"))


def alternate_of_an_alternate_outside(upload, tmp_path):
    own_repository(upload, tmp_path)
    store = upload / "store"
    (store / "info").mkdir(parents=True)
    (store / "info" / "alternates").write_text(str(tmp_path / "other" / ".git" / "objects") + "\n")
    (upload / ".git" / "objects" / "info" / "alternates").write_text("# mine\n../../store\n")


def alternate_inside(upload, tmp_path):
    own_repository(upload, tmp_path)
    (upload / "store" / "info").mkdir(parents=True)
    (upload / ".git" / "objects" / "info" / "alternates").write_text("../../store\n")


def objects_linked_outside(upload, tmp_path):
    own_repository(upload, tmp_path)
    shutil.rmtree(upload / ".git" / "objects")
    os.symlink(tmp_path / "other" / ".git" / "objects", upload / ".git" / "objects")


def common_dir_outside(upload, tmp_path):
    own_repository(upload, tmp_path)
    (upload / ".git" / "commondir").write_text(str(tmp_path / "other" / ".git") + "\n")


# How the upload at tmp_path/"repo" is made; None: scanned as its own repository.
ELSEWHERE = [
    ("a .git file naming another repository", gitfile_to(lambda t: t / "other" / ".git"), "git directory"),
    ("a .git link to another repository", link_to_other, "git directory"),
    ("inside another work tree", inside_other_work_tree, "git directory"),
    ("a .git file naming a sibling with a longer name", sibling_with_a_longer_name, "git directory"),
    ("an alternate outside", alternate_outside, "alternate object store"),
    ("an alternate's alternate outside", alternate_of_an_alternate_outside, "alternate object store"),
    ("its objects linked outside", objects_linked_outside, "object store"),
    ("a common directory outside", common_dir_outside, "common git directory"),
    ("its own repository", own_repository, None),
    ("an alternate inside", alternate_inside, None),
]


@pytest.mark.parametrize("make, outside", [row[1:] for row in ELSEWHERE], ids=[row[0] for row in ELSEWHERE])
def test_a_repository_outside_the_path_given_is_refused(tmp_path, make, outside):
    other_repository(tmp_path)
    upload = make(tmp_path / "repo", tmp_path) or tmp_path / "repo"
    if outside is None:
        assert [a.application_dir for a in tolvane.scan_git(upload).applications] == ["secret"]
        return
    with pytest.raises(tolvane.GitError, match=f"its {outside} .* lies outside it"):
        tolvane.scan_git(upload)


def test_the_callers_limits_on_the_search_for_a_repository_are_kept(tmp_path, monkeypatch):
    other_repository(tmp_path)
    upload = inside_other_work_tree(tmp_path / "repo", tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(upload.parent))
    # git stops looking above the ceiling, before it finds the other repository.
    with pytest.raises(tolvane.GitError, match="not a git repository"):
        tolvane.scan_git(upload)


def fifo_included_by_the_config(repo):
    os.mkfifo(repo / ".git" / "fifo")
    git(repo, "config", "include.path", "fifo")


def fifo_as_alternates(repo):
    os.mkfifo(repo / ".git" / "objects" / "info" / "alternates")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
@pytest.mark.parametrize("make, error", [(fifo_included_by_the_config, "did not finish within 1 seconds"),
                                         (fifo_as_alternates, "is not a regular file")],
                         ids=["config include", "alternates"])
def test_a_fifo_in_the_git_directory_ends_in_an_error(tmp_path, monkeypatch, make, error):
    repo = other_repository(tmp_path)
    make(repo)
    monkeypatch.setattr(_git, "_SECONDS", 1.0)
    counted = Counted(monkeypatch)
    with pytest.raises(tolvane.GitError, match=error):
        tolvane.scan_git(repo)
    assert counted.all_ended()


# A git whose listing never ends: the real git for everything else. It
# writes its process id where the test finds it once the listing began.
SLOW_GIT = """#!/bin/sh
for a in "$@"; do
  if [ "$a" = ls-tree ]; then
    printf '100644 blob %s      10\\tpackage.json\\0' {blob}
    echo $$ > {marker}.tmp && mv {marker}.tmp {marker}
    exec sleep 600
  fi
done
exec {git} "$@"
"""

CHILD = """
import sys, tolvane
try:
    tolvane.scan_git(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_during_the_listing_ends_the_call_and_git(tmp_path, sig):
    repo = other_repository(tmp_path)
    bin_dir, marker = tmp_path / "bin", tmp_path / "listing-began"
    bin_dir.mkdir()
    (bin_dir / "git").write_text(SLOW_GIT.format(blob="0" * 40, marker=marker, git=shutil.which("git")))
    (bin_dir / "git").chmod(0o755)
    env = {**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"}
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(repo)], env=env, stdout=subprocess.PIPE, text=True)
    try:
        for _ in range(2400):  # a busy machine starts the child slowly
            if marker.exists() or child.poll() is not None:
                break
            try:
                child.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
        assert marker.exists(), "the listing never began"
        listing_pid = int(marker.read_text())
        sent = time.monotonic()
        child.send_signal(sig)
        out, _ = child.communicate(timeout=30)
        print("%s: the call ended %.3f s after the signal" % (sig.name, time.monotonic() - sent))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    if sig == signal.SIGINT:
        assert out.strip() == "KeyboardInterrupt"
    else:
        assert child.returncode == -signal.SIGTERM
    # git (here the sleep it became) did not outlive the call.
    with pytest.raises(ProcessLookupError):
        for _ in range(100):  # the kernel reaps it a moment after it is killed
            os.kill(listing_pid, 0)
            subprocess.run(["sleep", "0.05"])


@pytest.mark.parametrize("read_bytes", [1, 7, 65536])
def test_the_listing_keeps_whole_records_whatever_its_chunks(tmp_path, monkeypatch, read_bytes):
    INPUTS["git: one subtree at 20 levels"][0](str(tmp_path / "repo"), levels=3)  # 8 files
    order = git(tmp_path / "repo", "ls-tree", "-r", "--name-only", "HEAD").splitlines()
    monkeypatch.setattr(_git, "_READ_BYTES", read_bytes)
    counted = Counted(monkeypatch)
    for budget in (1, 3, 7, 8, 9):  # 8: the budget met exactly
        result = tolvane.scan_git(tmp_path / "repo", max_files=budget)
        listing = counted.listings[-1]
        assert listing.endswith(b"\0") and listing.count(b"\0") == min(budget, 8)
        assert [a.application_dir for a in result.applications] == [p.rpartition("/")[0] for p in order[:budget]]
        assert bool(budget_messages(result)) == (budget < 8)


def test_alternates_naming_each_other_are_read_once_each(tmp_path, monkeypatch):
    other_repository(tmp_path / "none")
    own_repository(tmp_path / "repo", tmp_path / "none")
    repo = tmp_path / "repo"
    (repo / "store" / "info").mkdir(parents=True)
    # The store names the repository's objects back, and the repository names
    # the store and itself two thousand times each.
    (repo / "store" / "info" / "alternates").write_text(str(repo / ".git" / "objects") + "\n")
    (repo / ".git" / "objects" / "info" / "alternates").write_text("../../store\n.\n" * 2000)
    reads = []
    real = _git._alternates
    monkeypatch.setattr(_git, "_alternates", lambda store: reads.append(store) or real(store))
    assert [a.application_dir for a in tolvane.scan_git(repo).applications] == ["secret"]
    assert len(reads) <= 3

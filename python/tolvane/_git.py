"""Inspection of a commit of a git repository without a checkout.

The commit's tree is listed once and the analyze() conversation is answered
from one long-lived `git cat-file --batch`. Only git's plumbing runs, in an
environment where nothing the repository configures can start a program or
reach a network: the repository may be hostile, the caller's git set-up is not.
"""

from __future__ import annotations

import os
import re
import signal
import subprocess
import tempfile
from collections.abc import Iterable, Mapping
from os import PathLike
from typing import IO, Any, Dict, List, NamedTuple, Optional, Sequence, Set, Tuple, Union

from ._tolvane import ScanResult, analyze

# Overrides given on every command line; command-line settings beat the
# repository's own configuration. Protocols are closed twice: `protocol.allow`
# is overridden per protocol by `protocol.<name>.allow`, GIT_ALLOW_PROTOCOL
# (below) is not overridden by anything.
_CONFIG = (
    "core.fsmonitor=false",
    "core.hooksPath=/dev/null",
    "core.pager=cat",
    "core.askPass=",
    "credential.helper=",
    "protocol.allow=never",
    "gc.auto=0",
    "maintenance.auto=false",
)

# The caller's git variables could point git at another repository, object
# store or configuration; only the choice of the global configuration file is
# kept, since `safe.directory` is read from there.
_KEPT_GIT_VARIABLES = frozenset({"GIT_CONFIG_GLOBAL"})

_ENVIRONMENT = {
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_TERMINAL_PROMPT": "0",
    # Present and empty: git then neither falls back to core.askPass nor
    # SSH_ASKPASS (removed below as well).
    "GIT_ASKPASS": "",
    "GIT_PAGER": "cat",
    # An empty list allows no transport, whatever the configuration says.
    "GIT_ALLOW_PROTOCOL": "",
    # No lazy fetch where git knows the variable (Debian's 2.39 does); git is
    # also never asked for an object the repository lacks (_missing_objects).
    "GIT_NO_LAZY_FETCH": "1",
    "GIT_OPTIONAL_LOCKS": "0",
}

class GitError(Exception):
    """git could not answer: it is not installed, the path is not a repository
    git will open, or the revision names no commit. The text carries git's own
    message."""


def _environment() -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("GIT_") or k in _KEPT_GIT_VARIABLES}
    env.pop("SSH_ASKPASS", None)
    env.update(_ENVIRONMENT)
    return env


class _Git:
    """git run on one repository with the safe settings."""

    def __init__(self, repository: str) -> None:
        self.repository = repository
        self.env = _environment()

    def command(self, *args: str) -> List[str]:
        line = ["git", "--no-pager", "-C", self.repository]
        for setting in _CONFIG:
            line += ["-c", setting]
        return line + list(args)

    def start(self, *args: str, stdin: Any = subprocess.DEVNULL, stdout: Any = subprocess.PIPE,
              stderr: Any = subprocess.PIPE) -> "subprocess.Popen[bytes]":
        try:
            # A session of its own: no terminal to prompt on, and one group to
            # end with whatever git may have started.
            return subprocess.Popen(self.command(*args), stdin=stdin, stdout=stdout, stderr=stderr,
                                    env=self.env, start_new_session=True)
        except FileNotFoundError as e:
            raise GitError(f"git is not installed or not on PATH: {e.strerror}") from e
        except OSError as e:
            raise GitError(f"git could not be started: {e.strerror or e}") from e

    def run(self, *args: str, input: Optional[bytes] = None, ok: Sequence[int] = (0,)) -> "tuple[int, bytes]":
        """Runs one command to its end; any other exit status than `ok` raises
        GitError with git's message."""
        # git's errors go to a file, so the output is the one pipe to drain.
        with tempfile.TemporaryFile() as errors:
            proc = self.start(*args, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                              stderr=errors)
            try:
                out, _ = proc.communicate(input)
            finally:
                _stop(proc)
            if proc.returncode not in ok:
                errors.seek(0)
                raise GitError(_message(errors.read(_MESSAGE_BYTES))
                               or f"git {args[0]} exited with status {proc.returncode}")
        return proc.returncode, out


def _stop(proc: "subprocess.Popen[bytes]") -> None:
    """Ends git, finished or not: nothing it started may outlive the call."""
    for stream in (proc.stdin, proc.stdout):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            proc.kill()
    proc.wait()


_MESSAGE_BYTES = 65536


def _message(stderr: bytes) -> str:
    return " ".join(stderr.decode("utf-8", "replace").split())


def _check_repository(git: _Git) -> None:
    # Asked first so that "not a repository" and git's refusal of a repository
    # owned by someone else are told apart from an unknown revision.
    try:
        git.run("rev-parse", "--git-dir")
    except GitError as e:
        raise GitError(f"cannot inspect {git.repository!r}: {e}") from None


def _resolve(git: _Git, revision: str) -> str:
    try:
        _, out = git.run("rev-parse", "--verify", "--end-of-options", revision + "^{commit}")
    except GitError as e:
        raise GitError(f"revision {revision!r} names no commit in {git.repository!r}: {e}") from None
    return out.decode("ascii").strip()


def _has_promisor(git: _Git) -> bool:
    # A partial clone: git would fetch every object it lacks from the promisor
    # remote (or die trying), so its trees are listed without sizes and the
    # missing objects are found without asking for them.
    status, _ = git.run("config", "--null", "--get-regexp", r"^(remote\..*\.promisor|extensions\.partialclone)$",
                        ok=(0, 1))
    return status == 0


def _missing_objects(git: _Git, commit: str) -> Set[str]:
    # --missing=print turns lazy fetching off for this command.
    _, out = git.run("rev-list", "--objects", "--no-object-names", "--missing=print", "--no-walk", commit)
    return {line[1:] for line in out.decode("ascii").split("\n") if line.startswith("?")}


def _blob_sizes(git: _Git, oids: Iterable[str]) -> Dict[str, int]:
    _, out = git.run("cat-file", "--batch-check", input="".join(oid + "\n" for oid in oids).encode("ascii"))
    sizes = {}
    for line in out.decode("ascii").split("\n"):
        fields = line.split(" ")
        if len(fields) == 3 and fields[1] == "blob" and fields[2].isdigit():
            sizes[fields[0]] = int(fields[2])
    return sizes


# A path analyze() cannot take, framed as "/" + path + "/": one that was not
# UTF-8 (decoded with surrogateescape), a backslash, or an empty, "." or ".."
# component. git never writes these, but a crafted tree object can hold them.
_UNTAKEABLE = re.compile(r"\\|[\udc80-\udcff]|/(?:\.\.?)?/")
# Where a whole listing is UTF-8 and none of these occurs in it (a path sits
# between a tab and a NUL there), no path in it is untakeable; an occurrence
# sends the listing the slow way, path by path, even when the path is fine.
_UNTAKEABLE_TRACES = ("\\", "//", "/./", "/../", "/\0", "/.\0", "/..\0",
                      "\t/", "\t./", "\t../", "\t\0", "\t.\0", "\t..\0")

# One record of `ls-tree -z`, with or without --long: mode, type, object id,
# size, path. A record starts after a NUL, so a path holding a tab and text that
# looks like a record is never read as one.
_LONG_RECORD = re.compile(r"(?<![^\0])([0-7]+) ([a-z]+) ([0-9a-f]+) +(\S+)\t([^\0]*)\0")
_RECORD = re.compile(r"(?<![^\0])([0-7]+) ([a-z]+) ([0-9a-f]+)()\t([^\0]*)\0")


class _Listing(NamedTuple):
    files: List[Dict[str, Any]]  # analyze()'s inventory; "size" None: the object is not in the repository
    oids: Dict[str, str]  # path -> object id
    complete: bool  # every entry of the tree could be listed


def _list_tree(git: _Git, commit: str) -> _Listing:
    promisor = _has_promisor(git)
    args = ["ls-tree", "-r", "-z", "--full-tree"] + ([] if promisor else ["--long"]) + [commit]
    _, out = git.run(*args)
    try:
        listing, utf8 = out.decode("utf-8"), True
    except UnicodeDecodeError:
        listing, utf8 = out.decode("utf-8", "surrogateescape"), False
    # Commits (submodules) are left out: their files are not in this repository.
    records = [(path, oid, size, mode) for mode, kind, oid, size, path
               in (_RECORD if promisor else _LONG_RECORD).findall(listing) if kind == "blob"]
    if promisor:
        missing = _missing_objects(git, commit)
        sizes = _blob_sizes(git, sorted({oid for _, oid, _, _ in records if oid not in missing}))
        records = [(path, oid, str(sizes.get(oid, "")), mode) for path, oid, _, mode in records]

    listed = len(records)
    if not utf8 or any(trace in listing for trace in _UNTAKEABLE_TRACES):
        records = [r for r in records if not _UNTAKEABLE.search("/" + r[0] + "/")]
    oids = {path: oid for path, oid, _, _ in records}
    if len(oids) != len(records):  # a crafted tree can name a path twice
        first: Dict[str, Tuple[str, str, str, str]] = {}
        for record in records:
            first.setdefault(record[0], record)
        records = list(first.values())
    files = [{"path": path, "size": int(size) if size.isdigit() else None, "is_symlink": mode == "120000"}
             for path, _, size, mode in records]
    return _Listing(files, oids, len(records) == listed)


class _BlobReader:
    """One `git cat-file --batch` answering batches of object ids."""

    # A batch of questions fits in the smallest pipe buffer (one page), and
    # git has read every earlier question once its answer is read; so writing a
    # batch never blocks, whatever git writes back meanwhile.
    BATCH = 4096 // 41

    def __init__(self, git: _Git) -> None:
        # A file, not a pipe: nobody reads git's errors while it runs.
        self._stderr: IO[bytes] = tempfile.TemporaryFile()
        try:
            self._proc: Optional[subprocess.Popen[bytes]] = git.start("cat-file", "--batch", stdin=subprocess.PIPE,
                                                                        stderr=self._stderr)
        except BaseException:
            self._stderr.close()
            raise

    def read(self, oids: Sequence[str]) -> List[Optional[bytes]]:
        """Each blob's bytes, or None where the repository lacks the object."""
        answers: List[Optional[bytes]] = []
        for start in range(0, len(oids), self.BATCH):
            answers += self._read_batch(oids[start:start + self.BATCH])
        return answers

    def _read_batch(self, oids: Sequence[str]) -> List[Optional[bytes]]:
        proc = self._proc
        assert proc is not None and proc.stdin is not None and proc.stdout is not None
        try:
            proc.stdin.write("".join(oid + "\n" for oid in oids).encode("ascii"))
            proc.stdin.flush()
        except BrokenPipeError:
            raise self._failure() from None
        answers: List[Optional[bytes]] = []
        for _ in oids:
            header = proc.stdout.readline()
            if header.endswith(b" missing\n"):
                answers.append(None)
                continue
            fields = header.split()
            if len(fields) != 3 or not fields[2].isdigit():
                raise self._failure(header)
            size = int(fields[2])
            data = proc.stdout.read(size)
            if len(data) != size or proc.stdout.read(1) != b"\n":
                raise self._failure()
            answers.append(data)
        return answers

    def _failure(self, header: bytes = b"") -> GitError:
        proc = self._proc
        assert proc is not None
        try:
            proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        self._stderr.seek(0)
        text = _message(self._stderr.read(_MESSAGE_BYTES)) or _message(header) or "no answer"
        return GitError(f"git cat-file stopped: {text}")

    def close(self) -> None:
        proc, self._proc = self._proc, None
        if proc is not None:
            _stop(proc)
        self._stderr.close()


# Why a file of the commit has no content here (a partial clone, a trimmed mirror).
_MISSING = "object missing from the repository"

# Requests of these tiers (ignore rules, manifests, runtime metadata) come for
# every file of a name, a few dozen a round; all of a name are answered at once.
_BY_NAME_BELOW_PRIORITY = 30


def _converse(listing: _Listing, reader: _BlobReader, options: Mapping[str, Any]) -> ScanResult:
    """Runs the analyze() conversation to its end, answering every request."""
    files = listing.files
    size_of = {f["path"]: f["size"] for f in files if not f["is_symlink"]}
    # Content nobody reads changes no answer, but it counts against max_files.
    by_name: Optional[Dict[str, List[str]]] = None
    if options["max_files"] is None:
        by_name = {}
        cap = options["max_file_bytes"]
        for path, size in size_of.items():
            if size is not None and size <= cap:
                by_name.setdefault(path.rpartition("/")[2], []).append(path)
    contents: Dict[str, Optional[bytes]] = {}
    unreadable: Dict[str, str] = {}  # path -> why there is no content; never also in contents

    def supply(paths: Iterable[str]) -> None:
        present = []
        for path in dict.fromkeys(paths):
            if size_of[path] is None:
                unreadable[path] = _MISSING
            else:
                present.append(path)
        for path, data in zip(present, reader.read([listing.oids[p] for p in present])):
            if data is None:
                unreadable[path] = _MISSING
            else:
                contents[path] = data

    if by_name is not None:
        supply(by_name.get(".gitignore", ()))  # the first thing the conversation asks for
    while True:
        result = analyze(files, contents, inventory_complete=listing.complete, _unreadable=unreadable, **options)
        wanted = [r.path for r in result.file_requests if r.path not in contents and r.path not in unreadable]
        # Every round supplies at least one new path, so the loop ends.
        if result.status != "needs_files" or not wanted:
            return result
        if by_name is not None:
            names = {r.path.rpartition("/")[2] for r in result.file_requests if r.priority < _BY_NAME_BELOW_PRIORITY}
            wanted += [p for name in sorted(names) for p in by_name.get(name, ())
                       if p not in contents and p not in unreadable]
        supply(wanted)


def scan_git(
    repository: Union[str, "PathLike[str]"],
    revision: str = "HEAD",
    *,
    ecosystems: Optional[Iterable[str]] = None,
    hints: Optional[Dict[str, List[str]]] = None,
    max_files: Optional[int] = None,
    max_depth: Optional[int] = None,
    max_file_bytes: int = 2097152,
) -> ScanResult:
    """Inspects one commit of a git repository (a work tree or a bare
    repository) without checking it out. `revision` is anything
    `git rev-parse` accepts. The other arguments are those of analyze().

    Raises GitError, before any analysis, when git is missing, the path is not
    a repository git will open, or the revision names no commit."""
    path = os.fspath(repository)
    if not isinstance(path, str):
        raise TypeError("repository must be a str or a path-like object giving a str")
    if not isinstance(revision, str):
        raise TypeError("revision must be a string")
    for name, text in (("repository", path), ("revision", revision)):
        if not text:
            raise ValueError(f"{name} must not be empty")
        if "\0" in text:
            raise ValueError(f"{name} must not contain a NUL character")
    if ecosystems is not None and not isinstance(ecosystems, str):
        try:
            ecosystems = list(ecosystems)  # asked on every round: an iterator would run dry
        except TypeError:
            pass  # analyze() says what is wrong with it
    options: Dict[str, Any] = {"ecosystems": ecosystems, "hints": hints, "max_files": max_files,
                               "max_depth": max_depth, "max_file_bytes": max_file_bytes}
    # analyze() checks its own arguments; asking it about an empty inventory
    # raises its errors before git runs.
    analyze([], None, **options)

    git = _Git(path)
    _check_repository(git)
    commit = _resolve(git, revision)
    listing = _list_tree(git, commit)
    reader = _BlobReader(git)
    try:
        return _converse(listing, reader, options)
    finally:
        reader.close()

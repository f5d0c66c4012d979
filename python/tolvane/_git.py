"""Inspection of a commit of a git repository without a checkout.

The commit's tree is listed once and the analyze() conversation is answered
from one long-lived `git cat-file --batch`. Only git's plumbing runs, in an
environment where nothing the repository configures can start a program or
reach a network: the repository may be hostile, the caller's git set-up is not.
"""

from __future__ import annotations

import os
import subprocess
import tempfile
from collections.abc import Iterable, Mapping
from os import PathLike
from typing import IO, Any, Dict, List, NamedTuple, Optional, Sequence, Set, Union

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
    # Honoured by git 2.44 and later; older versions are kept from fetching by
    # never being asked for an object they lack (see _missing_objects).
    "GIT_NO_LAZY_FETCH": "1",
    "GIT_OPTIONAL_LOCKS": "0",
}

MISSING_OBJECT = "object missing from the repository"


class GitError(Exception):
    """git could not answer: it is not installed, the path is not a repository
    git will open, or the revision names no commit. The text carries git's own
    message."""


class _Entry(NamedTuple):
    path: str
    oid: str
    size: Optional[int]  # None: the object is not in the repository
    is_symlink: bool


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
            return subprocess.Popen(self.command(*args), stdin=stdin, stdout=stdout, stderr=stderr,
                                    env=self.env)
        except FileNotFoundError as e:
            raise GitError(f"git is not installed or not on PATH: {e.strerror}") from e

    def run(self, *args: str, input: Optional[bytes] = None, ok: Sequence[int] = (0,)) -> "tuple[int, bytes]":
        """Runs one command to its end; any other exit status than `ok` raises
        GitError with git's message."""
        proc = self.start(*args, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL)
        # communicate() drains both pipes, so neither side can block the other;
        # the with-block kills git when the caller is interrupted.
        with proc:
            out, err = proc.communicate(input)
        if proc.returncode not in ok:
            raise GitError(_message(err) or f"git {args[0]} exited with status {proc.returncode}")
        return proc.returncode, out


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
    return {line[1:].decode("ascii") for line in out.split(b"\n") if line.startswith(b"?")}


def _blob_sizes(git: _Git, oids: Iterable[str]) -> Dict[str, int]:
    request = "".join(oid + "\n" for oid in oids).encode("ascii")
    _, out = git.run("cat-file", "--batch-check", input=request)
    sizes = {}
    for line in out.split(b"\n"):
        fields = line.split(b" ")
        if len(fields) == 3 and fields[1] == b"blob" and fields[2].isdigit():
            sizes[fields[0].decode("ascii")] = int(fields[2])
    return sizes


def _inventory_path(raw: bytes) -> Optional[str]:
    """The path as analyze() takes it, or None for one it cannot take: not
    UTF-8, or a backslash or a "." or ".." component, which git never writes
    but a crafted tree object can hold."""
    try:
        path = raw.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if "\\" in path or path.startswith("/") or any(part in ("", ".", "..") for part in path.split("/")):
        return None
    return path


def _list_tree(git: _Git, commit: str) -> "tuple[List[_Entry], bool]":
    """The commit's files and links, and whether every entry could be listed."""
    promisor = _has_promisor(git)
    args = ["ls-tree", "-r", "-z", "--full-tree"] + ([] if promisor else ["--long"]) + [commit]
    _, out = git.run(*args)
    rows = []
    for record in out.split(b"\0"):
        meta, tab, raw_path = record.partition(b"\t")
        fields = meta.split()
        if not tab or len(fields) != (3 if promisor else 4):
            continue
        mode, kind, oid = fields[0], fields[1], fields[2].decode("ascii")
        if kind != b"blob":  # a submodule's commit: its files are not in this repository
            continue
        size_text = b"" if promisor else fields[3]
        rows.append((raw_path, oid, mode == b"120000", int(size_text) if size_text.isdigit() else None))
    if promisor:
        missing = _missing_objects(git, commit)
        sizes = _blob_sizes(git, sorted({oid for _, oid, _, _ in rows if oid not in missing}))
        rows = [(raw, oid, link, sizes.get(oid)) for raw, oid, link, _ in rows]

    entries: List[_Entry] = []
    seen: Set[str] = set()
    complete = True
    for raw_path, oid, is_symlink, size in rows:
        path = _inventory_path(raw_path)
        if path is None or path in seen:
            complete = False
            continue
        seen.add(path)
        entries.append(_Entry(path, oid, size, is_symlink))
    return entries, complete


class _BlobReader:
    """One `git cat-file --batch` answering object ids one at a time: each
    answer is read whole before the next question, so neither pipe fills."""

    def __init__(self, git: _Git) -> None:
        # A file, not a pipe: nobody reads git's errors while it runs.
        self._stderr: IO[bytes] = tempfile.TemporaryFile()
        try:
            self._proc: Optional[subprocess.Popen[bytes]] = git.start("cat-file", "--batch", stdin=subprocess.PIPE,
                                                                        stderr=self._stderr)
        except BaseException:
            self._stderr.close()
            raise

    def read(self, oid: str) -> Optional[bytes]:
        """The blob's bytes, or None when the repository lacks the object."""
        proc = self._proc
        assert proc is not None and proc.stdin is not None and proc.stdout is not None
        try:
            proc.stdin.write(oid.encode("ascii") + b"\n")
            proc.stdin.flush()
        except BrokenPipeError:
            raise self._failure() from None
        header = proc.stdout.readline()
        if header.endswith(b" missing\n"):
            return None
        fields = header.split()
        if len(fields) != 3 or not fields[2].isdigit():
            raise self._failure(header)
        size = int(fields[2])
        data = proc.stdout.read(size)
        if len(data) != size or proc.stdout.read(1) != b"\n":
            raise self._failure()
        return data

    def _failure(self, header: bytes = b"") -> GitError:
        proc = self._proc
        assert proc is not None
        try:
            proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        self._stderr.seek(0)
        text = _message(self._stderr.read(65536)) or _message(header) or "no answer"
        return GitError(f"git cat-file stopped: {text}")

    def close(self) -> None:
        proc, self._proc = self._proc, None
        if proc is not None:
            for stream in (proc.stdin, proc.stdout):
                if stream is not None:
                    try:
                        stream.close()
                    except OSError:
                        pass
            proc.kill()
            proc.wait()
        self._stderr.close()


def _converse(entries: List[_Entry], reader: _BlobReader, inventory_complete: bool,
              options: Mapping[str, Any]) -> ScanResult:
    """Runs the analyze() conversation to its end, answering every request."""
    files = [{"path": e.path, "size": e.size, "is_symlink": e.is_symlink} for e in entries]
    by_path = {e.path: e for e in entries}
    contents: Dict[str, Optional[bytes]] = {}
    while True:
        result = analyze(files, contents, inventory_complete=inventory_complete, **options)
        wanted = [r.path for r in result.file_requests if r.path not in contents]
        # Every round supplies at least one new path, so the loop ends.
        if result.status != "needs_files" or not wanted:
            return result
        for path in wanted:
            entry = by_path[path]
            contents[path] = None if entry.size is None else reader.read(entry.oid)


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
    options = {"ecosystems": ecosystems, "hints": hints, "max_files": max_files, "max_depth": max_depth,
               "max_file_bytes": max_file_bytes}
    # analyze() checks its own arguments; asking it about an empty inventory
    # raises its errors before git runs.
    analyze([], None, **options)

    git = _Git(path)
    _check_repository(git)
    commit = _resolve(git, revision)
    entries, complete = _list_tree(git, commit)
    reader = _BlobReader(git)
    try:
        return _converse(entries, reader, complete, options)
    finally:
        reader.close()

"""Inspection of a commit of a git repository without a checkout.

The commit's tree is listed once and the analyze() conversation is answered
from one long-lived `git cat-file --batch`. Only git's plumbing runs, in an
environment where nothing the repository configures can start a program or
reach a network: the repository may be hostile, the caller's git set-up is not.
"""

from __future__ import annotations

import codecs
import fcntl
import os
import select
import signal
import stat
import subprocess
import tempfile
import threading
import time
from collections.abc import Iterable, Mapping
from os import PathLike
from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Set, Tuple, Union

from ._tolvane import ScanResult, _listing_session, _session_blobs, _session_discovery_reads, _session_supply, analyze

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
# store or configuration. Kept: the global configuration file, where
# `safe.directory` is read, and the limits of the search for a repository.
_KEPT_GIT_VARIABLES = frozenset({"GIT_CONFIG_GLOBAL", "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"})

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

# Wall-clock seconds any one git command (or one batch of contents) may take;
# past that git is ended and the call raises GitError. A FIFO where git reads
# its configuration would otherwise hold the call for ever.
_SECONDS = 60.0
# Where the caller sets no max_files, the listing stops here: a tree can
# reuse one subtree at every level and list 2^depth files from a few KB.
_LISTED_FILES = 100_000
_LISTING_BYTES = 64 << 20
# Nor past this many files that discovery reads by name (manifests, ignore
# rules, pins): each is a project to analyse, and such a tree lists them all.
_DISCOVERY_READS = 10_000
# Output of the other commands (a few lines each, a list of object ids).
_OUTPUT_BYTES = 64 << 20
# Content handed to the analysis in one call, counted per path: the same
# 2 MB blob under 200 names would otherwise be 200 copies; and the number of
# contents, each of which the analysis turns into records (a listing of a
# million manifests from a 24 KB repository).
_CONTENT_BYTES = 64 << 20
_CONTENTS = 20_000
_READ_BYTES = 1 << 16


class GitError(Exception):
    """git could not answer: it is not installed, the path is not a repository
    git will open (or its objects lie outside it), the revision names no
    commit, or git did not finish in time. The text carries git's own
    message where there is one."""


def _environment() -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("GIT_") or k in _KEPT_GIT_VARIABLES}
    env.pop("SSH_ASKPASS", None)
    env.update(_ENVIRONMENT)
    return env


# git processes running, so that SIGTERM ends them with us. The handler is
# installed only while some run, only from the main thread and only over the
# default disposition; it ends them, then dies of the signal as before.
_running: Set["subprocess.Popen[bytes]"] = set()
# Reentrant: the handler may run on the main thread while it holds the lock.
_running_lock = threading.RLock()


def _on_sigterm(signum: int, frame: Any) -> None:
    with _running_lock:
        procs = list(_running)
    for proc in procs:
        _kill(proc)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGTERM)


def _on_main_thread() -> bool:
    return threading.current_thread() is threading.main_thread()


def _track(proc: "subprocess.Popen[bytes]") -> None:
    with _running_lock:
        _running.add(proc)
    if _on_main_thread() and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        signal.signal(signal.SIGTERM, _on_sigterm)


def _untrack(proc: "subprocess.Popen[bytes]") -> None:
    with _running_lock:
        _running.discard(proc)
        idle = not _running
    if idle and _on_main_thread() and signal.getsignal(signal.SIGTERM) is _on_sigterm:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _kill(proc: "subprocess.Popen[bytes]") -> None:
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            proc.kill()


class _Timeout(Exception):
    pass


def _wait_readable(fd: int, deadline: float) -> None:
    """Returns once `fd` can be read; Ctrl-C interrupts the wait."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise _Timeout
        if hasattr(select, "poll"):
            poller = select.poll()
            poller.register(fd, select.POLLIN)
            if poller.poll(left * 1000):
                return
        elif select.select([fd], [], [], left)[0]:
            return


def _drain(proc: "subprocess.Popen[bytes]", deadline: float, take: Callable[[bytes], bool]) -> None:
    """Hands git's output to `take` in chunks until the end, or until `take`
    answers False."""
    assert proc.stdout is not None
    fd = proc.stdout.fileno()
    while True:
        _wait_readable(fd, deadline)
        chunk = os.read(fd, _READ_BYTES)
        if not chunk or not take(chunk):
            return


def _late(args: Sequence[str]) -> GitError:
    return GitError(f"git {args[0]} did not finish within {_SECONDS:g} seconds")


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
            proc = subprocess.Popen(self.command(*args), stdin=stdin, stdout=stdout, stderr=stderr,
                                    env=self.env, start_new_session=True)
        except FileNotFoundError as e:
            raise GitError(f"git is not installed or not on PATH: {e.strerror}") from e
        except OSError as e:
            raise GitError(f"git could not be started: {e.strerror or e}") from e
        _track(proc)
        if proc.stdout is not None and hasattr(fcntl, "F_SETPIPE_SZ"):
            # A listing is megabytes: in a larger pipe git writes and we read
            # in fewer, larger pieces, with fewer wake-ups of either side.
            try:
                fcntl.fcntl(proc.stdout.fileno(), fcntl.F_SETPIPE_SZ, _READ_BYTES * 16)
            except OSError:
                pass  # a system limit below that size: the default pipe serves
        return proc

    def run(self, *args: str, input: Optional[bytes] = None, ok: Sequence[int] = (0,),
            take: Optional[Callable[[bytes], bool]] = None) -> Tuple[Optional[int], bytes]:
        """Runs one command to its end, or until `take` (given each chunk of
        the output instead of collecting it) answers False; status None then.
        Any exit status other than `ok` raises GitError with git's message."""
        deadline = time.monotonic() + _SECONDS
        out = bytearray()

        def collect(chunk: bytes) -> bool:
            out.extend(chunk)
            if len(out) > _OUTPUT_BYTES:
                raise GitError(f"git {args[0]} wrote more than {_OUTPUT_BYTES} bytes")
            return True

        # git's errors, and the input, are files: the output is the one pipe.
        with tempfile.TemporaryFile() as errors, tempfile.TemporaryFile() as feed:
            if input is not None:
                feed.write(input)
                feed.seek(0)
            proc = self.start(*args, stdin=feed if input is not None else subprocess.DEVNULL, stderr=errors)
            stopped = False

            def each(chunk: bytes) -> bool:
                nonlocal stopped
                stopped = not (take or collect)(chunk)
                return not stopped

            try:
                _drain(proc, deadline, each)
                if not stopped:
                    proc.wait(max(deadline - time.monotonic(), 0))
            except (_Timeout, subprocess.TimeoutExpired):
                raise _late(args) from None
            finally:
                _stop(proc)
            if stopped:
                return None, bytes(out)
            if proc.returncode not in ok:
                errors.seek(0)
                raise GitError(_message(errors.read(_MESSAGE_BYTES))
                               or f"git {args[0]} exited with status {proc.returncode}")
        return proc.returncode, bytes(out)


def _stop(proc: "subprocess.Popen[bytes]") -> None:
    """Ends git, finished or not: nothing it started may outlive the call."""
    for stream in (proc.stdin, proc.stdout):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass
    _kill(proc)
    proc.wait()
    _untrack(proc)


_MESSAGE_BYTES = 65536


def _message(stderr: bytes) -> str:
    return " ".join(stderr.decode("utf-8", "replace").split())


def _beneath(path: str, top: str) -> bool:
    return path == top or path.startswith(top.rstrip(os.sep) + os.sep)


# git follows alternates this many levels deep.
_ALTERNATE_DEPTH = 5
_ALTERNATES_BYTES = 65536


def _alternates(objects: str) -> List[str]:
    """The object stores `objects/info/alternates` names, as git reads them.
    Opened without waiting (a FIFO is refused, not waited on)."""
    name = os.path.join(objects, "info", "alternates")
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOCTTY", 0))
    except FileNotFoundError:
        return []
    except OSError as e:
        raise GitError(f"cannot read {name!r}: {e.strerror}") from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise GitError(f"{name!r} is not a regular file")
        data = os.read(fd, _ALTERNATES_BYTES + 1)
    finally:
        os.close(fd)
    if len(data) > _ALTERNATES_BYTES:
        raise GitError(f"{name!r} is larger than {_ALTERNATES_BYTES} bytes")
    stores = []
    for line in data.split(b"\n"):
        if not line or line.startswith(b"#"):
            continue
        if line.startswith(b'"') and line.endswith(b'"') and len(line) > 1:
            line = codecs.escape_decode(line[1:-1])[0]
        stores.append(os.path.join(objects, os.fsdecode(line)))
    return stores


def _check_repository(git: _Git) -> None:
    """Refuses a repository whose git directory, common directory or object
    stores lie outside the path given: a `.git` file or link naming another
    repository, a directory inside another work tree, an alternate."""
    # Asked first so that "not a repository" and git's refusal of a repository
    # owned by someone else are told apart from an unknown revision.
    try:
        _, out = git.run("rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir")
    except GitError as e:
        raise GitError(f"cannot inspect {git.repository!r}: {e}") from None
    top = os.path.realpath(git.repository)
    lines = os.fsdecode(out).split("\n")
    if len(lines) < 2:
        raise GitError(f"cannot inspect {git.repository!r}: git named no git directory")
    git_dir, common_dir = lines[0], lines[1]
    def check(what: str, place: str) -> str:
        real = os.path.realpath(place)
        if not _beneath(real, top):
            raise GitError(f"cannot inspect {git.repository!r}: its {what} {place!r} lies outside it")
        return real

    check("git directory", git_dir)
    check("common git directory", common_dir)
    stores = [os.path.join(common_dir, "objects")]
    seen = {check("object store", stores[0])}
    for _ in range(_ALTERNATE_DEPTH):
        # Each store once: alternates naming each other, or one store a
        # thousand times, are read once.
        found = []
        for alternate in (a for store in stores for a in _alternates(store)):
            real = check("alternate object store", alternate)
            if real not in seen:
                seen.add(real)
                found.append(alternate)
        stores = found


def work_tree(repository: str) -> Optional[str]:
    """The top of the work tree of `repository`, or None for a bare one."""
    git = _Git(repository)
    _, bare = git.run("rev-parse", "--is-bare-repository")
    if bare.strip() == b"true":
        return None
    status, out = git.run("rev-parse", "--show-toplevel", ok=(0, 128))
    top = os.fsdecode(out).rstrip("\n")
    return top if status == 0 and top else None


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


def _missing_objects(git: _Git, commit: str) -> Set[bytes]:
    # --missing=print turns lazy fetching off for this command.
    _, out = git.run("rev-list", "--objects", "--no-object-names", "--missing=print", "--no-walk", commit)
    return {line[1:] for line in out.split(b"\n") if line.startswith(b"?")}


def _blob_sizes(git: _Git, oids: Iterable[bytes]) -> Dict[bytes, bytes]:
    _, out = git.run("cat-file", "--batch-check", input=b"".join(oid + b"\n" for oid in oids))
    sizes = {}
    for line in out.split(b"\n"):
        fields = line.split(b" ")
        if len(fields) == 3 and fields[1] == b"blob" and fields[2].isdigit():
            sizes[fields[0]] = fields[2]
    return sizes


def _with_sizes(git: _Git, commit: str, listing: bytes) -> bytes:
    """A listing without sizes (a partial clone's) with them put in, as
    `--long` gives them; "-" for an object the repository lacks."""
    records = [r.partition(b"\t") for r in listing.split(b"\0") if r]
    heads = [head.split(b" ") for head, _, _ in records]
    missing = _missing_objects(git, commit)
    sizes = _blob_sizes(git, sorted({h[2] for h in heads if len(h) == 3 and h[1] == b"blob" and h[2] not in missing}))
    return b"".join(b" ".join(head + [sizes.get(head[2], b"-") if len(head) == 3 else b"-"]) + b"\t" + path + b"\0"
                    for head, (_, _, path) in zip(heads, records))


def _list_tree(git: _Git, commit: str, max_records: int) -> Tuple[bytes, Optional[int]]:
    """The commit's `ls-tree -r -z` listing, read as it comes and stopped
    after `max_records` records or _LISTING_BYTES bytes; with the number of
    records kept when it was stopped. Without sizes: git would read every
    blob's header for them, and only the files the analysis asks for need
    one. A partial clone's listing has them (and "-" for a missing object)."""
    promisor = _has_promisor(git)
    parts: List[bytes] = []
    held = records = 0
    cut: List[int] = []

    def take(chunk: bytes) -> bool:
        nonlocal held, records
        room = _LISTING_BYTES - held
        n = chunk.count(b"\0", 0, room)
        if records + n > max_records or len(chunk) > room:
            # Keep whole records only, up to the first limit met.
            end = -1
            for _ in range(min(n, max_records - records)):
                end = chunk.index(b"\0", end + 1)
            parts.append(chunk[:end + 1])
            records += min(n, max_records - records)
            cut.append(records)
            return False
        parts.append(chunk)
        held += len(chunk)
        records += n
        return True

    git.run("ls-tree", "-r", "-z", "--full-tree", commit, take=take)
    listing = b"".join(parts)
    if cut:  # a record begun in an earlier chunk is not whole
        listing = listing[:listing.rfind(b"\0") + 1]
    if promisor:
        listing = _with_sizes(git, commit, listing)
    return listing, (cut[0] if cut else None)


class _Unsupported(Exception):
    """git is older than `cat-file --batch-command` (2.36)."""


class _BlobReader:
    """One `git cat-file` answering batches of object ids with their
    contents (`--batch`), their sizes (`--batch-check`), or either, asked
    for each id (`--batch-command`)."""

    # A batch of questions fits in the smallest pipe buffer (one page), and
    # git has read every earlier question once its answer is read; so writing a
    # batch never blocks, whatever git writes back meanwhile.
    BATCH = 4096 // len("contents " + "0" * 64 + "\n")

    def __init__(self, git: _Git, mode: str = "--batch") -> None:
        # A file, not a pipe: nobody reads git's errors while it runs.
        self._stderr: IO[bytes] = tempfile.TemporaryFile()
        self._buffer = bytearray()
        self._mode = mode
        self._answered = False
        try:
            self._proc: Optional[subprocess.Popen[bytes]] = git.start(
                "cat-file", mode, stdin=subprocess.PIPE, stderr=self._stderr)
        except BaseException:
            self._stderr.close()
            raise

    def read(self, oids: Sequence[str], what: str = "contents") -> List[Any]:
        """Each blob's bytes (`what` "contents") or size ("info"), or None
        where the repository lacks the object."""
        answers: List[Any] = []
        for start in range(0, len(oids), self.BATCH):
            answers += self._read_batch(oids[start:start + self.BATCH], what)
        self._answered = True
        return answers

    def _fill(self, deadline: float) -> None:
        proc = self._proc
        assert proc is not None and proc.stdout is not None
        try:
            _wait_readable(proc.stdout.fileno(), deadline)
        except _Timeout:
            raise _late(["cat-file"]) from None
        chunk = os.read(proc.stdout.fileno(), _READ_BYTES)
        if not chunk:
            raise self._failure()
        self._buffer += chunk

    def _line(self, deadline: float) -> bytes:
        while True:
            end = self._buffer.find(b"\n")
            if end >= 0:
                line = bytes(self._buffer[:end + 1])
                del self._buffer[:end + 1]
                return line
            if len(self._buffer) > 4096:  # no header of git's is that long
                raise self._failure(bytes(self._buffer[:200]))
            self._fill(deadline)

    def _bytes(self, size: int, deadline: float) -> bytes:
        while len(self._buffer) < size:
            self._fill(deadline)
        data = bytes(self._buffer[:size])
        del self._buffer[:size]
        return data

    def _read_batch(self, oids: Sequence[str], what: str) -> List[Any]:
        proc = self._proc
        assert proc is not None and proc.stdin is not None
        prefix = what + " " if self._mode == "--batch-command" else ""
        info = what == "info" if prefix else self._mode == "--batch-check"
        try:
            proc.stdin.write("".join(prefix + oid + "\n" for oid in oids).encode("ascii"))
            proc.stdin.flush()
        except BrokenPipeError:
            raise self._failure() from None
        deadline = time.monotonic() + _SECONDS
        answers: List[Any] = []
        for _ in oids:
            header = self._line(deadline)
            if header.endswith(b" missing\n"):
                answers.append(None)
                continue
            fields = header.split()
            if len(fields) != 3 or not fields[2].isdigit():
                raise self._failure(header)
            size = int(fields[2])
            if info:
                answers.append(size if fields[1] == b"blob" else None)
                continue
            data = self._bytes(size + 1, deadline)
            if data[-1:] != b"\n":
                raise self._failure()
            answers.append(data[:-1])
        return answers

    def _failure(self, header: bytes = b"") -> Exception:
        proc = self._proc
        assert proc is not None
        try:
            proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        if proc.returncode == 129 and not self._answered and self._mode == "--batch-command":
            return _Unsupported()  # git's status for an option it does not know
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
_OVER_BUDGET = "the call's content budget is spent"


class _Readers:
    """The call's `cat-file`: one process asked for sizes and contents alike,
    or, from a git without `--batch-command`, one for each."""

    def __init__(self, git: _Git) -> None:
        self.git = git
        self.both: Optional[_BlobReader] = _BlobReader(git, "--batch-command")
        self.contents: Optional[_BlobReader] = None
        self.sizes: Optional[_BlobReader] = None

    def _ask(self, oids: Sequence[str], what: str) -> List[Any]:
        if self.both is not None:
            try:
                return self.both.read(oids, what)
            except _Unsupported:
                self.both.close()
                self.both = None
        if what == "info":
            self.sizes = self.sizes or _BlobReader(self.git, "--batch-check")
            return self.sizes.read(oids, what)
        self.contents = self.contents or _BlobReader(self.git, "--batch")
        return self.contents.read(oids, what)

    def read(self, oids: Sequence[str]) -> List[Optional[bytes]]:
        return self._ask(oids, "contents")

    def size_of(self, oids: Sequence[str]) -> List[Optional[int]]:
        return self._ask(oids, "info")

    def close(self) -> None:
        for reader in (self.both, self.contents, self.sizes):
            if reader is not None:
                reader.close()


def _converse(session: Any, readers: _Readers, options: Mapping[str, Any]) -> ScanResult:
    """Runs the analyze() conversation to its end, answering every request.
    Each content goes to the session as it is read and is not kept here."""
    handled: Set[str] = set()  # supplied or unreadable
    spent = supplied = 0
    # Without a file limit nothing is rationed: each round asks for all it
    # can, so rounds follow the chains of reads, not the number of projects.
    private = {"_listing": session, "_every_request": options["max_files"] is None}

    def supply(blobs: Iterable[Tuple[str, Optional[Tuple[str, Optional[int]]]]]) -> None:
        nonlocal spent, supplied
        by_oid: Dict[str, List[str]] = {}
        unreadable: Dict[str, str] = {}
        wanted = [(path, blob) for path, blob in blobs if path not in handled]
        # Sizes the listing did not give, asked before any content: a blob
        # over the limits is never read.
        unsized = sorted({blob[0] for _, blob in wanted if blob is not None and blob[1] is None})
        learned = dict(zip(unsized, readers.size_of(unsized))) if unsized else {}
        sizes: Dict[str, int] = {}
        for path, blob in wanted:
            if blob is not None and blob[1] is None:
                size = learned.get(blob[0])
                blob = None if size is None else (blob[0], size)
                if size is not None:
                    sizes[path] = size
            if blob is None or blob[1] is None:
                unreadable[path] = _MISSING
            elif blob[1] > options["max_file_bytes"]:
                pass  # the analysis takes it as too large, by its size, without its content
            elif spent + blob[1] > _CONTENT_BYTES or supplied >= _CONTENTS:
                unreadable[path] = _OVER_BUDGET
            else:
                spent += blob[1]
                supplied += 1
                by_oid.setdefault(blob[0], []).append(path)
            handled.add(path)
        oids = list(by_oid)
        contents: Dict[str, bytes] = {}
        for oid, data in zip(oids, readers.read(oids)):
            for path in by_oid[oid]:  # one bytes object for every name of a blob
                if data is None:
                    unreadable[path] = _MISSING
                else:
                    contents[path] = data
        _session_supply(session, contents, unreadable, sizes)

    if options["max_files"] is None:
        # What discovery will read whatever the rules say: one round fewer.
        supply(_session_discovery_reads(session))
    while True:
        result = analyze((), None, inventory_complete=True, **private, **options)
        wanted = [r.path for r in result.file_requests if r.path not in handled]
        # Every round supplies at least one new path, so the loop ends.
        if result.status != "needs_files" or not wanted:
            return result
        supply(zip(wanted, _session_blobs(session, wanted)))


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
    `git rev-parse` accepts. The other arguments are those of analyze(),
    except that `max_files` counts listed files, as scan() counts the files
    it walks.

    Raises GitError, before any analysis, when git is missing, the path is not
    a repository git will open or its git or object directories lie outside
    it, the revision names no commit, or git does not finish in time."""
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
    listing, cut = _list_tree(git, commit, _LISTED_FILES if max_files is None else max_files)
    session = _listing_session(listing, cut, _DISCOVERY_READS if max_files is None else None)
    del listing  # parsed: the session holds what the rounds need
    readers = _Readers(git)
    try:
        return _converse(session, readers, options)
    finally:
        readers.close()

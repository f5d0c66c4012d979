"""The command line: `tolvane [PATH...]` scans directories, `tolvane analyze
FILE` analyses an inventory described in a file; both print a report in the
chosen format.

Exit status: 0 when the run worked, whatever it found; 1 when --fail-on is
met or the output cannot be written; 2 for a usage error.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Set, Tuple

from ._severities import SEVERITIES
from ._version import __version__
from ._words import ECOSYSTEMS

# --help and --version load neither the extension nor the report formats; the
# rest is imported where a command first needs it.
if TYPE_CHECKING:
    from ._formats import View
    from ._tolvane import ScanResult

# Keyword options an inventory file may carry besides "files" and "contents";
# they are handed to analyze() as they stand so its own checks apply.
INVENTORY_OPTIONS = ("ecosystems", "inventory_complete", "hints", "max_files", "max_file_bytes", "max_depth")
FORMATS = ("text", "json", "sarif", "github")
_RANK = {"info": 0, "warning": 1, "error": 2}


class UsageError(Exception):
    """A problem with what the user asked for; exits 2 like argparse does."""


def _non_negative(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid int value: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError("must be a non-negative integer")
    if value >= 2**64:
        raise argparse.ArgumentTypeError("must be at most 18446744073709551615")
    return value


def _positive(text: str) -> int:
    value = _non_negative(text)
    if value == 0:
        raise argparse.ArgumentTypeError("must be a positive integer")
    return value


def _entrypoint(text: str) -> str:
    module, colon, attribute = text.partition(":")
    if not colon or not attribute.isidentifier() or not all(p.isidentifier() for p in module.split(".")):
        raise argparse.ArgumentTypeError(f"expected MODULE:ATTRIBUTE (such as app.main:app), not {text!r}")
    return text


def _output_options(p: argparse.ArgumentParser) -> None:
    out = p.add_argument_group("output")
    out.add_argument("--format", choices=FORMATS, help="text (the default), json (to_json() of each result, one "
                     "line per PATH), sarif (SARIF 2.1.0) or github (GitHub Actions annotations)")
    out.add_argument("--json", action="store_const", const="json", dest="json_alias",
                     help="the same as --format json")
    out.add_argument("--select", action="append", metavar="CODES", default=[],
                     help="show only these diagnostic codes (comma-separated; repeatable)")
    out.add_argument("--ignore", action="append", metavar="CODES", default=[],
                     help="leave out these diagnostic codes (comma-separated; repeatable)")
    out.add_argument("--exclude", action="append", metavar="GLOB", default=[],
                     help="leave out applications whose directory (or a directory above it) matches GLOB, and the "
                     "diagnostics under them; repeatable")
    out.add_argument("--fail-on", choices=SEVERITIES, metavar="{error,warning,info}",
                     help="exit 1 when a diagnostic shown is at least this severe")
    out.add_argument("--summary", action="store_true", help="one line per application (text format)")
    out.add_argument("--explain", action="store_true",
                     help="the evidence behind each technology and its confidence (text format)")
    out.add_argument("--color", "--colour", choices=("auto", "always", "never"), default="auto",
                     help="colour the text report: auto (on a terminal, unless NO_COLOR is set or TERM is dumb; "
                     "FORCE_COLOR forces it), always or never")


def scan_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tolvane",
        description="Report the deployable applications in a repository and what building and running each needs. "
        "Nothing is executed, written or fetched.",
        epilog="'tolvane analyze FILE' analyses a described inventory instead (see 'tolvane analyze -h'). "
        "To scan a directory named analyze, write it as a path: tolvane ./analyze. "
        "Exit status: 0 when the run worked, 1 when --fail-on is met or output fails, 2 for a usage error.",
    )
    p.add_argument("paths", nargs="*", metavar="PATH",
                   help="directories to scan, reported one after another (default: the current directory)")
    p.add_argument("--version", action="version", version="tolvane " + __version__)
    p.add_argument("-j", "--jobs", type=_positive, default=1, metavar="N", help="scan N paths at once")
    _output_options(p)
    s = p.add_argument_group("scan")
    s.add_argument("--ecosystem", action="append", dest="ecosystems", metavar="{" + ",".join(ECOSYSTEMS) + "}",
                   help="inspect only this ecosystem; repeat for several (default: all)")
    s.add_argument("--application-dir", metavar="DIR", help="the one application directory to analyse, relative to PATH")
    s.add_argument("--entrypoint", type=_entrypoint, metavar="MODULE:ATTRIBUTE",
                   help="the Python entrypoint to use instead of the detected one")
    s.add_argument("--max-files", type=_non_negative, metavar="N", help="record at most N files; the result is then partial")
    s.add_argument("--max-depth", type=_non_negative, metavar="N", help="record only files at most N directories deep")
    s.add_argument("--follow-symlinks", action="store_true", help="follow symbolic links while walking")
    s.add_argument("--extra-ignore-file", action="append", dest="extra_ignore_files", metavar="NAME",
                   help="honour ignore files of this name besides .gitignore; repeatable")
    s.add_argument("--rev", metavar="REVISION",
                   help="inspect this commit of the git repository at PATH instead of the files on disk")
    return p


def analyze_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tolvane analyze",
        description="Analyse a repository described by an inventory file and print the report. "
        "The file is a JSON object with a \"files\" list, optional \"contents\" (path to text, to "
        "{\"base64\": ...} for bytes, or to null for a withheld file) and optional keyword options of "
        "analyze(): " + ", ".join(INVENTORY_OPTIONS) + ".",
    )
    p.add_argument("inventory", metavar="FILE", help="the inventory file, or - to read it from standard input")
    _output_options(p)
    return p


# --- inventories ---------------------------------------------------------------------------------


def _read_inventory(name: str) -> Dict[str, Any]:
    try:
        if name == "-":
            raw = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as f:
                raw = f.read()
    except OSError as e:
        raise UsageError(f"cannot read {name}: {e.strerror or e}") from None
    import json

    try:
        doc = json.loads(raw)
    except (ValueError, RecursionError) as e:
        raise UsageError(f"{name} is not valid JSON: {e}") from None
    if not isinstance(doc, dict):
        raise UsageError("the inventory must be a JSON object")
    return doc


def _content_bytes(path: str, value: Any) -> Optional[bytes]:
    if value is None:
        return None
    if isinstance(value, str):
        try:
            return value.encode("utf-8")
        except UnicodeEncodeError:
            raise UsageError(f"contents of {path!r} is not valid text; give bytes as {{\"base64\": ...}}") from None
    if isinstance(value, dict) and set(value) == {"base64"} and isinstance(value["base64"], str):
        import base64
        import binascii

        try:
            return base64.b64decode(value["base64"], validate=True)
        except (binascii.Error, ValueError):
            raise UsageError(f"contents of {path!r} is not valid base64") from None
    raise UsageError(f"contents of {path!r} must be a string, null or {{\"base64\": \"...\"}}")


def inventory_arguments(doc: Dict[str, Any]) -> Tuple[List[Any], Optional[Dict[str, Optional[bytes]]], Dict[str, Any]]:
    """Turns an inventory document into the arguments of analyze()."""
    unknown = sorted(k for k in doc if k not in ("files", "contents") + INVENTORY_OPTIONS)
    if unknown:
        raise UsageError(f"unknown inventory key: {unknown[0]!r}")
    if "files" not in doc:
        raise UsageError("the inventory has no \"files\" list")
    files = doc["files"]
    if not isinstance(files, list):
        raise UsageError("the inventory's \"files\" must be a list")
    contents: Optional[Dict[str, Optional[bytes]]] = None
    raw_contents = doc.get("contents")
    if raw_contents is not None:
        if not isinstance(raw_contents, dict):
            raise UsageError("the inventory's \"contents\" must be an object")
        contents = {path: _content_bytes(path, value) for path, value in raw_contents.items()}
    options = {k: doc[k] for k in INVENTORY_OPTIONS if k in doc}
    return files, contents, options


# --- filters -------------------------------------------------------------------------------------


class Filters:
    """What --select, --ignore and --exclude leave in."""

    def __init__(self, args: argparse.Namespace) -> None:
        from ._tolvane import _diagnostic_codes, _glob_match

        known = [code for code, _, _ in _diagnostic_codes]
        self.select = self._codes(args.select, known)
        self.ignore = self._codes(args.ignore, known)
        self.exclude: List[str] = args.exclude
        for pattern in self.exclude:
            try:
                _glob_match(pattern, "")
            except ValueError as e:
                raise UsageError(f"--exclude {pattern!r}: {e}") from None

    @staticmethod
    def _codes(values: List[str], known: List[str]) -> Optional[Set[str]]:
        if not values:
            return None
        codes = {c.strip().upper() for v in values for c in v.split(",") if c.strip()}
        for code in sorted(codes):
            if code not in known:
                raise UsageError(f"unknown diagnostic code: {code}")
        return codes

    def _excluded(self, directory: str) -> bool:
        from ._tolvane import _glob_match

        # The directory or any directory above it.
        parts = directory.split("/")
        candidates = ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]
        return any(_glob_match(p, c) for p in self.exclude for c in candidates)

    def view(self, result: ScanResult, on_disk: bool = True, repository: Optional[str] = None,
             work_tree: Optional[str] = None) -> View:
        from ._formats import View

        apps = result.applications
        diagnostics = result.diagnostics
        kept, dropped = [], []
        for app in apps:
            if self.exclude and self._excluded(app.application_dir):
                dropped.append(app.application_dir)
            else:
                kept.append(app)

        def shown(d: Any) -> bool:
            if self.select is not None and d.code not in self.select:
                return False
            if self.ignore is not None and d.code in self.ignore:
                return False
            return d.path is None or not any(_under(d.path, a) for a in dropped)

        shown_diagnostics = [d for d in diagnostics if shown(d)]
        filtered = len(kept) != len(apps) or len(shown_diagnostics) != len(diagnostics)
        return View(result, kept, shown_diagnostics, filtered, on_disk, repository, work_tree)


def _under(path: str, directory: str) -> bool:
    return directory == "." or path == directory or path.startswith(directory + "/")


# --- output --------------------------------------------------------------------------------------


def use_colour(choice: str, stream: Any) -> bool:
    if choice != "auto":
        return choice == "always"
    if os.environ.get("NO_COLOR"):
        return False
    if os.environ.get("FORCE_COLOR"):
        return True
    if os.environ.get("TERM") == "dumb":
        return False
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


class OutputError(Exception):
    """The output could not be written (other than a closed pipe)."""


def _write(text: str) -> None:
    # UTF-8 whatever the locale says.
    try:
        buffer = getattr(sys.stdout, "buffer", None)
        if buffer is not None:
            sys.stdout.flush()
            buffer.write(text.encode("utf-8", "surrogateescape"))
            buffer.flush()
        else:
            sys.stdout.write(text)
            sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as e:
        raise OutputError(e.strerror or str(e)) from None


def _silence_stdout() -> None:
    # Whatever is still buffered must not fail again at exit.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


class Printer:
    """Prints views in the chosen format; SARIF waits for every view to make one log."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.format = args.format or args.json_alias or "text"
        if (args.summary or args.explain) and self.format != "text":
            raise UsageError("--summary and --explain apply to the text format only")
        if args.summary and args.explain:
            raise UsageError("--summary and --explain cannot be combined")
        self.summary = args.summary
        self.explain = args.explain
        self.colour = self.format == "text" and use_colour(args.color, sys.stdout)
        self.sarif: List[View] = []
        self.count = 0

    def add(self, view: View) -> None:
        from ._formats import render_explain, render_github, render_json, render_report, render_summary

        if self.format == "sarif":
            self.sarif.append(view)
            return
        if self.format == "json":
            text = render_json(view)
        elif self.format == "github":
            text = render_github(view)
        elif self.summary:
            text = render_summary(view, self.colour)
        elif self.explain:
            text = render_explain(view, self.colour)
        else:
            text = render_report(view, self.colour)
        if self.format == "text" and self.count:
            text = "\n" + text
        self.count += 1
        _write(text)

    def finish(self) -> None:
        if self.format == "sarif":
            from ._formats import render_sarif

            _write(render_sarif(self.sarif, __version__))


def _failed(views: Sequence[View], fail_on: Optional[str]) -> bool:
    if fail_on is None:
        return False
    return any(_RANK.get(d.severity, 0) >= _RANK[fail_on] for v in views for d in v.diagnostics)


# --- commands ------------------------------------------------------------------------------------


def _run(call: Callable[[], ScanResult]) -> ScanResult:
    try:
        return call()
    except (TypeError, ValueError, OverflowError) as e:
        # The library's argument errors, worded for the caller.
        raise UsageError(str(e)) from None


def _check_root(path: str) -> None:
    if not os.path.exists(path):
        raise UsageError(f"{path}: no such directory")
    if not os.path.isdir(path):
        raise UsageError(f"{path}: not a directory")


def _git_result(args: argparse.Namespace, path: str) -> Tuple[ScanResult, Optional[str], str]:
    """`--rev`: the commit REVISION of the repository at PATH, read from git;
    the top of PATH's work tree (None for a bare repository); and the words
    that name what was scanned: repository, revision and commit id."""
    for option, given in (("--application-dir", args.application_dir), ("--entrypoint", args.entrypoint),
                          ("--follow-symlinks", args.follow_symlinks),
                          ("--extra-ignore-file", args.extra_ignore_files)):
        if given:
            raise UsageError(f"{option} does not apply to --rev")
    from ._git import GitError, _check_repository, _Git, _resolve, scan_git, work_tree

    try:
        git = _Git(path)
        _check_repository(git)
        # Resolved once, so that the commit reported is the commit scanned.
        commit = _resolve(git, args.rev)
        result = _run(lambda: scan_git(path, commit, ecosystems=args.ecosystems, max_files=args.max_files,
                                       max_depth=args.max_depth))
        top = work_tree(path)
    except GitError as e:
        raise UsageError(str(e)) from None
    named = path if top is not None else f"{path} (bare repository)"
    return result, top, f"{named} at {args.rev} (commit {commit})"


def _scan_command(argv: List[str]) -> int:
    args = scan_parser().parse_args(argv)
    from . import scan

    paths: List[str] = args.paths or ["."]
    printer = Printer(args)
    filters = Filters(args)
    for path in paths:
        _check_root(path)

    def one(path: str) -> View:
        if args.rev is not None:
            result, top, named = _git_result(args, path)
            return filters.view(result, on_disk=top is not None, repository=named, work_tree=top)
        return filters.view(_run(lambda: scan(
            path,
            ecosystems=args.ecosystems,
            application_dir=args.application_dir,
            entrypoint=args.entrypoint,
            max_files=args.max_files,
            follow_symlinks=args.follow_symlinks,
            extra_ignore_files=args.extra_ignore_files,
            max_depth=args.max_depth,
        )))

    views: List[View] = []
    if args.jobs == 1 or len(paths) == 1:
        for path in paths:
            views.append(one(path))
            printer.add(views[-1])
    else:
        # Scans release the interpreter lock, so threads run them side by side;
        # reports still come out in the order of the paths.
        import signal
        from concurrent.futures import ThreadPoolExecutor

        # A KeyboardInterrupt raised where Python ignores exceptions (a
        # finalizer run by the collector) would be lost, and every scan run to
        # the end: the signal is also remembered, and looked at between reports.
        interrupted = []

        def on_interrupt(signum: int, frame: Any) -> None:
            interrupted.append(signum)
            raise KeyboardInterrupt

        previous = signal.signal(signal.SIGINT, on_interrupt)
        pool = ThreadPoolExecutor(max_workers=args.jobs)
        try:
            for view in pool.map(one, paths):
                if interrupted:
                    raise KeyboardInterrupt
                views.append(view)
                printer.add(views[-1])
        finally:
            # After Ctrl-C, scans under way are not waited for: main ends the process.
            pool.shutdown(wait=False, cancel_futures=True)
            signal.signal(signal.SIGINT, previous)
    printer.finish()
    return 1 if _failed(views, args.fail_on) else 0


def _analyze_command(argv: List[str]) -> int:
    args = analyze_parser().parse_args(argv)
    from . import analyze

    printer = Printer(args)
    filters = Filters(args)
    files, contents, options = inventory_arguments(_read_inventory(args.inventory))
    view = filters.view(_run(lambda: analyze(files, contents, **options)), on_disk=False)
    printer.add(view)
    printer.finish()
    return 1 if _failed([view], args.fail_on) else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    command = "tolvane"
    if sys.stdout is None:  # started with descriptor 1 closed
        print(f"{command}: error: standard output is closed", file=sys.stderr)
        return 1
    try:
        # Only a first argument spelled exactly "analyze" is the subcommand;
        # "./analyze" or "-- analyze" scans a directory of that name.
        if args[:1] == ["analyze"]:
            command = "tolvane analyze"
            return _analyze_command(args[1:])
        return _scan_command(args)
    except UsageError as e:
        print(f"{command}: error: {e}", file=sys.stderr)
        return 2
    except SystemExit as e:  # argparse: --help, --version and argument errors
        return e.code if isinstance(e.code, int) else (0 if e.code is None else 2)
    except KeyboardInterrupt:
        if threading_active():
            # Worker threads cannot be interrupted; do not wait for them.
            sys.stderr.flush()
            os._exit(130)
        return 130
    except BrokenPipeError:
        # The reader went away (`tolvane . | head`): stop quietly.
        _silence_stdout()
        return 1
    except OutputError as e:
        _silence_stdout()
        print(f"{command}: error: cannot write the output: {e}", file=sys.stderr)
        return 1


def threading_active() -> bool:
    import threading

    return threading.active_count() > 1

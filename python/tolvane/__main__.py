"""Command line: `tolvane [PATH]` prints a readable report of a scan, `--json`
the result's canonical JSON, and `tolvane analyze INVENTORY.json` analyses an
inventory described in a file and prints the result's JSON.
"""

from __future__ import annotations

import argparse
import base64
import binascii
import json
import os
import shlex
import sys
import unicodedata
from typing import Any, Callable, Dict, List, Optional, Sequence

from . import ScanResult, __version__, analyze, scan

# Keyword options an inventory file may carry besides "files" and "contents";
# they are handed to analyze() as they stand so its own checks apply.
INVENTORY_OPTIONS = ("ecosystems", "inventory_complete", "hints", "max_files", "max_file_bytes", "max_depth")

_SEVERITIES = ("error", "warning", "info")
_SEVERITY_HEADINGS = {"error": "errors", "warning": "warnings", "info": "info"}
_SEVERITY_COLOURS = {"error": "31", "warning": "33", "info": "36"}
_ENTRYPOINT_SOURCES = {
    "hint": "given with --entrypoint",
    "tool-fastapi": "declared in [tool.fastapi]",
    "procfile": "named by the Procfile's web process",
    "django-settings": "named in the Django settings",
    "inferred": "inferred from the source",
}
# Frameworks whose report says so when no entrypoint was found.
_ENTRYPOINT_FRAMEWORKS = ("django", "flask")
# Bidirectional controls can make a path read differently from what it is.
_BIDI_CONTROLS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")


class UsageError(Exception):
    """A problem with what the user asked for; exits 2 like argparse does."""


def _scan_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tolvane",
        description="Report the deployable applications in a repository and what building and running each needs. "
        "Nothing is executed, written or fetched.",
        epilog="'tolvane analyze INVENTORY.json' analyses a described inventory instead (see 'tolvane analyze -h'). "
        "To scan a directory named analyze, write it as a path: tolvane ./analyze",
    )
    p.add_argument("path", nargs="?", default=".", help="directory to scan (default: the current directory)")
    p.add_argument("--json", action="store_true", help="print the result as canonical JSON instead of a report")
    p.add_argument("--ecosystem", action="append", dest="ecosystems", metavar="{python,node}",
                   help="inspect only this ecosystem; repeat for both (default: both)")
    p.add_argument("--application-dir", metavar="DIR",
                   help="the one application directory to analyse, relative to PATH")
    p.add_argument("--entrypoint", metavar="MODULE:ATTRIBUTE",
                   help="the Python entrypoint to use instead of the detected one")
    p.add_argument("--max-files", type=int, metavar="N", help="record at most N files; the result is then partial")
    p.add_argument("--max-depth", type=int, metavar="N", help="record only files at most N directories deep")
    p.add_argument("--follow-symlinks", action="store_true", help="follow symbolic links while walking")
    p.add_argument("--extra-ignore-file", action="append", dest="extra_ignore_files", metavar="NAME",
                   help="honour ignore files of this name besides .gitignore; repeatable")
    p.add_argument("--version", action="version", version="tolvane " + __version__)
    return p


def _analyze_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="tolvane analyze",
        description="Analyse a repository described by an inventory file and print the result as canonical JSON. "
        "The file is a JSON object with a \"files\" list, optional \"contents\" (path to text, to "
        "{\"base64\": ...} for bytes, or to null for a withheld file) and optional keyword options of "
        "analyze(): " + ", ".join(INVENTORY_OPTIONS) + ".",
    )
    p.add_argument("inventory", metavar="INVENTORY.json", help="the inventory file, or - to read it from stdin")
    return p


def _read_inventory(name: str) -> Dict[str, Any]:
    try:
        if name == "-":
            raw = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as f:
                raw = f.read()
    except OSError as e:
        raise UsageError(f"cannot read {name}: {e.strerror or e}") from None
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
        try:
            return base64.b64decode(value["base64"], validate=True)
        except (binascii.Error, ValueError):
            raise UsageError(f"contents of {path!r} is not valid base64") from None
    raise UsageError(f"contents of {path!r} must be a string, null or {{\"base64\": \"...\"}}")


def inventory_arguments(doc: Dict[str, Any]) -> "tuple[list[Any], Optional[Dict[str, Optional[bytes]]], Dict[str, Any]]":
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


# --- the readable report -------------------------------------------------------------------------


def _clean(text: str) -> str:
    """Repository texts may hold escape sequences; never hand them to the terminal raw."""
    if text.isprintable():
        return text
    out = []
    for ch in text:
        if ch in _BIDI_CONTROLS or unicodedata.category(ch) == "Cc":
            code = ord(ch)
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


class _Style:
    def __init__(self, colour: bool) -> None:
        self.colour = colour

    def sgr(self, code: str, text: str) -> str:
        return f"\x1b[{code}m{text}\x1b[0m" if self.colour else text

    def bold(self, text: str) -> str:
        return self.sgr("1", text)

    def dim(self, text: str) -> str:
        return self.sgr("2", text)

    def severity(self, severity: str, text: str) -> str:
        return self.sgr(_SEVERITY_COLOURS.get(severity, "0"), text)


def _plural(n: int, word: str, plural: Optional[str] = None) -> str:
    return f"{n} {word if n == 1 else (plural or word + 's')}"


def _fields(style: _Style, label: str, values: Sequence[str]) -> List[str]:
    # One line per value; the label only on the first.
    return ["  " + style.dim(f"{label if i == 0 else '':<12}") + "  " + _clean(v) for i, v in enumerate(values)]


def _with_version(name: Optional[str], version: Optional[str]) -> Optional[str]:
    return name if name is None or version is None else f"{name} {version}"


def _application_lines(app: Any, style: _Style) -> List[str]:
    heading = style.bold(_clean(app.application_dir))
    if app.name is not None:
        heading += f"  ({_clean(app.name)})"
    lines = ["Application " + heading]

    techs = app.technologies
    primary = [t for t in techs if t.role == "primary"]
    supporting = [t for t in techs if t.role != "primary"]

    def tech_list(ts: Sequence[Any]) -> str:
        return ", ".join(f"{t.name} ({t.confidence})" for t in ts)

    lines += _fields(style, "technologies", [tech_list(primary) if primary else "none primary"])
    if supporting:
        lines += _fields(style, "also uses", [tech_list(supporting)])

    lines += _entrypoint_lines(app, primary, style)

    deps = []
    for dep in app.dependencies:
        text = f"{dep.ecosystem}: {len(dep.declared)} declared"
        manifests = [m.path for m in dep.manifests]
        if manifests:
            text += " in " + ", ".join(manifests)
        manager = _with_version(dep.package_manager, dep.package_manager_version)
        text += f", package manager {manager if manager is not None else 'unknown'}"
        deps.append(text)
    lines += _fields(style, "dependencies", deps)

    runtime = []
    for label, info, required in (("python", app.python, "requires_python"), ("node", app.node, "requires_node")):
        if info is None:
            continue
        facts = []
        if getattr(info, required) is not None:
            facts.append(f"requires {getattr(info, required)}")
        facts.extend(f"pinned {pin.value} in {pin.source}" for pin in info.version_pins)
        runtime.append(f"{label}: " + ("; ".join(facts) if facts else "no version declared"))
    lines += _fields(style, "versions", runtime)

    scripts = []
    for script in app.build_scripts:
        text = f"{script.name}: {script.command}"
        runner = _with_version(script.package_manager, script.package_manager_version)
        if runner is not None:
            text += f"  (run with {runner})"
        scripts.append(text + f"  from {script.source.path}")
    lines += _fields(style, "build script", scripts)
    return lines


def server_command(ep: Any) -> str:
    """The command a person would type to serve an entrypoint: uvicorn for ASGI, gunicorn for WSGI."""
    target = f"{ep.module}:{ep.attribute}"
    if ep.kind == "wsgi":
        words = ["gunicorn"]
        if ep.import_root != ".":
            words += ["--chdir", ep.import_root]
        words.append(target + "()" if ep.is_factory else target)
    else:
        words = ["uvicorn"]
        if ep.is_factory:
            words.append("--factory")
        if ep.import_root != ".":
            words += ["--app-dir", ep.import_root]
        words.append(target)
    return " ".join(shlex.quote(w) for w in words)


def _entrypoint_lines(app: Any, primary: Sequence[Any], style: _Style) -> List[str]:
    ep = app.entrypoint
    if ep is None:
        looked = any(t.kind == "framework" and t.name in _ENTRYPOINT_FRAMEWORKS for t in primary)
        return _fields(style, "entrypoint", ["not found"]) if looked else []
    how = _ENTRYPOINT_SOURCES.get(ep.source, ep.source)
    kind = "factory" if ep.is_factory else "instance"
    return _fields(style, "entrypoint", [f"{ep.as_string}  {ep.kind} {kind}, import root {ep.import_root}, {how}"]) + \
        _fields(style, "run with", [server_command(ep)])


def _location(d: Any) -> str:
    if d.path is None:
        return ""
    loc = d.path
    if d.span is not None:
        loc += f":{d.span.start_line}:{d.span.start_col}"
    return loc


def render_report(result: ScanResult, colour: bool = False) -> str:
    """The readable report of a result, as printed by `tolvane [PATH]`."""
    style = _Style(colour)
    lines: List[str] = []
    state = result.completeness if result.status == "complete" else "needs files"
    lines.append(f"Scanned {style.bold(_clean(result.root))}  ({_clean(state)})")
    if result.upload_root != ".":
        lines.append(f"  it belongs to the workspace at {_clean(result.upload_root)}, which was scanned; paths below "
                     f"are relative to that, where this directory is {_clean(result.scan_origin)}")
    lines.append("")

    apps = result.applications
    for app in apps:
        lines.extend(_application_lines(app, style))
        lines.append("")
    if not apps:
        lines.extend(["No applications found.", ""])

    ws = result.workspace
    if ws is not None:
        lines.append(f"Workspace {_clean(ws.kind)} at {style.bold(_clean(ws.path))}")
        lines += _fields(style, "members", [", ".join(ws.members) if ws.members else "none"])
        if ws.virtual_root:
            lines += _fields(style, "root", ["no application at the workspace root"])
        lines.append("")

    requests = result.file_requests
    if requests:
        lines.append("Files requested")
        for r in requests:
            lines.append(f"  {_clean(r.path)}  ({_clean(r.reason)}, priority {r.priority})")
        lines.append("")

    diagnostics = result.diagnostics
    counts = {s: 0 for s in _SEVERITIES}
    if diagnostics:
        lines.append("Diagnostics")
        groups: Dict[str, List[Any]] = {}
        for d in diagnostics:
            groups.setdefault(d.severity, []).append(d)
        # Unknown severities cannot occur, but a report must never drop one.
        order = list(_SEVERITIES) + sorted(s for s in groups if s not in _SEVERITIES)
        for severity in order:
            group = groups.get(severity)
            if not group:
                continue
            counts[severity] = len(group)
            lines.append("  " + style.severity(severity, _SEVERITY_HEADINGS.get(severity, _clean(severity))))
            for d in group:
                loc = _location(d)
                text = (loc + "  " if loc else "") + d.message
                lines.append("    " + style.severity(severity, _clean(d.code)) + "  " + _clean(text))
        lines.append("")

    summary = [_plural(len(apps), "application"), _plural(len(diagnostics), "diagnostic")]
    detail = ", ".join(_plural(counts[s], s, _SEVERITY_HEADINGS[s]) for s in _SEVERITIES if counts[s])
    lines.append(", ".join(summary) + (f" ({detail})" if detail else ""))
    return "\n".join(lines) + "\n"


# --- commands ------------------------------------------------------------------------------------


def _use_colour(stream: Any) -> bool:
    if "NO_COLOR" in os.environ:
        return False
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def _write(text: str) -> None:
    # The JSON document is UTF-8 whatever the locale says.
    buffer = getattr(sys.stdout, "buffer", None)
    if buffer is not None:
        sys.stdout.flush()
        buffer.write(text.encode("utf-8", "surrogateescape"))
        buffer.flush()
    else:
        sys.stdout.write(text)
        sys.stdout.flush()


def _run(call: Callable[[], ScanResult]) -> ScanResult:
    try:
        return call()
    except (TypeError, ValueError, OverflowError) as e:
        # The library's argument errors, worded for the caller.
        raise UsageError(str(e)) from None


def _scan_command(argv: List[str]) -> int:
    args = _scan_parser().parse_args(argv)
    result = _run(lambda: scan(
        args.path,
        ecosystems=args.ecosystems,
        application_dir=args.application_dir,
        entrypoint=args.entrypoint,
        max_files=args.max_files,
        follow_symlinks=args.follow_symlinks,
        extra_ignore_files=args.extra_ignore_files,
        max_depth=args.max_depth,
    ))
    if args.json:
        _write(result.to_json() + "\n")
    else:
        _write(render_report(result, colour=_use_colour(sys.stdout)))
    return 0


def _analyze_command(argv: List[str]) -> int:
    args = _analyze_parser().parse_args(argv)
    files, contents, options = inventory_arguments(_read_inventory(args.inventory))
    result = _run(lambda: analyze(files, contents, **options))
    _write(result.to_json() + "\n")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    command = "tolvane"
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
        return 130
    except BrokenPipeError:
        # The reader went away (`tolvane . | head`): stop quietly.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except (OSError, ValueError, AttributeError):
            pass
        return 1


if __name__ == "__main__":
    sys.exit(main())

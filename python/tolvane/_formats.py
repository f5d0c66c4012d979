"""The command line's output formats: the readable report (with its summary
and explain forms), JSON, SARIF 2.1.0 and GitHub Actions workflow commands.

Every renderer takes a `View`: a result with the diagnostics and applications
the command line's filters left in.
"""

from __future__ import annotations

import json
import os
import textwrap
import unicodedata
from pathlib import Path
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence
from urllib.parse import quote

from . import ScanResult
from ._meanings import MEANINGS
from ._severities import SEVERITIES
from ._tolvane import _diagnostic_codes

_SEVERITY_HEADINGS = {"error": "errors", "warning": "warnings", "info": "info"}
_SEVERITY_COLOURS = {"error": "31", "warning": "33", "info": "36"}
_ENTRYPOINT_SOURCES = {
    "hint": "given with --entrypoint",
    "tool-fastapi": "declared in [tool.fastapi]",
    "procfile": "named by the Procfile's web process",
    "django-settings": "named in the Django settings",
    "launch-string": "named by the project's uvicorn launch code",
    "flask-env": "named by FLASK_APP in .env or .flaskenv",
    "dockerfile": "named by the Dockerfile's command",
    "compose": "named by the Compose service's command",
    "fly": "named by fly.toml's web process",
    "render": "named by render.yaml's start command",
    "railway": "named by Railway's start command",
    "app-json": "named by app.json",
    "nixpacks": "named by nixpacks.toml's start command",
    "inferred": "inferred from the source",
}
# Frameworks whose report says so when no entrypoint was found.
_ENTRYPOINT_FRAMEWORKS = ("django", "flask", "litestar", "starlette", "quart", "sanic", "falcon", "aiohttp")
# Bidirectional controls can make a path read differently from what it is.
_BIDI_CONTROLS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
# The report keeps its lines about this wide: long lists are cut short and
# long texts continue on the next line.
WIDTH = 200

SARIF_SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"
_SARIF_LEVELS = {"error": "error", "warning": "warning", "info": "note"}
_GITHUB_COMMANDS = {"error": "error", "warning": "warning", "info": "notice"}


class View(NamedTuple):
    """A result as the command line shows it."""

    result: ScanResult
    applications: List[Any]
    diagnostics: List[Any]
    # True when a filter left something out: JSON is then rebuilt from to_dict().
    filtered: bool
    # False for an analysis of an inventory: its paths name no local files.
    on_disk: bool = True
    # A commit read from git: the repository as the report names it, and
    # the top of its work tree, where its paths lie (None: a bare repository).
    repository: Optional[str] = None
    work_tree: Optional[str] = None


# --- the readable report -------------------------------------------------------------------------


def clean(text: str) -> str:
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


class Style:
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


def plural(n: int, word: str, plural_form: Optional[str] = None) -> str:
    return f"{n} {word if n == 1 else (plural_form or word + 's')}"


def shorten(items: Sequence[str], room: int) -> str:
    """Items joined with ", " in about `room` columns; the rest counted, never dropped silently."""
    shown: List[str] = []
    used = 0
    for i, item in enumerate(items):
        rest = len(items) - i - 1
        tail = len(f", ... and {rest} more") if rest else 0
        if shown and used + 2 + len(item) + tail > room:
            break
        used += (2 if shown else 0) + len(item)
        shown.append(item)
    text = ", ".join(shown)
    if len(shown) < len(items):
        text += f", ... and {len(items) - len(shown)} more"
    return text


def _fields(style: Style, label: str, values: Sequence[str]) -> List[str]:
    # One line per value; the label only on the first. Long values continue
    # under the value column.
    lines = []
    for i, value in enumerate(values):
        head = "  " + style.dim(f"{label if i == 0 else '':<12}") + "  "
        pieces = _wrap(clean(value), WIDTH - 16)
        lines.append(head + pieces[0])
        lines.extend(" " * 16 + piece for piece in pieces[1:])
    return lines


def _wrap(text: str, width: int) -> List[str]:
    if len(text) <= width:
        return [text]
    return textwrap.wrap(text, width, break_on_hyphens=False) or [text]


def _with_version(name: Optional[str], version: Optional[str]) -> Optional[str]:
    return name if name is None or version is None else f"{name} {version}"


def _room() -> int:
    return WIDTH - 16


def _tech_list(ts: Sequence[Any]) -> str:
    return shorten([f"{t.name} ({t.confidence})" for t in ts], _room())


def _entrypoint_lines(app: Any, primary: Sequence[Any], style: Style) -> List[str]:
    ep = app.entrypoint
    if ep is None:
        looked = any(t.kind == "framework" and t.name in _ENTRYPOINT_FRAMEWORKS for t in primary)
        return _fields(style, "entrypoint", ["not found"]) if looked else []
    how = _ENTRYPOINT_SOURCES.get(ep.source, ep.source)
    kind = "factory" if ep.is_factory else "instance"
    return _fields(style, "entrypoint", [f"{ep.as_string}  {ep.kind} {kind}, import root {ep.import_root}, {how}"])


def _script_text(script: Any) -> str:
    """A command as found: what runs it and where it was found."""
    text: str = script.command
    runner = _with_version(script.package_manager, script.package_manager_version)
    if runner is not None:
        text += f"  (run with {runner})"
    return text + f"  from {script.source.path}"


def _application_lines(app: Any, style: Style) -> List[str]:
    heading = style.bold(clean(app.application_dir))
    if app.name is not None:
        heading += f"  ({clean(app.name)})"
    lines = ["Application " + heading]

    techs = app.technologies
    primary = [t for t in techs if t.role == "primary"]
    supporting = [t for t in techs if t.role != "primary"]
    lines += _fields(style, "technologies", [_tech_list(primary) if primary else "none primary"])
    if supporting:
        lines += _fields(style, "also uses", [_tech_list(supporting)])

    lines += _entrypoint_lines(app, primary, style)
    if app.start is not None:
        lines += _fields(style, "start", [_script_text(app.start)])
    lines += _fields(style, "process", [f"{p.name}: {_script_text(p)}" for p in app.processes])
    if app.ports:
        lines += _fields(style, "ports", [", ".join(str(port) for port in app.ports)])

    deps = []
    for dep in app.dependencies:
        manager = _with_version(dep.package_manager, dep.package_manager_version)
        tail = f", package manager {manager if manager is not None else 'unknown'}"
        text = f"{dep.ecosystem}: {len(dep.declared)} declared"
        manifests = [m.path for m in dep.manifests]
        if manifests:
            text += " in " + shorten(manifests, _room() - len(text) - len(tail) - 4)
        deps.append(text + tail)
    lines += _fields(style, "dependencies", deps)

    runtime = []
    for info in app.runtimes:
        facts = [f"requires {info.requires}"] if info.requires is not None else []
        facts.extend(f"pinned {pin.value} in {pin.source}" for pin in info.version_pins)
        runtime.append(f"{info.ecosystem}: " + ("; ".join(facts) if facts else "no version declared"))
    lines += _fields(style, "versions", runtime)

    lines += _fields(style, "build script", [f"{s.name}: {_script_text(s)}" for s in app.build_scripts])
    return lines


def _location(d: Any) -> str:
    if d.path is None:
        return ""
    loc: str = d.path
    if d.span is not None:
        loc += f":{d.span.start_line}:{d.span.start_col}"
    return loc


def _heading(view: View, style: Style) -> List[str]:
    result = view.result
    state = result.completeness if result.status == "complete" else "needs files"
    scanned = result.root if view.repository is None else view.repository
    lines = [f"Scanned {style.bold(clean(scanned))}  ({clean(state)})"]
    if result.upload_root != ".":
        lines += _wrap(f"  it belongs to the workspace at {clean(result.upload_root)}, which was scanned; paths below "
                       f"are relative to that, where this directory is {clean(result.scan_origin)}", WIDTH)
    return lines


def _totals(view: View) -> str:
    counts = {s: 0 for s in SEVERITIES}
    for d in view.diagnostics:
        counts[d.severity] = counts.get(d.severity, 0) + 1
    summary = [plural(len(view.applications), "application"), plural(len(view.diagnostics), "diagnostic")]
    detail = ", ".join(plural(counts[s], s, _SEVERITY_HEADINGS[s]) for s in SEVERITIES if counts[s])
    return ", ".join(summary) + (f" ({detail})" if detail else "")


def _diagnostic_lines(view: View, style: Style) -> List[str]:
    if not view.diagnostics:
        return []
    lines = ["Diagnostics"]
    groups: Dict[str, List[Any]] = {}
    for d in view.diagnostics:
        groups.setdefault(d.severity, []).append(d)
    # Unknown severities cannot occur, but a report must never drop one.
    order = list(SEVERITIES) + sorted(s for s in groups if s not in SEVERITIES)
    for severity in order:
        group = groups.get(severity)
        if not group:
            continue
        lines.append("  " + style.severity(severity, _SEVERITY_HEADINGS.get(severity, clean(severity))))
        for d in group:
            loc = _location(d)
            text = clean((loc + "  " if loc else "") + d.message)
            code = clean(d.code)
            pieces = _wrap(text, WIDTH - 6 - len(code))
            lines.append("    " + style.severity(severity, code) + "  " + pieces[0])
            lines.extend(" " * (6 + len(code)) + piece for piece in pieces[1:])
    lines.append("")
    return lines


def render_report(view: View, colour: bool = False) -> str:
    """The readable report, as printed by `tolvane [PATH]`."""
    style = Style(colour)
    lines = _heading(view, style)
    lines.append("")
    for app in view.applications:
        lines.extend(_application_lines(app, style))
        lines.append("")
    if not view.applications:
        lines.extend(["No applications found.", ""])

    ws = view.result.workspace
    if ws is not None:
        lines.append(_workspace_heading(ws, style))
        lines += _fields(style, "members", [shorten(ws.members, _room()) if ws.members else "none"])
        if ws.virtual_root:
            lines += _fields(style, "root", ["no application at the workspace root"])
        lines.append("")

    requests = view.result.file_requests
    if requests:
        lines.append("Files requested")
        for r in requests:
            lines.extend("  " + piece for piece in
                         _wrap(f"{clean(r.path)}  ({clean(r.reason)}, priority {r.priority})", WIDTH - 2))
        lines.append("")

    lines += _diagnostic_lines(view, style)
    lines.append(_totals(view))
    return "\n".join(lines) + "\n"


def _workspace_heading(ws: Any, style: Style) -> str:
    return f"Workspace {clean(ws.kind)} at {style.bold(clean(ws.path))}"


def _summary_cells(app: Any) -> List[str]:
    primary = [t.name for t in app.technologies if t.role == "primary"]
    if app.entrypoint is not None:
        run = app.entrypoint.as_string
    elif app.build_scripts:
        run = app.build_scripts[0].command
    elif app.start is not None:
        run = app.start.command
    else:
        run = "-"
    managers = []
    for dep in app.dependencies:
        manager = _with_version(dep.package_manager, dep.package_manager_version)
        if manager is not None and manager not in managers:
            managers.append(manager)
    return [app.application_dir, ", ".join(primary) or "-", run, ", ".join(managers) or "-"]


def render_summary(view: View, colour: bool = False) -> str:
    """One line per application: directory, primary technologies, how it runs or builds, package manager."""
    style = Style(colour)
    rows = [[clean(c) for c in _summary_cells(app)] for app in view.applications]
    # Columns as wide as their widest cell, within a share of the line.
    caps = (50, 40, 70, 30)
    widths = [min(cap, max((len(r[i]) for r in rows), default=0)) for i, cap in enumerate(caps)]
    lines = _heading(view, style)
    for row in rows:
        cells = [cell if len(cell) <= w else cell[:max(w - 1, 0)] + "…" for cell, w in zip(row, widths)]
        first = style.bold(cells[0]) + " " * (widths[0] - len(cells[0]))
        line = "  ".join([first] + [c.ljust(w) for c, w in zip(cells[1:], widths[1:])])
        lines.append("  " + line.rstrip())
    if not rows:
        lines.append("  No applications found.")
    ws = view.result.workspace
    if ws is not None:
        members = shorten(ws.members, WIDTH - 40) if ws.members else "none"
        lines.append(f"{_workspace_heading(ws, style)}, members {clean(members)}")
    lines.append(_totals(view))
    return "\n".join(lines) + "\n"


def _evidence_line(e: Any) -> str:
    loc: str = e.path
    if e.span is not None:
        loc += f":{e.span.start_line}:{e.span.start_col}"
    return f"{e.kind}  {loc}  {e.detail}"


def _confidence_facts(app: Any, t: Any) -> List[str]:
    """What in the result bears on a technology's confidence, from its own
    typed evidence: its declarations and the entrypoint behind it."""
    facts = []
    declared_in = list(dict.fromkeys(e.path for e in t.evidence if e.kind == "dependency-declared"))
    if declared_in:
        facts.append("declared as a dependency in " + shorten(declared_in, _room() - 40))
    else:
        # A Python framework's declaration is the project's evidence: the
        # dependency of the framework's own name.
        for dep in app.dependencies:
            for d in dep.declared:
                if d.name == t.name:
                    declared_in.append(d.source.path)
                    facts.append(f"declared as {d.raw!r} in group {d.group} of {d.source.path}")
    if t.kind == "framework" and t.role == "primary" and app.entrypoint is not None:
        ep = app.entrypoint
        kind = "a factory" if ep.is_factory else "an instance"
        facts.append(f"entrypoint {ep.as_string} is {kind}, {_ENTRYPOINT_SOURCES.get(ep.source, ep.source)}")
    if not declared_in and t.kind == "framework":
        facts.append("no dependency declares it")
    return facts


# Evidence lines shown per technology before the rest is counted.
EXPLAIN_EVIDENCE = 12


def render_explain(view: View, colour: bool = False) -> str:
    """Per application, the evidence behind each technology and the facts its confidence rests on."""
    style = Style(colour)
    lines = _heading(view, style)
    lines.append("")

    def indented(depth: int, text: str) -> List[str]:
        return [" " * depth + piece for piece in _wrap(clean(text), WIDTH - depth)]

    for app in view.applications:
        heading = style.bold(clean(app.application_dir))
        if app.name is not None:
            heading += f"  ({clean(app.name)})"
        lines.append("Application " + heading)
        for t in app.technologies:
            lines.append(f"  {clean(t.name)}  {clean(t.kind)}, {clean(t.role)}, confidence {clean(t.confidence)}")
            for fact in _confidence_facts(app, t):
                lines += indented(4, "because " + fact)
            for e in t.evidence[:EXPLAIN_EVIDENCE]:
                lines += indented(4, "evidence " + _evidence_line(e))
            if len(t.evidence) > EXPLAIN_EVIDENCE:
                rest = len(t.evidence) - EXPLAIN_EVIDENCE
                lines.append(f"    ... and {plural(rest, 'more evidence item')}")
            if not t.evidence:
                lines.append("    no evidence recorded")
        for d in app.diagnostics:
            lines += indented(2, f"{d.code} [{d.severity}]  {d.message}")
        lines.append("")
    if not view.applications:
        lines.extend(["No applications found.", ""])
    lines.append(_totals(view))
    return "\n".join(lines) + "\n"


# --- JSON ----------------------------------------------------------------------------------------


def render_json(view: View) -> str:
    """to_json() itself, or the same document less what the filters left out."""
    if not view.filtered:
        return view.result.to_json() + "\n"
    doc = view.result.to_dict()
    doc["applications"] = [a.to_dict() for a in view.applications]
    doc["diagnostics"] = [d.to_dict() for d in view.diagnostics]
    shown = {json.dumps(d, sort_keys=True) for d in doc["diagnostics"]}
    for app in doc["applications"]:
        app["diagnostics"] = [d for d in app["diagnostics"] if json.dumps(d, sort_keys=True) in shown]
    # The separators and escapes of the canonical writer.
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")) + "\n"


# --- SARIF ---------------------------------------------------------------------------------------


def _rules() -> List[Dict[str, Any]]:
    rules = []
    for code, severity, message in _diagnostic_codes:
        rules.append({
            "id": code,
            "shortDescription": {"text": message},
            "fullDescription": {"text": MEANINGS.get(code, message)},
            "help": {"text": MEANINGS.get(code, message)},
            "defaultConfiguration": {"level": _SARIF_LEVELS[severity]},
        })
    return rules


def sarif_log(views: Iterable[View], version: str) -> Dict[str, Any]:
    """One SARIF log with one run per scanned path."""
    rules = _rules()
    index = {rule["id"]: i for i, rule in enumerate(rules)}
    return {
        "$schema": SARIF_SCHEMA,
        "version": "2.1.0",
        "runs": [_sarif_run(view, rules, index, version) for view in views],
    }


def _sarif_run(view: View, rules: List[Dict[str, Any]], index: Dict[str, int], version: str) -> Dict[str, Any]:
    results = []
    for d in view.diagnostics:
        item: Dict[str, Any] = {
            "ruleId": d.code,
            "level": _SARIF_LEVELS.get(d.severity, "none"),
            "message": {"text": d.message},
        }
        if d.code in index:
            item["ruleIndex"] = index[d.code]
        if d.path is not None:
            location: Dict[str, Any] = {"artifactLocation": {"uri": _uri(d.path), "uriBaseId": "%SRCROOT%"}}
            if d.span is not None:
                location["region"] = _region(d.span)
            item["locations"] = [{"physicalLocation": location}]
        results.append(item)
    run: Dict[str, Any] = {
        "tool": {"driver": {"name": "tolvane", "version": version,
                            "informationUri": "https://pypi.org/project/tolvane/", "rules": rules}},
        "results": results,
    }
    if view.on_disk:
        run["originalUriBaseIds"] = {"%SRCROOT%": {"uri": _directory_uri(view)}}
    return run


def _paths_root(view: View) -> str:
    """The directory the result's paths are relative to: for a workspace
    member, the workspace root; for a commit, its work tree's."""
    top = view.result.root if view.work_tree is None else view.work_tree
    return os.path.join(top, view.result.upload_root)


def _directory_uri(view: View) -> str:
    uri = Path(os.path.abspath(_paths_root(view))).as_uri()
    return uri if uri.endswith("/") else uri + "/"


def _uri(path: str) -> str:
    # Paths are relative to the directory scanned (for a workspace member,
    # the workspace root), which is what %SRCROOT% stands for.
    return "./" if path == "." else quote(path, safe="/")


def _region(span: Any) -> Dict[str, int]:
    # SARIF counts from 1; a span from the core already does, but never let a 0 through.
    region = {"startLine": max(span.start_line, 1), "startColumn": max(span.start_col, 1)}
    if span.end_line >= region["startLine"]:
        region["endLine"] = span.end_line
        if span.end_line > region["startLine"] or span.end_col >= region["startColumn"]:
            region["endColumn"] = max(span.end_col, 1)
    return region


def render_sarif(views: Sequence[View], version: str) -> str:
    return json.dumps(sarif_log(views, version), ensure_ascii=False, indent=2) + "\n"


# --- GitHub Actions ------------------------------------------------------------------------------


def escape_data(text: str) -> str:
    """The escapes GitHub Actions undoes in a workflow command's message; other
    controls spelled out as in the report, since the log shows them raw."""
    return clean(text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A"))


def escape_property(text: str) -> str:
    """The escapes of a property value: the message's, and ':' and ',' that end values."""
    return escape_data(text).replace(":", "%3A").replace(",", "%2C")


def github_path(view: View, path: str) -> str:
    """The file as GitHub names it: relative to the working directory, where the checkout is."""
    if not view.on_disk:
        return path
    full = os.path.normpath(os.path.join(_paths_root(view), path))
    if os.path.isabs(full):
        full = os.path.relpath(full)
    return full.replace(os.sep, "/")


def _names_directory(view: View, path: str) -> bool:
    """Whether a diagnostic's path is a directory, which GitHub cannot attach an annotation to."""
    result = view.result
    if path == "." or any(a.application_dir == path for a in result.applications):
        return True
    if result.workspace is not None and path in result.workspace.members:
        return True
    return view.on_disk and os.path.isdir(os.path.join(_paths_root(view), path))


def render_github(view: View) -> str:
    lines = []
    for d in view.diagnostics:
        props = []
        if d.path is not None and not _names_directory(view, d.path):
            props.append("file=" + escape_property(github_path(view, d.path)))
            if d.span is not None:
                props.append(f"line={d.span.start_line}")
                props.append(f"col={d.span.start_col}")
                props.append(f"endLine={d.span.end_line}")
                props.append(f"endColumn={d.span.end_col}")
        props.append("title=" + escape_property(d.code))
        command = _GITHUB_COMMANDS.get(d.severity, "notice")
        lines.append(f"::{command} {','.join(props)}::{escape_data(d.message)}")
    return "".join(line + "\n" for line in lines)

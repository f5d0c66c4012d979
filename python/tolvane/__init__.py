"""tolvane: a static inspector of repositories.

It reports the deployable applications in a repository and what building and
running each needs, without executing anything, writing anything or using the
network.
"""

from __future__ import annotations

from ._version import __version__

# `typing` costs a bare interpreter about 10 ms (re, collections, ...): the
# annotations here are never evaluated, and type checkers take this name for
# typing.TYPE_CHECKING.
TYPE_CHECKING = False

# The extension and the git road load on first use, so that `import tolvane`
# (and every run of the command line) costs next to nothing until it scans.
_FROM_EXTENSION = (
    "Application",
    "BuildScript",
    "DeclaredDep",
    "DependencySet",
    "Diagnostic",
    "Entrypoint",
    "EnvVar",
    "Evidence",
    "FileRequest",
    "ManifestRef",
    "NodeInfo",
    "PythonInfo",
    "Runtime",
    "ScanResult",
    "SourceRef",
    "Span",
    "Technology",
    "VersionPin",
    "Workspace",
    "analyze",
    "scan",
)
_FROM_GIT = ("GitError", "scan_git")

if TYPE_CHECKING:
    from typing import Any, List

    from ._git import GitError, scan_git
    from ._tolvane import (
        Application,
        BuildScript,
        DeclaredDep,
        DependencySet,
        Diagnostic,
        Entrypoint,
        EnvVar,
        Evidence,
        FileRequest,
        ManifestRef,
        NodeInfo,
        PythonInfo,
        Runtime,
        ScanResult,
        SourceRef,
        Span,
        Technology,
        VersionPin,
        Workspace,
        analyze,
        scan,
    )


def __getattr__(name: str) -> Any:
    if name in _FROM_EXTENSION:
        from . import _tolvane as source
    elif name in _FROM_GIT:
        from . import _git as source  # type: ignore[no-redef]
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(source, name)
    globals()[name] = value
    return value


def __dir__() -> List[str]:
    return sorted(set(globals()) | set(__all__))


__all__ = [
    "__version__",
    "scan",
    "analyze",
    "scan_git",
    "GitError",
    "FileRequest",
    "ScanResult",
    "Workspace",
    "Application",
    "Technology",
    "BuildScript",
    "Entrypoint",
    "EnvVar",
    "DependencySet",
    "DeclaredDep",
    "ManifestRef",
    "SourceRef",
    "PythonInfo",
    "NodeInfo",
    "Runtime",
    "VersionPin",
    "Diagnostic",
    "Evidence",
    "Span",
]

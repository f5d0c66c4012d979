"""tolvane: a static inspector of repositories.

It reports the deployable applications in a repository and what building and
running each needs, without executing anything, writing anything or using the
network.
"""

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
    ScanResult,
    SourceRef,
    Span,
    Technology,
    VersionPin,
    Workspace,
    analyze,
    scan,
)


def _version() -> str:
    try:
        from importlib.metadata import version

        return version("tolvane")
    except Exception:  # not installed as a distribution (a source checkout)
        return "unknown"


__version__ = _version()

__all__ = [
    "__version__",
    "scan",
    "analyze",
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
    "VersionPin",
    "Diagnostic",
    "Evidence",
    "Span",
]

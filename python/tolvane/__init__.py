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
from ._git import GitError, scan_git
from ._version import __version__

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

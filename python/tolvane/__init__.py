"""tolvane: a static inspector of repositories."""

from . import _tolvane  # noqa: F401

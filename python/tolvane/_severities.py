"""Diagnostic severities, most severe first; the command line's --fail-on words."""

SEVERITIES = ("error", "warning", "info")

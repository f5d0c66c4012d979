"""Every result that any test obtains from scan() or analyze() is checked
against the published JSON Schema, so each fixture tree of the suite also
tests the schema (and the schema tests every fixture's output)."""
import functools

import tolvane

try:
    from _schema import check_result
except ImportError:  # no jsonschema for this interpreter: test_schema.py says so by skipping
    check_result = None


def _checked(function):
    @functools.wraps(function)
    def call(*args, **kwargs):
        return check_result(function(*args, **kwargs))

    return call


# Patched before any test module imports the names.
if check_result is not None:
    tolvane.scan = _checked(tolvane.scan)
    tolvane.analyze = _checked(tolvane.analyze)
    tolvane.scan_git = _checked(tolvane.scan_git)

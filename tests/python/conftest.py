"""Every result that any test obtains from scan() or analyze() is checked
against the published JSON Schema, so each fixture tree of the suite also
tests the schema (and the schema tests every fixture's output)."""
import functools

import tolvane

from _schema import check_result


def _checked(function):
    @functools.wraps(function)
    def call(*args, **kwargs):
        return check_result(function(*args, **kwargs))

    return call


# Patched before any test module imports the names.
tolvane.scan = _checked(tolvane.scan)
tolvane.analyze = _checked(tolvane.analyze)

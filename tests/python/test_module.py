import importlib


def test_extension_loads_as_submodule():
    mod = importlib.import_module("tolvane._tolvane")
    assert mod.__name__ == "tolvane._tolvane"

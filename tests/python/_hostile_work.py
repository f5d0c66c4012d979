"""Trees that once cost minutes of matching or gigabytes of rule memory,
shared by the tests (which check what the result says) and bench/hostile
(which prints their time and peak memory)."""

import os


def _chain(root, depth, name="d"):
    """A chain of `depth` directories under `root`; returns its bottom."""
    path = root
    for _ in range(depth):
        path = os.path.join(path, name)
    os.makedirs(path, exist_ok=True)
    return path


def _files(directory, count, prefix="f"):
    for i in range(count):
        with open(os.path.join(directory, "%s%03d.txt" % (prefix, i)), "wb"):
            pass


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def one_long_rule(root):
    """One 900 KB rule, "**/" 300,000 times then "zz", over 100 files."""
    _write(os.path.join(root, ".gitignore"), b"**/" * 300_000 + b"zz\n")
    _files(root, 100)


def five_deep_rules(root):
    """Five 3 KB rules over 200 files 500 directories deep."""
    rules = b"".join(b"**/" * 1000 + b"zz%d\n" % i for i in range(5))
    _write(os.path.join(root, ".gitignore"), rules)
    _files(_chain(root, 500), 200)


def three_one_line_files(root):
    """Three sibling 2 MB .gitignore files, each "a*" a million times."""
    for name in ("a", "b", "c"):
        _write(os.path.join(root, name, ".gitignore"), b"a*" * 1_000_000)
        _files(os.path.join(root, name), 3)


def three_files_of_short_rules(root):
    """Three sibling 2 MB .gitignore files of some 700,000 short rules."""
    for name in ("a", "b", "c"):
        _write(os.path.join(root, name, ".gitignore"), b"a*\n" * 699_050)
        _files(os.path.join(root, name), 3)


def three_files_of_bad_lines(root):
    """Three sibling 2 MB .gitignore files of "[" lines: a million line
    errors each."""
    for name in ("a", "b", "c"):
        _write(os.path.join(root, name, ".gitignore"), b"[\n" * 1_048_576)
        _files(os.path.join(root, name), 3)


def three_files_of_longer_bad_lines(root):
    """Three sibling 2 MB .gitignore files of 200,000 ten-byte lines that
    each open a class and never close it."""
    for name in ("a", "b", "c"):
        _write(os.path.join(root, name, ".gitignore"), b"[unclosed\n" * 200_000)
        _files(os.path.join(root, name), 3)


# name -> builder, in the order the benchmark prints them.
INPUTS = {
    "one 900 KB rule": one_long_rule,
    "five 3 KB rules, 500 deep": five_deep_rules,
    "three 2 MB one-line files": three_one_line_files,
    "three 2 MB files of short rules": three_files_of_short_rules,
    "three 2 MB files of [ lines": three_files_of_bad_lines,
    "three 2 MB files of longer bad lines": three_files_of_longer_bad_lines,
}

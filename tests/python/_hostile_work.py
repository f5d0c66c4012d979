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


FASTAPI_APP = b"from fastapi import FastAPI\napp = FastAPI()\n"


def chained_include_groups(root):
    """An 84 KB pyproject.toml of 2,000 dependency groups, each naming one
    requirement and including the one before: 2,003,001 declared
    dependencies if every top-level group were expanded in full."""
    lines = [b'[project]\nname = "api"\ndependencies = ["fastapi"]\n[dependency-groups]\n', b'g0 = ["r0"]\n']
    lines += [b'g%d = ["r%d", {include-group = "g%d"}]\n' % (k, k, k - 1) for k in range(1, 2001)]
    _write(os.path.join(root, "pyproject.toml"), b"".join(lines))
    _write(os.path.join(root, "main.py"), FASTAPI_APP)


def three_requirement_files(root):
    """Three 2 MB requirement files of one short name per line."""
    _write(os.path.join(root, "main.py"), FASTAPI_APP)
    for i, name in enumerate(("requirements.txt", "requirements-dev.txt", "requirements-test.txt")):
        lines = b"".join(b"p%d%05x\n" % (i, k) for k in range(2_000_000 // 8))
        _write(os.path.join(root, name), b"fastapi\n" + lines)


def long_named_chain(root, depth=1000, files=2000):
    """`files` empty files under `depth` directories with 255-byte names,
    made through directory handles (the path is far beyond PATH_MAX)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth):
            name = ("%04d" % level) + "d" * 251
            os.mkdir(name, dir_fd=fd)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
        for i in range(files):
            os.close(os.open("f%04d.py" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def invalid_characters_main(root):
    """A FastAPI project whose 2 MiB main.py is one invalid character
    after another."""
    os.makedirs(root, exist_ok=True)
    _write(os.path.join(root, "requirements.txt"), b"fastapi\n")
    _write(os.path.join(root, "main.py"), FASTAPI_APP + b"$" * ((2 << 20) - len(FASTAPI_APP)))


def include_web(root):
    """A 330 KB pyproject.toml of 5,000 dependency groups that name no
    requirement, each including the two before it: some 12.5 million
    groups to take, more than the matching budget pays for."""
    lines = [b'[project]\nname = "api"\ndependencies = ["fastapi"]\n[dependency-groups]\n', b'g0 = []\ng1 = []\n']
    lines += [b'g%d = [{include-group = "g%d"}, {include-group = "g%d"}]\n' % (k, k - 1, k - 2)
              for k in range(2, 5000)]
    _write(os.path.join(root, "pyproject.toml"), b"".join(lines))
    _write(os.path.join(root, "main.py"), FASTAPI_APP)


def invalid_characters_projects(root, count=10):
    """`count` projects like invalid_characters_main, for a long tokenize."""
    for i in range(count):
        invalid_characters_main(os.path.join(root, "p%02d" % i))


def two_route_links(root, depth=25):
    """Directories L0 .. L`depth`, each L holding two links to the next: a
    walk that follows links and enters a directory once per route meets
    2^depth paths. The FastAPI project sits at the bottom."""
    for k in range(depth):
        os.makedirs(os.path.join(root, "L%02d" % k), exist_ok=True)
        for name in ("a", "b"):
            os.symlink("../L%02d" % (k + 1), os.path.join(root, "L%02d" % k, name))
    _write(os.path.join(root, "L%02d" % depth, "main.py"), FASTAPI_APP)
    _write(os.path.join(root, "L%02d" % depth, "requirements.txt"), b"fastapi\n")


# name -> builder, in the order the benchmark prints them.
INPUTS = {
    "one 900 KB rule": one_long_rule,
    "five 3 KB rules, 500 deep": five_deep_rules,
    "three 2 MB one-line files": three_one_line_files,
    "three 2 MB files of short rules": three_files_of_short_rules,
    "three 2 MB files of [ lines": three_files_of_bad_lines,
    "three 2 MB files of longer bad lines": three_files_of_longer_bad_lines,
    "84 KB of chained include groups": chained_include_groups,
    "three 2 MB requirement files": three_requirement_files,
    "2,000 files 1,000 long names deep": long_named_chain,
    "2 MiB main.py of invalid characters": invalid_characters_main,
    "330 KB web of include groups": include_web,
    "two links to each next, 25 deep": two_route_links,
}

# Scan options an input needs to show what it is about.
SCAN_OPTIONS = {"two links to each next, 25 deep": {"follow_symlinks": True}}

"""Caller inventories through analyze(): validation texts, ignore-file
requests and issues, and agreement with scan() on the same tree."""
import json
import os
import random

import pytest

import tolvane


def entry(path, size=1, is_symlink=False):
    return {"path": path, "size": size, "is_symlink": is_symlink}


def requests(result):
    return [(r.path, r.reason, r.priority) for r in result.file_requests]


@pytest.mark.parametrize(
    "files, contents, hints, message",
    [
        ([entry("a/../b")], None, None, 'file paths must be normalized repository-relative POSIX paths: "a/../b"'),
        ([entry("a\\b")], None, None, 'file paths must be normalized repository-relative POSIX paths: "a\\\\b"'),
        # The quoted form of messages everywhere: controls, combining and
        # non-printable characters escaped, other letters as they are.
        ([entry("./\u00e9\u0301\x85\x01")], None, None,
         'file paths must be normalized repository-relative POSIX paths: "./\u00e9\\u{301}\\u{85}\\u{1}"'),
        ([entry("a.py"), entry("a.py")], None, None, "duplicate file inventory path: a.py"),
        ([entry("a.py")], {"b.py": b"x"}, None, "content path is not present in the inventory: b.py"),
        ([entry("a.py")], None, {"script_patterns": ["/x"]}, "invalid script pattern: /x"),
        ([entry("a.py")], None, {"script_patterns": ["[x"]}, 'invalid script pattern "[x": unclosed character class'),
        ([entry("a.py")], None, {"script_patterns": ["{a,b"]}, 'invalid script pattern "{a,b": unclosed brace alternation'),
    ],
)
def test_rejected_descriptions(files, contents, hints, message):
    with pytest.raises(ValueError) as e:
        tolvane.analyze(files, contents, hints=hints)
    assert str(e.value) == message


def test_ignore_files_are_requested_first_and_only_where_they_can_matter():
    files = [
        entry(".gitignore"),
        entry("apps/web/.gitignore"),
        entry("node_modules/left-pad/.gitignore"),
        entry(".venv/.gitignore"),
        entry("dist/PKG-INFO"),
        entry("dist/.gitignore"),
        entry("build/.gitignore"),
        entry("pyproject.toml"),
    ]
    r = tolvane.analyze(files, {})
    assert requests(r) == [
        (".gitignore", "ignore rules", 0),
        ("apps/web/.gitignore", "ignore rules", 0),
        ("build/.gitignore", "ignore rules", 0),
    ]
    assert r.status == "needs_files"
    # Once the root rules say build/ is ignored, its ignore file is no
    # longer asked for.
    r = tolvane.analyze(files, {".gitignore": b"build/\n"})
    assert requests(r) == [("apps/web/.gitignore", "ignore rules", 0)]


def test_ignore_file_issues():
    files = [entry(".gitignore", 20), entry("sub/.gitignore", 60), entry("a.py")]
    lfs = b"version https://git-lfs.github.com/spec/v1\noid sha256:0\n"
    r = tolvane.analyze(files, {".gitignore": b"x\n\n[oops\n", "sub/.gitignore": lfs})
    assert sorted((d.path, d.message) for d in r.diagnostics if d.code == "TL801") == [
        (".gitignore", "filesystem entry was omitted: invalid ignore rule on line 3: unclosed character class"),
        ("sub/.gitignore", "filesystem entry was omitted: Git LFS pointer does not contain the file content"),
    ]
    assert r.completeness == "partial"


NAMES = ["a", "b", "web", "api", "build", "dist", "env", "node_modules", ".hidden", "src", "x y"]
FILES = ["package.json", "pyproject.toml", "main.py", "app.js", "PKG-INFO", "requirements.txt", "x.log"]
RULES = ["build/", "*.log", "!keep.log", "/dist", "web/", "!web/", "**/api", "src/**", "!src/main.py", "*.json",
         "env", "a/*/", "[ab]/", "!b/"]


def random_tree(rng, root):
    files = set()
    for _ in range(rng.randint(10, 40)):
        depth = rng.randint(0, 3)
        parts = [rng.choice(NAMES) for _ in range(depth)] + [rng.choice(FILES)]
        files.add("/".join(parts))
    dirs = {""} | {f.rsplit("/", 1)[0] for f in files if "/" in f}
    ignores = {}
    for d in sorted(dirs):
        if rng.random() < 0.4:
            ignores[(d + "/" if d else "") + ".gitignore"] = "\n".join(rng.sample(RULES, rng.randint(1, 4))) + "\n"
    contents = {}
    for f in files:
        content = b'{"name": "p", "scripts": {"build": "vite build"}}' if f.endswith(".json") else b"[project]\nname = 'p'\n"
        contents[f] = content
    for path, text in ignores.items():
        contents[path] = text.encode()
    # A name used as a directory somewhere cannot also be a file there.
    clashing = {f for f in contents if any(g.startswith(f + "/") for g in contents)}
    for f in clashing:
        del contents[f]
    for rel, data in contents.items():
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as fh:
            fh.write(data)
    return contents


def comparable(result):
    doc = json.loads(result.to_json())
    doc.pop("root")
    return doc


def test_scan_and_analyze_agree_on_the_same_tree(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED") or random.randrange(2**32))
    print(f"seed {seed} (replay with TOLVANE_SEED)")
    rng = random.Random(seed)
    for trial in range(25):
        root = tmp_path / str(trial)
        root.mkdir()
        contents = random_tree(rng, root)
        files = [entry(p, len(data)) for p, data in sorted(contents.items())]
        scanned = tolvane.scan(root)
        analyzed = tolvane.analyze(files, contents)
        assert analyzed.status == "complete", (seed, trial)
        assert comparable(scanned) == comparable(analyzed), (seed, trial)

"""scan_git: a commit read from git gives what a scan of its checkout gives.

Repositories are built by the tests with git itself; each commit's checkout is
`git archive` unpacked into a temporary directory and scanned from disk."""
import json
import os
import random
import shutil
import io
import subprocess
import sys
import tarfile

import pytest

import tolvane
from tolvane import _git

from _trees import inventory, write_tree

pytestmark = pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")

# The tests' own git runs see neither the machine's nor the user's configuration.
GIT_ENV = {
    **{k: v for k, v in os.environ.items() if not k.startswith("GIT_")},
    "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
    "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org", "GIT_AUTHOR_DATE": "2024-01-01T00:00:00Z",
    "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.org", "GIT_COMMITTER_DATE": "2024-01-01T00:00:00Z",
    "GIT_ALLOW_PROTOCOL": "file",
}

LFS_POINTER = ("version https://git-lfs.github.com/spec/v1\n"
               "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n")
LINK = object()  # marks a symbolic link: {path: (LINK, target)}


def git(cwd, *args, input=None):
    proc = subprocess.run(["git", *args], cwd=cwd, input=input, capture_output=True, env=GIT_ENV)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return proc.stdout.decode(errors="replace").strip()


def new_repository(path):
    path.mkdir(parents=True)
    git(path, "init", "-q", "-b", "main")
    return path


def commit_tree(repo, files, message="c"):
    """Makes the repository's tree exactly `files` ({path: content}, content
    as for write_tree, (LINK, target) for a symbolic link) and commits it."""
    for entry in os.listdir(repo):
        if entry != ".git":
            target = repo / entry
            if target.is_dir() and not target.is_symlink():
                shutil.rmtree(target)
            else:
                target.unlink()
    plain = {p: c for p, c in files.items() if not (isinstance(c, tuple) and c[0] is LINK)}
    write_tree(repo, plain)
    for p, c in files.items():
        if isinstance(c, tuple) and c[0] is LINK:
            (repo / p).parent.mkdir(parents=True, exist_ok=True)
            os.symlink(c[1], repo / p)
    git(repo, "add", "-A", "-f")
    git(repo, "commit", "-q", "--allow-empty", "-m", message)
    return git(repo, "rev-parse", "HEAD")


def add_gitlink(repo, path, message="submodule"):
    git(repo, "update-index", "--add", "--cacheinfo", f"160000,{'1' * 40},{path}")
    git(repo, "commit", "-q", "-m", message)
    return git(repo, "rev-parse", "HEAD")


def checkout(repo, commit, dest):
    data = subprocess.run(["git", "archive", "--format=tar", commit], cwd=repo, capture_output=True,
                          env=GIT_ENV, check=True).stdout
    dest.mkdir(parents=True)
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        tar.extractall(dest)
    return dest


def answer(result):
    """What a result says about the repository (its root text aside)."""
    doc = json.loads(result.to_json())
    return {k: doc[k] for k in ("status", "workspace", "applications", "diagnostics", "completeness")}


def assert_same_as_checkout(repo, commit, tmp_path):
    from_git = answer(tolvane.scan_git(repo, commit))
    from_disk = answer(tolvane.scan(checkout(repo, commit, tmp_path / ("checkout-" + commit))))
    assert from_git == from_disk
    return from_git


def dirs(result):
    if isinstance(result, dict):
        return [a["application_dir"] for a in result["applications"]]
    return [a.application_dir for a in result.applications]


PYPROJECT = '[project]\nname = "api"\nversion = "1"\ndependencies = ["flask>=3"]\nrequires-python = ">=3.11"\n'
FASTAPI_PYPROJECT = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'
WEB = {"name": "web", "private": True, "dependencies": {"next": "14.2.0", "react": "^18"},
       "scripts": {"build": "next build"}}
VITE = {"name": "site", "dependencies": {"vite": "^5", "vue": "^3"}, "scripts": {"build": "vite build"}}

# One commit per row: the tree, and whether it needs the FastAPI search's files.
COMMITS = {
    "ignore rules": {
        ".gitignore": "build/\n*.log\n!keep.log\n",
        "web/package.json": WEB,
        "build/package.json": {"name": "ignored", "dependencies": {"next": "14"}},
        "web/.gitignore": "dist/\n",
        "web/dist/package.json": {"name": "ignored-too"},
        "api/pyproject.toml": PYPROJECT,
        "api/debug.log": "x",
        "api/keep.log": "x",
    },
    "symbolic links": {
        "web/package.json": WEB,
        "web/linked.json": (LINK, "package.json"),
        "web2": (LINK, "web"),
        "outside": (LINK, "/etc/passwd"),
        "api/pyproject.toml": PYPROJECT,
        "api/.python-version": (LINK, "../.python-version"),
        ".python-version": "3.12\n",
    },
    "nested projects and a workspace": {
        "package.json": {"name": "mono", "private": True, "packageManager": "pnpm@9.1.0"},
        "pnpm-workspace.yaml": "packages:\n  - 'apps/*'\n",
        ".nvmrc": "20\n",
        "apps/web/package.json": WEB,
        "apps/site/package.json": VITE,
        "apps/site/vite.config.ts": "export default {}\n",
        "apps/site/index.html": "<!doctype html>\n",
        "apps/web/tools/pyproject.toml": PYPROJECT,
        "apps/docs/package.json": {"name": "docs", "dependencies": {"astro": "^4"}},
        "node_modules/x/package.json": {"name": "x", "dependencies": {"next": "14"}},
        "venv/pyvenv.cfg": "home = /usr\n",
        "venv/lib/pyproject.toml": PYPROJECT,
        "dist/PKG-INFO": "Metadata-Version: 2.1\n",
        "dist/pyproject.toml": PYPROJECT,
    },
    "LFS pointers, a file over the cap, odd names": {
        "api/pyproject.toml": PYPROJECT,
        "api/requirements.txt": LFS_POINTER,
        "web/.gitignore": LFS_POINTER,
        "web/package.json": WEB,
        "big/package.json": '{"name": "big", "dependencies": {"next": "14"}, "pad": "' + "x" * 2_097_152 + '"}',
        "my app/package.json": {"name": "spaced", "dependencies": {"astro": "^4"}},
        "résumé/pyproject.toml": PYPROJECT.replace('"api"', '"résumé"'),
        "broken/package.json": "{ not json",
    },
    "unparsable manifests": {
        "api/pyproject.toml": "[project\n",
        "web/package.json": WEB,
        "docs/package.json": "{ broken",
    },
    "FastAPI": {
        "svc/pyproject.toml": FASTAPI_PYPROJECT,
        "svc/main.py": "from fastapi import FastAPI\n\napp = FastAPI()\n",
        "web/package.json": WEB,
        "pkg/pyproject.toml": FASTAPI_PYPROJECT.replace('"svc"', '"pkg"'),
        "pkg/src/shop/__init__.py": "",
        "pkg/src/shop/web.py": "from fastapi import FastAPI\n\ndef create_app():\n    return FastAPI()\n",
    },
    # Round boundaries: manifests are supplied before the first round, the
    # ignored one and the one in a dependency folder too; one blob under
    # several names, one of them ignored; a nested rule file that only the
    # root's rules decide about; a module found only once its importer is read.
    "rounds": {
        ".gitignore": "gen/\n!gen/keep/\n",
        "gen/package.json": WEB,
        "gen/keep/package.json": WEB,
        "gen/.gitignore": "*\n",
        "node_modules/m/package.json": WEB,
        "web/package.json": WEB,
        "web/.gitignore": "!*.json\n",
        "svc/pyproject.toml": FASTAPI_PYPROJECT,
        "svc/main.py": "from fastapi import FastAPI\nfrom svc.routes import router\n\napp = FastAPI()\n",
        "svc/svc/__init__.py": "",
        "svc/svc/routes.py": "router = None\n",
    },
}


@pytest.mark.parametrize("files", COMMITS.values(), ids=COMMITS.keys())
def test_commit_equals_its_checkout(tmp_path, files):
    repo = new_repository(tmp_path / "repo")
    commit = commit_tree(repo, files)
    result = assert_same_as_checkout(repo, commit, tmp_path)
    assert result["applications"]  # every row has something to find


def test_history_bare_repository_and_revision_forms(tmp_path):
    repo = new_repository(tmp_path / "repo")
    old = commit_tree(repo, {"web/package.json": WEB})
    git(repo, "tag", "v1")
    new = commit_tree(repo, {"web/package.json": WEB, "api/pyproject.toml": PYPROJECT,
                             ".gitignore": "web/\n"})
    new = add_gitlink(repo, "vendor/lib")
    # A work tree's uncommitted state is not the commit's.
    write_tree(repo, {"other/package.json": {"name": "o", "dependencies": {"next": "14"}}})

    old_result = assert_same_as_checkout(repo, old, tmp_path)
    new_result = assert_same_as_checkout(repo, new, tmp_path)
    assert dirs(old_result) == ["web"]
    assert dirs(new_result) == ["api"]

    bare = tmp_path / "bare.git"
    git(tmp_path, "clone", "-q", "--bare", str(repo), str(bare))
    for revision, expected in (("v1", old_result), ("main", new_result), ("HEAD~2", old_result),
                               (old, old_result), (old[:10], old_result), ("HEAD", new_result)):
        for where in (repo, bare):
            assert answer(tolvane.scan_git(where, revision)) == expected, (where, revision)


def test_options_reach_the_analysis(tmp_path):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB, "api/pyproject.toml": PYPROJECT,
                       "deep/er/package.json": {"name": "d", "dependencies": {"astro": "^4"}}})
    assert dirs(tolvane.scan_git(repo)) == ["api", "deep/er", "web"]
    assert dirs(tolvane.scan_git(repo, ecosystems=iter(["node"]))) == ["deep/er", "web"]
    assert dirs(tolvane.scan_git(repo, max_depth=1)) == ["api", "web"]
    small = tolvane.scan_git(repo, max_file_bytes=10)
    assert small.applications == [] and small.completeness == "partial"


def converse(files, contents_of, **options):
    """The analyze() conversation answering exactly what is asked."""
    contents = {}
    result = tolvane.analyze(files, contents, **options)
    while result.status == "needs_files":
        wanted = [r.path for r in result.file_requests if r.path not in contents]
        if not wanted:
            break
        contents.update((path, contents_of[path]) for path in wanted)
        result = tolvane.analyze(files, contents, **options)
    return result


def test_a_file_budget_stops_the_listing_like_the_walk(tmp_path):
    # The budget counts listed files, in git's order, as the walk counts the
    # files it meets; what is listed is then read only on request.
    repo = new_repository(tmp_path / "repo")
    commit = commit_tree(repo, {".gitignore": "*.log\n", "web/package.json": WEB, "api/pyproject.toml": PYPROJECT,
                                "docs/package.json": {"name": "docs", "dependencies": {"astro": "^4"}}})
    files, contents = inventory(checkout(repo, commit, tmp_path / "checkout"))
    order = git(repo, "ls-tree", "-r", "--name-only", commit).splitlines()
    by_path = {f["path"]: f for f in files}
    for budget in (1, 2, 3, 4, 10):  # 4: the budget met exactly
        listed = [by_path[p] for p in order[:budget]]
        expected = answer(converse(listed, contents, max_files=budget))
        got = answer(tolvane.scan_git(repo, max_files=budget))
        cut = [d for d in got["diagnostics"] if d["code"] == "TL802"]
        got["diagnostics"] = [d for d in got["diagnostics"] if d["code"] != "TL802"]
        if budget < len(order):
            assert [d["message"] for d in cut] == [f"scan budget exceeded (max_files={budget}); result is partial"]
            assert got["completeness"] == "partial"
            expected["completeness"] = "partial"
        else:
            assert cut == []
        assert got == expected, budget


def test_paths_analyze_cannot_take_are_left_out_and_make_the_result_partial(tmp_path):
    repo = new_repository(tmp_path / "repo")
    write_tree(repo, {"web/package.json": WEB, "a\\b/package.json": WEB})
    (repo / os.fsdecode(b"caf\xe9")).mkdir()
    (repo / os.fsdecode(b"caf\xe9") / "package.json").write_text(json.dumps(WEB))
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "odd")
    result = tolvane.scan_git(repo)
    assert dirs(result) == ["web"]
    assert result.completeness == "partial"


def crafted_tree(repo, entries):
    """A tree object git itself would never write: (mode, name, object id) rows
    as they stand, unsorted and unchecked."""
    data = b"".join(mode + b" " + name + b"\0" + bytes.fromhex(oid) for mode, name, oid in entries)
    return git(repo, "hash-object", "-t", "tree", "-w", "--literally", "--stdin", input=data)


def test_a_crafted_tree_never_breaks_the_call(tmp_path):
    repo = new_repository(tmp_path / "repo")
    blob = git(repo, "hash-object", "-w", "--stdin", input=json.dumps(WEB).encode())
    web = crafted_tree(repo, [(b"100644", b"package.json", blob)])
    root = crafted_tree(repo, [(b"40000", name, web) for name in (b"..", b".", b"a\\b", b"web", b"web", b"x/y")]
                        # a name that reads like a second listing record after its tab
                        + [(b"100644", b"n\t100644 blob " + blob.encode() + b" 60\tfake/package.json", blob)])
    commit = git(repo, "commit-tree", root, "-m", "crafted")
    result = tolvane.scan_git(repo, commit)
    # ".", ".." and the backslash are left out, "web" is listed once; "x/y" is a
    # path like any other to the analysis, and so is the name with tabs, whole
    assert dirs(result) == [f"n\t100644 blob {blob} 60\tfake", "web", "x/y"]
    assert result.completeness == "partial"


def test_argument_errors_come_before_git_runs(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))  # no git: any call to it would fail differently
    cases = [
        (dict(max_file_bytes=0), ValueError, "max_file_bytes must be a positive integer"),
        (dict(ecosystems="python"), TypeError, "not a string"),
        (dict(hints={"other": []}), ValueError, "unknown analysis hint: other"),
        (dict(max_depth=-1), ValueError, "max_depth must be a non-negative integer or None"),
        (dict(revision=None), TypeError, "revision must be a string"),
        (dict(revision=""), ValueError, "revision must not be empty"),
        (dict(revision="HEAD\0"), ValueError, "NUL"),
        (dict(repository=b"."), TypeError, "repository must be a str"),
    ]
    for kwargs, error, text in cases:
        repository = kwargs.pop("repository", str(tmp_path))
        with pytest.raises(error, match=text):
            tolvane.scan_git(repository, **kwargs)


def test_git_errors_carry_gits_message(tmp_path, monkeypatch):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB})
    (tmp_path / "plain").mkdir()
    trap = tmp_path / "written-by-git"
    cases = [
        (tmp_path / "plain", "HEAD", "not a git repository"),
        (tmp_path / "absent", "HEAD", "cannot change to"),
        (repo, "nope", "names no commit"),
        (repo, "HEAD~5", "names no commit"),
        (repo, "HEAD^{tree}", "names no commit"),
        (repo, f"--output={trap}", "names no commit"),  # an option-like revision stays a revision
    ]
    for where, revision, text in cases:
        with pytest.raises(tolvane.GitError, match=text) as info:
            tolvane.scan_git(where, revision)
        assert "fatal:" in str(info.value)
    assert not trap.exists()

    monkeypatch.setenv("PATH", str(tmp_path / "plain"))
    with pytest.raises(tolvane.GitError, match="git is not installed or not on PATH"):
        tolvane.scan_git(repo)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="changing a file's owner needs root")
def test_a_repository_owned_by_another_user_is_refused(tmp_path, monkeypatch):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB})
    for path in (repo, repo / ".git"):
        os.chown(path, 65534, 65534)
    monkeypatch.setenv("GIT_CONFIG_GLOBAL", os.devnull)  # no safe.directory from the user's set-up
    monkeypatch.delenv("SUDO_UID", raising=False)
    with pytest.raises(tolvane.GitError, match="dubious ownership"):
        tolvane.scan_git(repo)


def missing_count(repo):
    out = git(repo, "rev-list", "--objects", "--missing=print", "HEAD")
    return sum(line.startswith("?") for line in out.splitlines())


def test_partial_clone_lists_missing_objects_and_never_fetches(tmp_path):
    origin = new_repository(tmp_path / "origin")
    git(origin, "config", "uploadpack.allowFilter", "true")
    files = {"api/pyproject.toml": PYPROJECT, "web/package.json": WEB, ".gitignore": "*.log\n",
             "docs/package.json": {"name": "docs", "dependencies": {"astro": "^4"}}}
    commit_tree(origin, files)
    clone = tmp_path / "clone"
    git(tmp_path, "clone", "-q", "--filter=blob:none", "--no-checkout", f"file://{origin}", str(clone))
    # Fetch two blobs while the remote is there; the other two stay missing.
    for path in ("api/pyproject.toml", ".gitignore"):
        git(clone, "cat-file", "blob", f"HEAD:{path}")
    assert missing_count(clone) == 2

    with_remote = tolvane.scan_git(clone)
    assert missing_count(clone) == 2  # the promisor remote was not asked
    git(clone, "remote", "remove", "origin")
    without_remote = tolvane.scan_git(clone)
    assert answer(with_remote) == answer(without_remote)
    assert dirs(without_remote) == ["api"]
    assert without_remote.completeness == "partial"
    unread = {(d.code, d.path, d.message) for d in without_remote.diagnostics if d.code == "TL803"}
    assert unread == {("TL803", path, "file content could not be read: unreadable: object missing from the "
                                      "repository") for path in ("docs/package.json", "web/package.json")}


def test_nothing_the_repository_configures_runs(tmp_path):
    origin = new_repository(tmp_path / "origin")
    git(origin, "config", "uploadpack.allowFilter", "true")
    commit_tree(origin, {"web/package.json": WEB, "api/pyproject.toml": PYPROJECT,
                         ".gitattributes": "* filter=trap diff=trap\n"})
    clone = tmp_path / "clone"
    git(tmp_path, "clone", "-q", "--filter=blob:none", "--no-checkout", f"file://{origin}", str(clone))
    git(clone, "cat-file", "blob", "HEAD:api/pyproject.toml")
    trap = tmp_path / "trap"
    command = f"touch {trap}"
    for key, value in (("core.fsmonitor", command), ("core.hooksPath", str(tmp_path)), ("core.pager", command),
                       ("core.sshCommand", command), ("filter.trap.smudge", command), ("filter.trap.clean", command),
                       ("filter.trap.process", command), ("diff.trap.textconv", command),
                       ("remote.origin.url", f"ext::sh -c {command.replace(' ', '% ')}"),
                       ("protocol.ext.allow", "always"), ("protocol.allow", "always"), ("core.askPass", command)):
        git(clone, "config", key, value)
    (tmp_path / "post-checkout").write_text(f"#!/bin/sh\n{command}\n")
    (tmp_path / "post-checkout").chmod(0o755)
    result = tolvane.scan_git(clone)
    assert dirs(result) == ["api"]  # web/package.json stays missing
    assert not trap.exists()


def test_git_does_not_outlive_an_interrupted_call(tmp_path, monkeypatch):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB, "api/pyproject.toml": PYPROJECT})
    started = []
    real_start = _git._Git.start

    def recording_start(self, *args, **kwargs):
        proc = real_start(self, *args, **kwargs)
        started.append(proc)
        return proc

    calls = []

    def interrupted_analyze(*args, **kwargs):
        calls.append(1)
        if len(calls) == 2:  # the argument check, then Ctrl-C in the first round, once contents were read
            raise KeyboardInterrupt
        return tolvane.analyze(*args, **kwargs)

    monkeypatch.setattr(_git._Git, "start", recording_start)
    monkeypatch.setattr(_git, "analyze", interrupted_analyze)
    with pytest.raises(KeyboardInterrupt):
        tolvane.scan_git(repo)
    assert any(proc.args[-2:] == ["cat-file", "--batch-command"] for proc in started)
    assert all(proc.returncode is not None for proc in started)


# git before 2.36, which knows no `cat-file --batch-command`: the real git
# for everything else.
OLD_GIT = """#!/bin/sh
for a in "$@"; do
  if [ "$a" = --batch-command ]; then
    echo "error: unknown option 'batch-command'" >&2
    exit 129
  fi
done
exec {git} "$@"
"""


def test_a_git_without_batch_commands_is_read_with_two(tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "git").write_text(OLD_GIT.format(git=shutil.which("git")))
    (bin_dir / "git").chmod(0o755)
    repo = new_repository(tmp_path / "repo")
    files = {**COMMITS["rounds"], "big/package.json": {"name": "big", "pad": "x" * 2_097_152}}
    commit_tree(repo, files)
    started = []
    real_start = _git._Git.start

    def recording_start(self, *args, **kwargs):
        proc = real_start(self, *args, **kwargs)
        if args[0] == "cat-file":
            started.append(args[1])
        return proc

    monkeypatch.setattr(_git._Git, "start", recording_start)
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    from_git = answer(tolvane.scan_git(repo))
    assert started == ["--batch-command", "--batch-check", "--batch"]
    monkeypatch.undo()
    assert from_git == answer(tolvane.scan(checkout(repo, "HEAD", tmp_path / "checkout")))


# Seeded random trees: pieces a real repository is made of, mixed.
PIECES = [
    ("package.json", lambda r: {"name": f"p{r.randrange(99)}", "dependencies": r.choice(
        [{"vite": "^5"}, {"next": "14", "react": "^18"}, {"astro": "^4"}, {}]), "scripts": {"build": "x"}}),
    ("package.json", lambda r: "{ broken"),
    ("pyproject.toml", lambda r: PYPROJECT),
    ("pyproject.toml", lambda r: "[project\n"),
    ("requirements.txt", lambda r: "django>=4\n"),
    (".python-version", lambda r: "3.12\n"),
    (".nvmrc", lambda r: "20\n"),
    (".gitignore", lambda r: r.choice(["*.json\n", "sub/\n", "!keep/\nbuild/\n", "[z-a]\n"])),
    (".gitignore", lambda r: LFS_POINTER),
    ("pnpm-workspace.yaml", lambda r: "packages:\n  - 'a/*'\n  - 'sub/**'\n"),
    ("tsconfig.json", lambda r: "{}"),
    ("README.md", lambda r: "# x\n"),
]
DIRS = ["", "a", "a/x", "a/y", "sub", "sub/keep", "build", "node_modules/m", "my dir", "é"]


def random_tree(rng):
    files = {}
    for _ in range(rng.randrange(1, 12)):
        name, make = rng.choice(PIECES)
        directory = rng.choice(DIRS)
        files[f"{directory}/{name}" if directory else name] = make(rng)
    if rng.random() < 0.3:
        files["link"] = (LINK, rng.choice(["a", "package.json", "../x"]))
    return files


def test_random_trees_equal_their_checkouts(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED") or random.randrange(2**32))
    print("seed", seed)
    rng = random.Random(seed)
    repo = new_repository(tmp_path / "repo")
    for i in range(12):
        commit = commit_tree(repo, random_tree(rng), message=str(i))
        assert_same_as_checkout(repo, commit, tmp_path)


def test_command_line_rev(tmp_path):
    repo = new_repository(tmp_path / "repo")
    old = commit_tree(repo, {"web/package.json": WEB})
    commit_tree(repo, {"api/pyproject.toml": PYPROJECT})

    def run(*args):
        return subprocess.run([sys.executable, "-m", "tolvane", *args], capture_output=True, text=True)

    proc = run("--rev", old, "--json", str(repo))
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == json.loads(tolvane.scan_git(repo, old).to_json())
    proc = run("--rev", "HEAD", "--ecosystem", "node", str(repo))
    assert proc.returncode == 0 and "No applications found." in proc.stdout
    # The report names the repository, the revision and the commit scanned.
    head = subprocess.run(["git", "-C", str(repo), "rev-parse", "HEAD"], capture_output=True, text=True,
                          check=True).stdout.strip()
    assert proc.stdout.splitlines()[0] == f"Scanned {repo} at HEAD (commit {head})  (complete)"
    for args, text in (
        (("--rev", "nope", str(repo)), "names no commit"),
        (("--rev", "HEAD", str(tmp_path)), "not a git repository"),
        (("--rev", "HEAD", "--follow-symlinks", str(repo)), "--follow-symlinks does not apply to --rev"),
    ):
        proc = run(*args)
        assert proc.returncode == 2 and proc.stdout == "", args
        assert text in proc.stderr and len(proc.stderr.splitlines()) == 1, proc.stderr
    # Argument errors are argparse's: its usage, then the message.
    proc = run("--rev", "HEAD", "--max-depth", "-1", str(repo))
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr.splitlines()[-1].endswith("--max-depth: must be a non-negative integer"), proc.stderr


def test_command_line_rev_locates_results_in_the_work_tree(tmp_path):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": "{ broken", "api/pyproject.toml": PYPROJECT})
    bare = tmp_path / "bare.git"
    git(tmp_path, "clone", "-q", "--bare", str(repo), str(bare))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    def run(*args):
        proc = subprocess.run([sys.executable, "-m", "tolvane", *args], capture_output=True, text=True,
                              cwd=elsewhere)
        assert proc.returncode in (0, 1), proc.stderr
        return proc.stdout

    github = run("--rev", "HEAD", "--format", "github", str(repo))
    assert "file=../repo/web/package.json," in github, github
    sarif = json.loads(run("--rev", "HEAD", "--format", "sarif", str(repo)))
    assert sarif["runs"][0]["originalUriBaseIds"]["%SRCROOT%"]["uri"] == repo.as_uri() + "/"
    # A bare repository has no files to point at: paths stay the commit's own.
    github = run("--rev", "HEAD", "--format", "github", str(bare))
    assert "file=web/package.json," in github, github
    sarif = json.loads(run("--rev", "HEAD", "--format", "sarif", str(bare)))
    assert "originalUriBaseIds" not in sarif["runs"][0]
    assert f"Scanned {bare} (bare repository) at HEAD (commit " in run("--rev", "HEAD", "--color", "never", str(bare))
    assert f"Scanned {repo} at HEAD (commit " in run("--rev", "HEAD", "--color", "never", str(repo))


def session_of(repo):
    """scan_git's session over the commit's listing as git itself writes it."""
    listing = subprocess.run(["git", "ls-tree", "-r", "-z", "--full-tree", "HEAD"], cwd=repo, env=GIT_ENV,
                             capture_output=True, check=True).stdout
    return _git._listing_session(listing, None, None)


def technologies(result, app_dir):
    (app,) = [a for a in result.applications if a.application_dir == app_dir]
    return sorted(t.name for t in app.technologies)


def test_round_boundaries_of_a_session(tmp_path):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB, "site/package.json": VITE})
    web, site = json.dumps(WEB).encode(), json.dumps(VITE).encode()
    session = session_of(repo)

    def round_():
        return tolvane.analyze((), None, _listing=session)

    def requested(result):
        return sorted(r.path for r in result.file_requests)

    assert requested(round_()) == ["site/package.json", "web/package.json"]
    # A call with an unknown path takes nothing, not even its valid part.
    with pytest.raises(ValueError, match="not present in the inventory: absent.json"):
        _git._session_supply(session, {"web/package.json": web, "absent.json": b"{}"}, {}, {})
    assert requested(round_()) == ["site/package.json", "web/package.json"]
    # A content supplied twice keeps the first; a round with nothing new changes nothing.
    _git._session_supply(session, {"web/package.json": web}, {}, {})
    _git._session_supply(session, {"web/package.json": site}, {}, {})
    first = answer(round_())
    _git._session_supply(session, {}, {}, {})
    assert answer(round_()) == first
    assert technologies(round_(), "web") == ["nextjs", "react"] and requested(round_()) == ["site/package.json"]
    # A size learned late is the analysis' to judge, as if the listing had it.
    _git._session_supply(session, {}, {}, {"site/package.json": 3 << 20})
    final = round_()
    assert final.status == "complete" and final.completeness == "partial"
    assert [(d.code, d.path, d.message) for d in final.diagnostics if d.code == "TL803"] == [
        ("TL803", "site/package.json", "file content could not be read: larger than the 2097152-byte read cap")]


def test_what_is_supplied_before_the_first_round(tmp_path, monkeypatch):
    # Deployment files, the modules at a Python project's top and its conventional entry files join the manifests:
    # a commit whose app is where its framework looks first takes one analysis.
    files = {"svc/pyproject.toml": FASTAPI_PYPROJECT, "svc/main.py": "from fastapi import FastAPI\napp = FastAPI()\n",
             "svc/app/main.py": "", "svc/lib.py": "", "tools/main.py": "", "svc/Dockerfile": "FROM python:3.12\n",
             "compose.yaml": "services:\n  svc:\n    build: svc\n", "tests/Dockerfile": "FROM x\n",
             "web/Procfile": "web: node .\n"}
    repo = new_repository(tmp_path / "repo")
    commit = commit_tree(repo, files)
    reads = sorted(path for path, _ in _git._session_discovery_reads(session_of(repo)))
    assert reads == ["compose.yaml", "svc/Dockerfile", "svc/app/main.py", "svc/lib.py", "svc/main.py",
                     "svc/pyproject.toml", "web/Procfile"]
    calls = []
    real = _git.analyze
    monkeypatch.setattr(_git, "analyze", lambda *a, **k: calls.append(k) or real(*a, **k))
    assert_same_as_checkout(repo, commit, tmp_path)
    assert len([k for k in calls if "_listing" in k]) == 1


@pytest.mark.parametrize("call, error", [
    (lambda s: _git._session_supply(s, {"web/package.json": "text"}, {}, {}), TypeError),
    (lambda s: _git._session_supply(s, {}, {"web/package.json": b"why"}, {}), TypeError),
    (lambda s: _git._session_supply(s, {}, {}, {"web/package.json": -1}), OverflowError),
    (lambda s: _git._session_blobs(s, ["web/package.json", 1]), TypeError),
    (lambda s: tolvane.analyze((), None, _listing=object()), TypeError),
    (lambda s: _git._session_supply(b"listing", {}, {}, {}), TypeError),
], ids=["content not bytes", "reason not text", "negative size", "path not text", "not a session", "bytes"])
def test_a_session_refuses_what_it_cannot_take(tmp_path, call, error):
    repo = new_repository(tmp_path / "repo")
    commit_tree(repo, {"web/package.json": WEB})
    with pytest.raises(error):
        call(session_of(repo))

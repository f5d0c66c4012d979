"""Repositories that once cost the git road gigabytes, minutes of rounds or
its whole answer, built from git's plumbing so that each stays a few KB on
disk. Shared by the tests (which count work) and bench/hostile (which prints
time and peak memory)."""

import json
import os
import subprocess

GIT_ENV = {
    **{k: v for k, v in os.environ.items() if not k.startswith("GIT_")},
    "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
    "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org", "GIT_AUTHOR_DATE": "2024-01-01T00:00:00Z",
    "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.org", "GIT_COMMITTER_DATE": "2024-01-01T00:00:00Z",
}


def git(cwd, *args, input=None):
    proc = subprocess.run(["git", *args], cwd=cwd, input=input, capture_output=True, env=GIT_ENV)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return proc.stdout.decode(errors="replace").strip()


def blob(repo, data):
    return git(repo, "hash-object", "-w", "--stdin", input=data)


def tree(repo, entries):
    """A tree of (mode, name, object id) rows, written as they stand: git's
    own order is not enforced, so a crafted tree can break it."""
    data = b"".join(mode + b" " + name + b"\0" + bytes.fromhex(oid) for mode, name, oid in entries)
    return git(repo, "hash-object", "-t", "tree", "-w", "--literally", "--stdin", input=data)


def commit(repo, root_tree):
    sha = git(repo, "commit-tree", root_tree, "-m", "hostile")
    git(repo, "update-ref", "HEAD", sha)
    return sha


def init(root):
    os.makedirs(root, exist_ok=True)
    git(root, "init", "-q", "-b", "main")


PACKAGE = json.dumps({"name": "p", "dependencies": {"next": "14"}}).encode()


def reused_subtree(root, levels=20):
    """Each level's tree names the one below twice: 2^20 package.json files
    listed from some 20 tree objects."""
    init(root)
    below = tree(root, [(b"100644", b"package.json", blob(root, PACKAGE))])
    for _ in range(levels):
        below = tree(root, [(b"40000", b"a", below), (b"40000", b"b", below)])
    commit(root, below)


def one_blob_many_names(root, names=200, size=2_000_000):
    """One 2 MB package.json under 200 directories."""
    init(root)
    data = PACKAGE + b" " * (size - len(PACKAGE))
    project = tree(root, [(b"100644", b"package.json", blob(root, data))])
    commit(root, tree(root, [(b"40000", b"d%03d" % i, project) for i in range(names)]))


FASTAPI_PYPROJECT = b'[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'
FASTAPI_MAIN = b"from fastapi import FastAPI\nfrom svc.routes import router\n\napp = FastAPI()\n"


def many_small_projects(root, projects=3000):
    """3,000 FastAPI projects, each a manifest, a main module and the module
    it imports: every project asks for files in every tier."""
    init(root)
    package = tree(root, [(b"100644", b"__init__.py", blob(root, b"")),
                          (b"100644", b"routes.py", blob(root, b"router = None\n"))])
    project = tree(root, [(b"100644", b"main.py", blob(root, FASTAPI_MAIN)),
                          (b"100644", b"pyproject.toml", blob(root, FASTAPI_PYPROJECT)),
                          (b"40000", b"svc", package)])
    commit(root, tree(root, [(b"40000", b"p%04d" % i, project) for i in range(projects)]))


def zeros_over_the_cap(root, size=256 << 20):
    """A 256 MiB package.json of zeros, a few hundred KB packed, beside a
    small one: git would inflate all of it for anyone who asks."""
    init(root)
    # Streamed from /dev/zero: the building process never holds the blob.
    with open("/dev/zero", "rb") as zeros:
        head = subprocess.Popen(["head", "-c", str(size)], stdin=zeros, stdout=subprocess.PIPE)
        big = subprocess.run(["git", "hash-object", "-w", "--stdin"], cwd=root, env=GIT_ENV, check=True,
                             stdin=head.stdout, capture_output=True).stdout.decode().strip()
        head.stdout.close()
        assert head.wait() == 0
    commit(root, tree(root, [(b"40000", b"big", tree(root, [(b"100644", b"package.json", big)])),
                             (b"40000", b"web", tree(root, [(b"100644", b"package.json", blob(root, PACKAGE))]))]))


# name -> (builder, scan_git keyword arguments), in the order bench/hostile prints them.
INPUTS = {
    "git: one subtree at 20 levels, max_files=10": (reused_subtree, {"max_files": 10}),
    "git: one subtree at 20 levels": (reused_subtree, {}),
    "git: one 2 MB blob under 200 names": (one_blob_many_names, {}),
    "git: 3,000 small projects": (many_small_projects, {}),
    "git: a 256 MiB blob of zeros": (zeros_over_the_cap, {}),
}

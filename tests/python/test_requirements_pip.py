"""Requirement files read as pip reads them: each tree's declared names
against pip's own parser, over a table of forms and seeded random files."""

import random

import pytest
from packaging.requirements import InvalidRequirement, Requirement
from packaging.utils import canonicalize_name

import tolvane

from _trees import write_tree

pip_req_file = pytest.importorskip("pip._internal.req.req_file")
pip_session = pytest.importorskip("pip._internal.network.session")


class PipRefuses(Exception):
    pass


def pip_names(root):
    """Names pip would install from requirements.txt: named requirements,
    editables by their egg name, constraint-file lines left out."""
    names = set()
    for parsed in pip_req_file.parse_requirements(str(root / "requirements.txt"), pip_session.PipSession()):
        if parsed.constraint:
            continue
        text = parsed.requirement
        if parsed.is_editable:
            if "#egg=" in text:
                names.add(canonicalize_name(text.split("#egg=")[1].split("&")[0].split(" ")[0]))
            continue
        try:
            req = Requirement(text)
        except InvalidRequirement:
            if text[:1].isalnum():
                raise PipRefuses(text)  # pip stops the install on it
            continue
        if req.url is None:
            names.add(canonicalize_name(req.name))
    return names


# Beside each tree: an application, so that the declared names show, from a
# second requirement file pip is not asked about.
APP = {"main.py": "from fastapi import FastAPI\napp = FastAPI()\n", "requirements-app.txt": "fastapi\n"}


def our_names(root):
    result = tolvane.scan(str(root))
    (app,) = result.applications
    return {d.name for d in app.dependencies[0].declared} - {"fastapi"}, result


BASE = "django==4.2\nrich\n"
CHAIN = {"requirements.txt": "-r c1.txt\n", "c1.txt": "-r c2.txt\n", "c2.txt": "-r c3.txt\n",
         "c3.txt": "-r c4.txt\n", "c4.txt": "-r c5.txt\n", "c5.txt": "deep\n"}

CASES = [
    ("-rFILE", {"requirements.txt": "-rbase.txt\nflask\n", "base.txt": BASE}),
    ("-r FILE", {"requirements.txt": "-r base.txt\n", "base.txt": BASE}),
    ("-r<TAB>FILE", {"requirements.txt": "-r\tbase.txt\n", "base.txt": BASE}),
    ("--requirement=FILE", {"requirements.txt": "--requirement=base.txt\n", "base.txt": BASE}),
    ("--requirement<TAB>FILE", {"requirements.txt": "--requirement\tbase.txt\n", "base.txt": BASE}),
    ("long option prefix", {"requirements.txt": "--requirem=base.txt\n", "base.txt": BASE}),
    ("quoted file name", {"requirements.txt": "-r 'my base.txt'\n", "my base.txt": BASE}),
    ("option before -r", {"requirements.txt": "--pre -r base.txt\n", "base.txt": BASE}),
    ("-r inside a constraint file", {"requirements.txt": "-c cons.txt\nflask\n",
                                     "cons.txt": "pinned==1\n-r base.txt\n", "base.txt": BASE}),
    ("-cFILE, --constraint=FILE", {"requirements.txt": "-ccons.txt\n--constraint=cons2.txt\nflask\n",
                                   "cons.txt": "pinned==1\n", "cons2.txt": "other==2\n-rbase.txt\n",
                                   "base.txt": BASE}),
    ("UTF-8 BOM", {"requirements.txt": "\ufeffflask\n-r base.txt\n", "base.txt": BASE}),
    ("CR line ends", {"requirements.txt": "flask\r-r base.txt\rgunicorn\r", "base.txt": BASE}),
    ("CRLF line ends", {"requirements.txt": "flask\r\n-r base.txt\r\n", "base.txt": "rich\r\n"}),
    ("form feed and VT breaks", {"requirements.txt": "flask\x0cgunicorn\x0bhttpx\x1crich\n"}),
    ("comment after a tab", {"requirements.txt": "flask\t# web\n-r base.txt # more\n", "base.txt": BASE}),
    ("continuations", {"requirements.txt": "flask \\\n>=2\n-r \\\nbase.txt\n", "base.txt": BASE}),
    ("continuation before a comment", {"requirements.txt": "flask \\\n# note\ngunicorn\n"}),
    ("requirement with options", {"requirements.txt": "flask --hash=sha256:" + "a" * 64 + "\n"}),
    ("editable with egg", {"requirements.txt": "-e git+https://example.org/r.git#egg=mypkg\n"}),
    ("markers and extras", {"requirements.txt": "uvicorn[standard]>=0.20; python_version>'3.8'\n"}),
    ("five includes deep", CHAIN),
]


def check_against_pip(root, files):
    write_tree(root, {p: c.encode() for p, c in dict(files, **APP).items()})
    ours, result = our_names(root)
    assert ours == pip_names(root)
    return result


@pytest.mark.parametrize("files", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_forms_pip_reads(tmp_path, files):
    result = check_against_pip(tmp_path / "repo", files)
    assert result.completeness == "complete", result.diagnostics


# Files pip installs from but this reading cannot follow: each stops with a
# TL801 on the including file and a partial result.
STOPPED = [
    ("six includes deep", dict(CHAIN, **{"c5.txt": "-r c6.txt\n", "c6.txt": "deeper\n"}), "c5.txt",
     "c5.txt: the requirement file c6.txt is more than 5 includes deep and is not read; the result is partial"),
    ("missing include", {"requirements.txt": "flask\n-r gone.txt\n"}, "requirements.txt",
     "requirements.txt: the requirement file gone.txt is not in the repository; the result is partial"),
    ("missing constraint file", {"requirements.txt": "flask\n-c gone.txt\n"}, "requirements.txt",
     "requirements.txt: the constraint file gone.txt is not in the repository; the result is partial"),
    ("include above the root", {"requirements.txt": "-r ../base.txt\n", "base.txt": BASE}, "requirements.txt",
     "requirements.txt: the requirement file ../base.txt lies outside the repository and is not read; the result "
     "is partial"),
    ("include by URL", {"requirements.txt": "-r https://example.org/r.txt\nflask\n"}, "requirements.txt",
     "requirements.txt: the requirement file https://example.org/r.txt lies outside the repository and is not "
     "read; the result is partial"),
]


@pytest.mark.parametrize("files,path,message", [c[1:] for c in STOPPED], ids=[c[0] for c in STOPPED])
def test_includes_that_stop_the_reading(tmp_path, files, path, message):
    root = tmp_path / "repo"
    write_tree(root, {p: c.encode() for p, c in dict(files, **APP).items()})
    _, result = our_names(root)
    assert result.completeness == "partial"
    assert [(d.path, d.message) for d in result.diagnostics if d.code == "TL801"] == [
        (path, "filesystem entry was omitted: " + message)]


PIECES = ["flask", "gunicorn>=20", "rich[jupyter]", "# comment", "", "   ", "--pre", "httpx  # client",
          "--index-url https://example.org/simple", "-e ./local", "pkg\\", "uvicorn ; python_version > '3'"]
# Each file may include the ones after it, so pip never meets a cycle.
INCLUDES = {"requirements.txt": ["-r base.txt", "-rbase.txt", "--requirement=base.txt", "-r\tbase.txt",
                                 "-c cons.txt", "--constraint cons.txt"],
            "base.txt": ["-c cons.txt", "-ccons.txt", "-r leaf.txt"],
            "cons.txt": ["-r leaf.txt", "--requirement\tleaf.txt"],
            "leaf.txt": []}
BREAKS = ["\n", "\r\n", "\r", "\x0c"]


@pytest.mark.parametrize("seed", range(40))
def test_random_files_against_pip(tmp_path, seed):
    rng = random.Random(seed)

    def text(name):
        choices = PIECES + INCLUDES[name]
        lines = [rng.choice(choices) for _ in range(rng.randint(1, 8))] + ["last-" + name[:4]]
        body = "".join(line + rng.choice(BREAKS) for line in lines)
        return ("\ufeff" if rng.random() < 0.2 else "") + body

    files = {name: text(name) for name in INCLUDES}
    try:
        check_against_pip(tmp_path / "repo", files)
    except PipRefuses as e:
        pytest.skip("pip refuses this file: %s" % e)

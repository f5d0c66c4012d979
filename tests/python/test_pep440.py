"""Versions and specifiers against the packaging library, on seeded random
tables. Set TOLVANE_SEED to replay a failure."""
import os
import random

import pytest

from _programs import run

packaging = pytest.importorskip("packaging")
packaging_version = pytest.importorskip("packaging.version")
packaging_specifiers = pytest.importorskip("packaging.specifiers")
# The comparison rules for "<", ">" and wildcards changed before 26.0; the
# table follows the current ones.
if packaging_version.Version(packaging.__version__) < packaging_version.Version("26"):
    pytest.skip(f"packaging {packaging.__version__} predates the rules checked here", allow_module_level=True)
Version = packaging_version.Version
InvalidVersion = packaging_version.InvalidVersion
SpecifierSet = packaging_specifiers.SpecifierSet
InvalidSpecifier = packaging_specifiers.InvalidSpecifier

PRE = ["a", "b", "c", "rc", "alpha", "beta", "pre", "preview", "A", "RC", "Alpha"]
POST = ["post", "rev", "r", "POST"]
SEPS = ["", ".", "-", "_"]
OPS = ["==", "!=", "<=", ">=", "<", ">", "~=", "==="]


def number(rng):
    roll = rng.random()
    if roll < 0.6:
        return str(rng.randrange(4))
    if roll < 0.8:
        return str(rng.randrange(40))
    if roll < 0.9:
        return "0" + str(rng.randrange(10))
    return str(rng.randrange(10**20, 10**21))


def release(rng, at_least=1):
    return ".".join(number(rng) for _ in range(rng.randint(at_least, 4)))


def version_text(rng, local=True):
    text = rng.choice(["", "", "", "v", "V"])
    if rng.random() < 0.15:
        text += number(rng) + "!"
    text += release(rng)
    if rng.random() < 0.35:
        text += rng.choice(SEPS) + rng.choice(PRE) + rng.choice(SEPS + [""]) + rng.choice(["", number(rng)])
    if rng.random() < 0.3:
        if rng.random() < 0.3:
            text += "-" + number(rng)
        else:
            text += rng.choice(SEPS) + rng.choice(POST) + rng.choice(SEPS) + rng.choice(["", number(rng)])
    if rng.random() < 0.3:
        text += rng.choice(SEPS) + rng.choice(["dev", "DEV"]) + rng.choice(SEPS) + rng.choice(["", number(rng)])
    if local and rng.random() < 0.2:
        parts = [rng.choice(["ubuntu", "1", "01", "abc", "x2", "Z"]) for _ in range(rng.randint(1, 3))]
        text += "+" + "".join(p + rng.choice([".", "-", "_"]) for p in parts[:-1]) + parts[-1]
    return text


def garble(rng, text):
    chars = list(text)
    pos = rng.randrange(len(chars) + 1)
    choice = rng.randrange(3)
    if choice == 0 and chars:
        del chars[min(pos, len(chars) - 1)]
    else:
        chars.insert(pos, rng.choice([".", "-", "_", "+", "!", "*", "a", "x", " ", "v", "0", "é"]))
    return "".join(chars)


def near(rng, base):
    """A version close to base, where specifier edges lie."""
    try:
        v = Version(base.split("+")[0].rstrip("*").rstrip("."))
    except InvalidVersion:
        return version_text(rng)
    rel = list(v.release)
    roll = rng.randrange(9)
    if roll == 0:
        rel[-1] += rng.choice([-1, 1]) if rel[-1] > 0 else 1
    elif roll == 1:
        rel = rel[:-1] or [0]
    elif roll == 2:
        rel = rel + [0]
    elif roll == 3:
        rel = rel + [rng.randrange(3)]
    text = (f"{v.epoch}!" if v.epoch else "") + ".".join(map(str, rel))
    suffix = rng.choice(["", "", "a1", "rc2", ".post1", ".dev0", "a1.dev1", ".post1.dev2", "+local.7", "b0+x"])
    if roll == 4 and v.pre:
        suffix = f"{v.pre[0]}{v.pre[1]}"
    if roll == 5 and v.post is not None:
        suffix = f".post{v.post}"
    return text + suffix


def specifier_text(rng):
    items = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        op = rng.choice(OPS)
        if op == "===":
            body = rng.choice([version_text(rng), "foo", "1.0.0"])
        elif op in ("==", "!=") and rng.random() < 0.3:
            body = rng.choice(["", "v"]) + release(rng) + ".*"
        elif op == "~=":
            body = rng.choice(["", "", "v"]) + release(rng, at_least=2)
            if rng.random() < 0.4:
                body += rng.choice(SEPS) + rng.choice(PRE + POST + ["dev"]) + rng.choice(["", number(rng)])
        else:
            body = version_text(rng, local=op in ("==", "!="))
        items.append(op + rng.choice(["", "", " "]) + body)
    text = rng.choice([",", ", ", " ,"]).join(items)
    roll = rng.random()
    if roll < 0.08:
        text = garble(rng, text)
    elif roll < 0.1:
        text = text + ","
    return rng.choice(["", " "]) + text


def theirs_version(text):
    try:
        return "ok " + str(Version(text))
    except InvalidVersion:
        return "invalid"


def theirs_compare(a, b):
    va, vb = Version(a), Version(b)
    return str((va > vb) - (va < vb))


def theirs_contains(spec, version):
    try:
        specs = SpecifierSet(spec)
    except InvalidSpecifier:
        return "invalid-spec"
    try:
        v = Version(version)
    except InvalidVersion:
        return "invalid-version"
    # A pinned version is judged as it stands: pre-releases are not set aside.
    answer = specs.contains(v, prereleases=True)
    assert answer == specs.contains(v, installed=True) == specs.contains(v)
    return "1" if answer else "0"


def ask(questions):
    text = "".join("\t".join(q) + "\n" for q in questions)
    out = run("pep440_check", [], input=text.encode("utf-8")).stdout.decode("utf-8").splitlines()
    assert len(out) == len(questions)
    return out


@pytest.fixture
def rng():
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    return random.Random(seed)


def mismatches(questions, ours, theirs):
    return [(q, o, t) for q, o, t in zip(questions, ours, theirs) if o != t][:20]


def test_versions_parse_and_normalise_like_packaging(rng):
    texts = [version_text(rng) for _ in range(3000)]
    texts += [garble(rng, t) for t in texts[:1500]]
    texts += ["", " 1.0 ", "1.0\u00a0", "\u20031.0", "1..0", ".1", "1.", "1.0.post.", "1.0-", "1.0+", "1.0+a..b", "v", "1!"]
    questions = [("v", t) for t in texts]
    assert not mismatches(questions, ask(questions), [theirs_version(t) for t in texts])


def test_versions_order_like_packaging(rng):
    pool = []
    while len(pool) < 600:
        text = version_text(rng)
        pool.append(text)
        pool.append(near(rng, text))
    questions = [("c", rng.choice(pool), rng.choice(pool)) for _ in range(4000)]
    assert not mismatches(questions, ask(questions), [theirs_compare(a, b) for _, a, b in questions])


def test_specifier_sets_contain_like_packaging(rng):
    questions = []
    for _ in range(7000):
        spec = specifier_text(rng)
        body = spec.split(",")[0].lstrip(" =!<>~")
        version = near(rng, body) if rng.random() < 0.7 else version_text(rng)
        questions.append(("s", spec, version))
    theirs = [theirs_contains(s, v) for _, s, v in questions]
    # The table must exercise both answers and both kinds of refusal.
    assert {"0", "1", "invalid-spec"} <= set(theirs)
    assert not mismatches(questions, ask(questions), theirs)


@pytest.mark.parametrize(
    "spec, version, contained",
    [
        (">=3.11", "3.10", False),
        (">=3.11", "3.13.0rc1", True),
        ("<3.12", "3.12.0rc1", False),
        ("<3.12rc2", "3.12.0rc1", True),
        (">3.11", "3.11.post1", False),
        (">3.11", "3.11.1", True),
        ("~=3.11", "3.12", True),
        ("~=3.11.2", "3.12", False),
        ("==3.11.*", "3.11.9", True),
        ("==3.11", "3.11.0+local", True),
        ("!=3.11.*", "3.11.2", False),
        ("", "1.0a1", True),
    ],
)
def test_worked_examples(spec, version, contained):
    (answer,) = ask([("s", spec, version)])
    assert answer == ("1" if contained else "0")
    assert theirs_contains(spec, version) == answer

"""The TOML adapter against Python's own reader, tomllib."""
import datetime
import math
import os
import json
import random
import re
import sys

import pytest

from _programs import run_per_document

tomllib = pytest.importorskip("tomllib") if sys.version_info >= (3, 11) else pytest.importorskip("tomli")

DOCUMENTS = [
    "",
    "a = 1",
    'a = "x"\nb = \'y\'\nc = """multi\nline"""\nd = \'\'\'lit\\eral\'\'\'',
    'a = "\\u00e9\\t\\n\\\\\\""',
    "a = 0x1F\nb = 0o17\nc = 0b101\nd = 1_000\ne = -0\nf = +5",
    "a = 1.5\nb = -0.0\nc = 1e10\nd = inf\ne = -inf\nf = nan\ng = 6.626e-34",
    "a = true\nb = false",
    "a = 1979-05-27\nb = 07:32:00\nc = 1979-05-27T07:32:00\nd = 1979-05-27T07:32:00Z\ne = 1979-05-27T00:32:00.999999-07:00",
    "a = [1, 2, 3]\nb = []\nc = [[1], ['x']]\nd = [\n  1,\n  2, # comment\n]",
    "a = {x = 1, y = {z = 2}}\nb = {}",
    "[project]\nname = 'x'\ndependencies = ['flask>=2', 'django']\n[project.optional-dependencies]\nweb = ['a']",
    "[a.b.c]\nd = 1\n[a]\ne = 2",
    "[[p]]\nx = 1\n[[p]]\nx = 2\n[p.q]\ny = 3",
    'a.b.c = 1\na.d = 2\n"quoted.key".x = 3\n\'lit\'.y = 4',
    '"" = 1',
    "a = 1\nb = 2\nB = 3\n_ = 4\n-- = 5\n1 = 6",
    "é = 1\n\"ü\" = 2\nz = 3\nZ = 4",
    "[tool.poetry.dependencies]\npython = '^3.11'\nDjango = {version = '4', extras = ['x']}",
    "a = '''\n'''",
    'a = """\\\n   trimmed"""',
    'a = """a""""',
    "a = '''a''''",
    # invalid documents
    "a = ",
    "a = 1\na = 2",
    "[a]\n[a]",
    "a = {x = 1\n}",
    "a.b = 1\na = 2",
    "a = [1, 2",
    "a = 'unterminated",
    'a = "bad \\q escape"',
    "= 1",
    "a = 1 b = 2",
    "a = 99999999999999999999",
    "a = 1979-13-01",
    "a = 0x",
    "[a.]\n",
    "a..b = 1",
    "a = tru",
    "a = [1,,2]",
    "a = 1.",
    "a = .5",
    "a = 01",
    "[[a]]\n[a]",
    "a = {}\n[a]",
    "a = 'x'\n[a.b]",
    "\x00 = 1",
    "a = \"ctrl \x01\"",
    "key = # no value",
    "[table] junk",
    # non-ASCII where the reader tests for white space
    "a = 1\u00e9",
    "a =\u00e9",
    "\u00e9 = 1",
    "a = 1\u00a0",
    "a = [1,\u3000 2]",
    'a = """x\\\n \u00e9y"""',
    "a = '\u00e9' # \u00e9\u00a0\u2003",
]


def adapter(docs, tmp_path):
    return run_per_document("toml_check", docs, tmp_path, ".toml")


def tag(value):
    """tomllib's value in the shape toml_check prints."""
    if isinstance(value, dict):
        return {"t": [[k, tag(value[k])] for k in sorted(value, key=lambda k: k.encode("utf-8"))]}
    if isinstance(value, list):
        return [tag(v) for v in value]
    if isinstance(value, bool):
        return {"b": value}
    if isinstance(value, int):
        return {"i": str(value)}
    if isinstance(value, float):
        return {"f": value}
    if isinstance(value, str):
        return {"s": value}
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return {"d": value.isoformat()}
    raise AssertionError(type(value))


def floats(value):
    """Turns the adapter's printed floats back into numbers for comparison."""
    if isinstance(value, dict):
        if "f" in value:
            return {"f": float(value["f"])}
        if "t" in value:
            return {"t": [[k, floats(v)] for k, v in value["t"]]}
        return value
    if isinstance(value, list):
        return [floats(v) for v in value]
    return value


def same(a, b):
    if isinstance(a, dict) and "f" in a and isinstance(b, dict) and "f" in b:
        x, y = a["f"], b["f"]
        return (math.isnan(x) and math.isnan(y)) or (x == y and math.copysign(1, x) == math.copysign(1, y))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def fits_64_bits(value):
    """TOML lets a reader refuse integers it cannot hold; ours holds 64 bits."""
    if isinstance(value, dict):
        return all(fits_64_bits(v) for v in value.values())
    if isinstance(value, list):
        return all(fits_64_bits(v) for v in value)
    if isinstance(value, int) and not isinstance(value, bool):
        return -(2**63) <= value < 2**63
    return True


def check(docs, tmp_path):
    lines = adapter(docs, tmp_path)
    for doc, line in zip(docs, lines):
        try:
            expected = tomllib.loads(doc.decode("utf-8") if isinstance(doc, bytes) else doc)
        except (tomllib.TOMLDecodeError, UnicodeDecodeError):
            expected = None
        if expected is not None and not fits_64_bits(expected):
            expected = None
        if expected is None:
            assert line.startswith("error "), (doc, line)
            assert re.search(r" \(line \d+, column \d+\)$", line), line
            assert "\n" not in line
        else:
            assert line.startswith("ok "), (doc, line)
            assert same(floats(json.loads(line[3:])), tag(expected)), (doc, line)


def test_documents_agree_with_tomllib(tmp_path):
    check(DOCUMENTS, tmp_path)


def test_error_names_the_line_of_the_fault(tmp_path):
    docs = ["a = 1\nb = 2\nc = \n", "a = 1\n\n\n[x\n", "ok = true\nok = false\n"]
    lines = adapter(docs, tmp_path)
    assert [re.search(r"\(line (\d+),", line).group(1) for line in lines] == ["3", "4", "2"]


def mutate(rng, doc):
    alphabet = ['"', "'", "[", "]", "{", "}", "=", ".", ",", "\n", "#", "\\", " ", "a", "1", "é"]
    chars = list(doc)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(3)
        pos = rng.randrange(len(chars) + 1)
        if op == 0 and chars:
            del chars[min(pos, len(chars) - 1)]
        elif op == 1:
            chars.insert(pos, rng.choice(alphabet))
        elif chars:
            chars[min(pos, len(chars) - 1)] = rng.choice(alphabet)
    return "".join(chars)


def test_mutated_documents_agree_with_tomllib(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    valid = [d for d in DOCUMENTS if d]
    docs = [mutate(rng, rng.choice(valid)) for _ in range(400)]
    # A leading byte-order mark is the one known disagreement; mutation never
    # produces one.
    check(docs, tmp_path)


def deep_key(n):
    return ".".join(["k"] * n)


@pytest.mark.parametrize(
    "doc, accepted",
    [
        pytest.param(deep_key(128) + " = 1\n", True, id="key-128"),
        pytest.param(deep_key(129) + " = 1\n", False, id="key-129"),
        pytest.param("[" + deep_key(128) + "]\n", True, id="header-128"),
        pytest.param("[" + deep_key(129) + "]\n", False, id="header-129"),
        pytest.param("[[" + deep_key(40000) + "]]\n", False, id="array-header-40000"),
        pytest.param("x = {" + deep_key(40000) + " = 1}\n", False, id="inline-key-40000"),
        pytest.param("a = " + "[" * 40000 + "]" * 40000 + "\n", False, id="arrays-40000"),
        pytest.param("a = " + "{b = " * 40000 + "1" + "}" * 40000 + "\n", False, id="inline-tables-40000"),
        pytest.param("v = '" + "a." * 1000 + "'\n", True, id="dots-in-string"),
        pytest.param("v = \"\"\"" + "a." * 1000 + "\"\"\"\n", True, id="dots-in-multiline"),
        pytest.param("# " + "a." * 1000 + "\n", True, id="dots-in-comment"),
    ],
)
def test_deep_keys_and_nesting_are_refused_not_crashed(tmp_path, doc, accepted):
    (line,) = adapter([doc], tmp_path)
    if accepted:
        assert line.startswith("ok ")
        assert tag(tomllib.loads(doc)) == json.loads(line[3:])
    else:
        assert re.fullmatch(r"error .* \(line 1, column \d+\)", line), line[:200]

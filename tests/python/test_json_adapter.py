"""The JSON adapter against Python's json module on accept/reject and on the
values it keeps, over hand-picked and randomly mutated documents."""
import json
import os
import random
import re
import subprocess

from _programs import program

TRICKY = [
    b"", b" ", b"null", b"true", b"false", b"0", b"-0", b"01", b"-", b"1.", b".5", b"1e5", b"1E+5", b"1e",
    b"\"\"", b"\"a\\u00e9\"", b"\"\\x\"", b"\"\t\"", b"\"a", b"[", b"]", b"[1,]", b"[,1]", b"{,}", b"{}",
    b"{\"a\"}", b"{\"a\":}", b"{\"a\":1,}", b"{\"a\" 1}", b"{1:2}", b"[1 2]", b"{} {}", b"[] ", b"\n[]\r\n\t",
    b"{\"a\":1,\"a\":2}", b"{\"b\":{\"x\":1},\"a\":[true,null]}", b"tru", b"nul", b"True", b"\"\\/\"",
    "\"\u00e9\u4e2d\U0001f600\"".encode(), b"\"\xff\"", b"\"\xc3\"", b"\"\xed\xa0\x80\"", b"\"\xc0\xaf\"",
    b"[\"\\uD83D\\uDE00\"]", b"123456789012345678901234567890", b"-1.5e-3", b"[1.0e+2]", b"\x00", b"/*c*/1",
    b"'a'", b"\"\\u12\"", b"\"\\u00G0\"", b"[" * 300 + b"]" * 300, b"{\"\":\"\"}", b"\f1", b"\v1",
]

ALPHABET = [b"{", b"}", b"[", b"]", b",", b":", b"\"", b"\\", b" ", b"\n", b"0", b"1", b"-", b"e", b".", b"t",
            b"n", b"a", b"\\u", b"\xc3\xa9", b"\xff", b"\t", b"\x01"]


def shape(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, (int, float)):
        return "#"
    if isinstance(v, str):
        return "s" + v.encode().hex()
    if isinstance(v, list):
        return "[" + ",".join(shape(x) for x in v) + "]"
    keys = sorted(v, key=lambda k: k.encode())
    return "{" + ",".join(k.encode().hex() + ":" + shape(v[k]) for k in keys) + "}"


BAD_U_ESCAPE = re.compile(r'(?<!\\)(?:\\\\)*\\u(?![0-9a-fA-F]{4})')


def oracle(doc):
    """The expected shape, "err", or None where the two readers' rules differ."""
    if doc.startswith(b"\xef\xbb\xbf") or b"\\u" in doc.lower().replace(b"\\u00", b""):
        return None  # a byte-order mark, or escapes that may be surrogates
    try:
        text = doc.decode("utf-8")
    except UnicodeDecodeError:
        return "err"
    if BAD_U_ESCAPE.search(text):
        return "err"  # PyPy's pure-Python decoder reads the four digits with int(), which allows spaces
    try:
        value = json.loads(text, parse_constant=lambda c: float("nan"))
    except (ValueError, RecursionError):
        return "err"
    except Exception:
        return None
    if any(t in text for t in ("NaN", "Infinity")):
        return None
    if "inf" in repr(value):
        return None  # overflowing numbers: Python gives infinity
    return shape(value)


def random_value(rng, depth=0):
    r = rng.random()
    if depth > 3 or r < 0.3:
        return rng.choice([None, True, False, rng.randint(-10**6, 10**6), rng.random() * 1e3,
                           "".join(rng.choice("ab\u00e9\"\\/\n\t\u4e2d") for _ in range(rng.randint(0, 5)))])
    if r < 0.6:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return {rng.choice(["a", "b", "\u00e9", "A", ""]): random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))}


def mutate(rng, doc):
    doc = bytearray(doc)
    for _ in range(rng.randint(0, 3)):
        pos = rng.randint(0, len(doc))
        op = rng.random()
        if op < 0.4 and doc:
            del doc[min(pos, len(doc) - 1)]
        elif op < 0.8:
            doc[pos:pos] = rng.choice(ALPHABET)
        elif doc:
            # a repeated key, spliced in textually
            doc[pos:pos] = b"\"a\":1,"
    return bytes(doc)


def run_probe(docs):
    feed = "".join(d.hex() + "\n" for d in docs)
    # kept depth beyond every document here, so shapes compare whole
    out = subprocess.run([program("json_probe"), "1000"], input=feed, capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert len(lines) == len(docs)
    return lines


def check(docs):
    compared = 0
    for doc, line in zip(docs, run_probe(docs)):
        expected = oracle(doc)
        if line.startswith("err "):
            assert line[4:].startswith("line "), line
            assert ", column " in line and len(line) < 300, line
        if expected is None:
            continue
        compared += 1
        got = "err" if line.startswith("err ") else line[3:]
        assert got == expected, (doc, line)
    return compared


def test_tricky_documents_agree_with_python_json():
    assert check(TRICKY) > len(TRICKY) // 2


def test_random_documents_agree_with_python_json():
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(1 << 30)))
    print("seed", seed)
    rng = random.Random(seed)
    docs = []
    for _ in range(3000):
        text = json.dumps(random_value(rng), ensure_ascii=rng.random() < 0.5).encode()
        docs.append(mutate(rng, text) if rng.random() < 0.7 else text)
    assert check(docs) > 1500

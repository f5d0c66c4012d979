"""Bytes that are not UTF-8 read the same everywhere: the root text and the
walk's diagnostics replace each maximal ill-formed subpart with one U+FFFD,
as bytes.decode("utf-8", "replace") does."""
import os
import random

import tolvane

CASES = [
    b"\xe1\x80",              # a truncated three-byte sequence: one U+FFFD
    b"\xe1\x80\xe1\x80a",
    b"\xf0\x9f\x98",          # truncated four-byte sequence
    b"\xf0\x9f\x98\x80",      # complete
    b"\xc0\xaf",              # overlong: two
    b"\xe0\x80\xaf",          # overlong three-byte: three
    b"\xed\xa0\x80",          # a surrogate: three
    b"\xf4\x90\x80\x80",      # past U+10FFFF: four
    b"\xf5\x80",
    b"\xff\xfe",
    b"\x80\x80\x80",          # stray continuation bytes
    b"\xc3",                  # truncated at the end
    b"caf\xc3\xa9",
    b"\xe2\x82\xac\xe2\x82",
]


def scanned_texts(tmp_path, name):
    """The root text and the TL800 path of a scan of a missing directory."""
    root = os.fsdecode(os.fsencode(tmp_path) + b"/" + name)
    result = tolvane.scan(root)
    [missing] = [d.path for d in result.diagnostics if d.code == "TL800"]
    return result.root, missing


def test_table(tmp_path):
    for name in CASES:
        want = (os.fsencode(tmp_path) + b"/" + name).decode("utf-8", "replace")
        assert scanned_texts(tmp_path, name) == (want, want), name


def test_random_bytes(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    alphabet = [b for b in range(1, 256) if b != ord("/")]
    # Lead and continuation bytes weighted up so ill-formed runs are common.
    weights = [8 if b >= 0x80 else 1 for b in alphabet]
    for _ in range(300):
        name = bytes(rng.choices(alphabet, weights, k=rng.randint(1, 12)))
        if name in (b".", b".."):
            continue  # these name directories that exist: no TL800 to compare
        want = (os.fsencode(tmp_path) + b"/" + name).decode("utf-8", "replace")
        assert scanned_texts(tmp_path, name) == (want, want), (seed, name)

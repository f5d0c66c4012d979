"""The YAML adapter against PyYAML, with scalars kept as text as ours keeps
them: only null and merge keys are resolved. PyYAML's binding to libyaml
reads with the parser ours uses, so what is compared is the tree built
from its events: aliases, merges, keys, nulls."""
import json
import os
import random
import re

import pytest

from _programs import run_per_document

yaml = pytest.importorskip("yaml")


if not getattr(yaml, "__with_libyaml__", False):
    pytest.skip("PyYAML is built without libyaml", allow_module_level=True)


class Oracle(yaml.CSafeLoader):
    """PyYAML reading as our adapter does: plain null words are null, "<<"
    merges, every other scalar is its text, and a pair whose key is not a
    text is dropped."""

    def construct_mapping(self, node, deep=False):
        self.flatten_mapping(node)
        out = {}
        for key_node, value_node in node.value:
            if not isinstance(key_node, yaml.ScalarNode):
                continue
            key = self.construct_object(key_node, deep=deep)
            if key is not None:
                out[key] = self.construct_object(value_node, deep=deep)
        return out


Oracle.yaml_implicit_resolvers = {
    first: [(tag, rx) for tag, rx in resolvers if tag in ("tag:yaml.org,2002:null", "tag:yaml.org,2002:merge")]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}

DOCUMENTS = [
    "",
    "a: 1",
    "a: 1\nb: [x, 'y', \"z\"]\nc: {k: v}\n",
    "- a\n- - b\n  - c\n- {d: e}\n",
    "a: |\n  literal\n  text\nb: >\n  folded\n  text\nc: |-\n  kept\n",
    'a: "esc\\taped \\u00e9 \\x41"\nb: \'it\'\'s\'\n',
    "a:\nb: ~\nc: null\nd: 'null'\ne: NULL\nf: Null\ng: nulls\n",
    "a: 8080:80\nb: 1.5\nc: true\nd: 0x1F\ne: 2024-01-01\n",
    "base: &b {x: 1, y: 2}\nuse: *b\nmerged: {<<: *b, y: 3}\n",
    "a: &a [1, 2]\nb: &b {k: *a}\nc: [*a, *b, *b]\n",
    "x: &x {p: 1}\ny: &y {p: 2, q: 2}\nz:\n  <<: [*x, *y]\n  r: 3\n",
    "services:\n  web:\n    build: .\n    ports:\n      - \"8000:8000\"\n    command: [\"gunicorn\", \"app:app\"]\n",
    "%YAML 1.1\n---\na: 1\n...\n",
    "--- !!map\na: !!str 1\n",
    "a: b\na: c\n",
    "# comment\na: 1 # trailing\n",
    "a: 'multi\n  line'\n",
    "\xef\xbb\xbfa: 1\n",
    "key with spaces: value\n\"quoted key\": 2\n",
    "[a, b, {c: d}]",
    "plain scalar",
    "a:\n  - b: 1\n    c: 2\n  - d\n",
    # invalid documents
    "a: [1, 2\n",
    "a: {b: 1\n",
    "a: 1\n b: 2\n",
    "a: *missing\n",
    "a: 1\n---\nb: 2\n",
    "a: 'unterminated\n",
    "a: \"bad \\q\"\n",
    "- a\nb: c\n",
    "a: b: c\n",
    "\ta: 1\n",
    "a: @x\n",
    "a: `x\n",
    "&a [*a]",
    "a: !!binary 'x'\n",
    "x: &x {p: 1}\nz:\n  <<: [x, *x]\n",
    "z:\n  <<: text\n",
]


def adapter(docs, tmp_path):
    return run_per_document("yaml_check", docs, tmp_path, ".yaml")


def tag(value):
    """PyYAML's value in the shape yaml_check prints; mappings as dicts."""
    if value is None:
        return None
    if isinstance(value, dict):
        return {k: tag(v) for k, v in value.items()}
    if isinstance(value, list):
        return [tag(v) for v in value]
    assert isinstance(value, str), value
    return {"s": value}


def untag(value):
    if isinstance(value, dict) and "m" in value:
        return {k: untag(v) for k, v in value["m"]}
    if isinstance(value, list):
        return [untag(v) for v in value]
    return value


# PyYAML refuses an anchor given twice; YAML lets a later anchor replace an earlier one, as ours and Compose do.
REDEFINED = "redefined anchor"


def oracle(doc):
    try:
        return tag(yaml.load(doc, Loader=Oracle))
    except yaml.composer.ComposerError as e:
        return REDEFINED if "found duplicate anchor" in str(e) else "error"
    except (yaml.YAMLError, ValueError, TypeError, RecursionError):  # ours refuses a recursive alias
        return "error"


def check(docs, tmp_path):
    for doc, line in zip(docs, adapter(docs, tmp_path)):
        expected = oracle(doc)
        if expected == "error":
            assert line.startswith("error "), (doc, line)
            assert re.match(r"error line \d+, column \d+: \S", line), line
        else:
            assert line.startswith("ok "), (doc, line)
            assert untag(json.loads(line[3:])) == expected, (doc, line)


def test_documents_agree_with_pyyaml(tmp_path):
    check([d for d in DOCUMENTS if "!!binary" not in d], tmp_path)


def test_a_custom_tag_keeps_its_value(tmp_path):
    # Compose's override files tag values (!reset, !override); tags are not
    # resolved, so the value reads as written.
    (line,) = adapter(["a: !reset []\nb: !override {c: d}\ne: !!binary 'x'\n"], tmp_path)
    assert untag(json.loads(line[3:])) == {"a": [], "b": {"c": {"s": "d"}}, "e": {"s": "x"}}


WORDS = ["a", "web", "8000:80", "null", "~", "", "true", "é x", "it's", 'say "hi"', "#no", "- x", "k: v", "&a", "*b",
         "line\nbreak", " lead", "trail ", "3.10", "<<"]


def random_value(rng, depth, shared):
    r = rng.random()
    if depth > 3 or r < 0.4:
        return rng.choice(WORDS + [None])
    if r < 0.5 and shared:
        return rng.choice(shared)  # the dumper writes an anchor and aliases
    if r < 0.75:
        value = [random_value(rng, depth + 1, shared) for _ in range(rng.randrange(4))]
    else:
        value = {rng.choice(WORDS[:12]): random_value(rng, depth + 1, shared) for _ in range(rng.randrange(4))}
    if rng.random() < 0.3:
        shared.append(value)
    return value


def test_random_documents_agree_with_pyyaml(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    docs = []
    for _ in range(300):
        value = random_value(rng, 0, [])
        docs.append(yaml.dump(value, default_flow_style=rng.choice([None, True, False]),
                              default_style=rng.choice([None, "'", '"']), allow_unicode=rng.random() < 0.5))
    check(docs, tmp_path)


def mutate(rng, doc):
    alphabet = ["[", "]", "{", "}", ":", ",", "-", "\n", " ", "  ", "#", "&x", "*x", "'", '"', "|", ">", "?", "a"]
    chars = list(doc)
    for _ in range(rng.randint(1, 3)):
        pos = rng.randrange(len(chars) + 1)
        if rng.random() < 0.4 and chars:
            del chars[min(pos, len(chars) - 1)]
        else:
            chars.insert(pos, rng.choice(alphabet))
    return "".join(chars)


def test_mutated_documents_agree_with_pyyaml_on_what_they_accept(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    # Tags are left out: PyYAML refuses unknown tags that ours ignores.
    valid = [d for d in DOCUMENTS[:22] if d and "!" not in d]
    docs = [mutate(rng, rng.choice(valid)) for _ in range(400)]
    lines = adapter(docs, tmp_path)
    for doc, line in zip(docs, lines):
        expected = oracle(doc)
        if expected == REDEFINED:
            continue
        if expected == "error":
            assert line.startswith("error "), (doc, line)
        else:
            assert line.startswith("ok ") and untag(json.loads(line[3:])) == expected, (doc, line)


def test_an_anchor_given_again_replaces_the_earlier(tmp_path):
    # Found by the mutated documents: PyYAML refuses this, YAML and Compose take the latest anchor.
    docs = ["x: &x {p: 1}\ny: &y {p: 2, q: 2}\nz:\n  <<: [*x, *y]\n&x  r: -3\n", "a: &x 1\nb: &x 2\nc: *x\n"]
    assert [oracle(d) for d in docs] == [REDEFINED, REDEFINED]
    first, second = [json.loads(line[3:]) for line in adapter(docs, tmp_path)]
    assert untag(first)["r"] == {"s": "-3"} and untag(first)["z"] == {"p": {"s": "1"}, "q": {"s": "2"}}
    assert untag(second) == {"a": {"s": "1"}, "b": {"s": "2"}, "c": {"s": "2"}}

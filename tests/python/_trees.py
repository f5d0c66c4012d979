"""Small repositories on disk for the tests, and the analyze() arguments that
describe them."""
import json

import tolvane


def write_tree(root, files):
    """Writes {relative path: content} under root and returns root. Text is
    written as UTF-8 and bytes as they are; a dict or list is written as JSON;
    None makes a directory."""
    root.mkdir(parents=True, exist_ok=True)
    for rel, content in files.items():
        path = root / rel
        if content is None:
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, (dict, list)):
            content = json.dumps(content)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    return root


def inventory(root):
    """The files under root as analyze() takes them, sorted by path, and every
    file's bytes."""
    files, contents = [], {}
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        rel = path.relative_to(root).as_posix()
        files.append({"path": rel, "size": path.stat().st_size})
        contents[rel] = path.read_bytes()
    return files, contents


def finish_conversation(files, fetch, contents=None, **kwargs):
    """Plays the caller of analyze(): supplies fetch(path) for every requested
    path until the result is complete. Returns the final result and the
    contents supplied. Every round must ask for something new, so the loop
    ends within one round per listed file."""
    contents = dict(contents or {})
    for _ in range(len(files) + 2):
        result = tolvane.analyze(files, contents, **kwargs)
        if result.status == "complete":
            return result, contents
        wanted = [r.path for r in result.file_requests]
        assert wanted, "needs_files without a request"
        for path in wanted:
            assert path not in contents, f"{path} asked for again"
            contents[path] = fetch(path)
    raise AssertionError("the conversation did not end")


def converse_tree(root, **kwargs):
    """finish_conversation() over the tree under root, read from disk."""
    files, _ = inventory(root)
    return finish_conversation(files, lambda path: (root / path).read_bytes(), **kwargs)


def comparable(result):
    """What a scan and a finished conversation of one tree must share (the
    root and the origin are named differently)."""
    doc = json.loads(result.to_json())
    return {key: doc[key] for key in ("status", "completeness", "applications", "diagnostics")}


def scan_agreeing(root):
    """scan() of the tree, after checking that the finished analyze()
    conversation over it says the same."""
    scanned = tolvane.scan(str(root))
    conversed, _ = converse_tree(root)
    assert comparable(conversed) == comparable(scanned)
    return scanned

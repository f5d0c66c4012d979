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


def converse(root, hints=None):
    """Plays the caller of analyze() for the tree at root: supplies exactly
    the files each result asks for until the result is complete."""
    files, _ = inventory(root)
    contents = {}
    for _ in range(len(files) + 2):
        result = tolvane.analyze(files, contents, hints=hints)
        if result.status == "complete":
            return result
        assert result.file_requests
        for request in result.file_requests:
            assert request.path not in contents
            contents[request.path] = (root / request.path).read_bytes()
    raise AssertionError("the conversation did not end")

"""The published JSON Schema of results, and a check of one result against it."""
import json
import shlex

import jsonschema

from _programs import ROOT
SCHEMA = json.loads((ROOT / "docs" / "result.schema.json").read_text(encoding="utf-8"))
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


def schema_errors(document):
    """Texts of every way `document` breaks the schema; empty when it conforms."""
    return [f"{'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
            for e in VALIDATOR.iter_errors(document)]


def invariant_errors(document):
    """What the schema cannot say: the keys that restate other keys agree with them."""
    errors = []
    for app in document["applications"]:
        where = app["application_dir"]
        facts = [{"ecosystem": "python", "requires": app["python"]["requires_python"],
                  "version_pins": app["python"]["version_pins"]}] if app["python"] else []
        if app["node"]:
            facts.append({"ecosystem": "node", "requires": app["node"]["requires_node"],
                          "version_pins": app["node"]["version_pins"]})
        # python and node restate their runtimes; later ecosystems have only the runtimes entry
        restated = [r for r in app["runtimes"] if r["ecosystem"] in ("python", "node")]
        if restated != facts:
            errors.append(f"{where}: runtimes {app['runtimes']} are not the python and node facts {facts}")
        start = app["start"]
        # A shell reads the command back into exactly its words.
        if start and start["argv"] is not None and shlex.split(start["command"]) != start["argv"]:
            errors.append(f"{where}: start {start['command']!r} is not the words {start['argv']}")
        if app["ports"] != sorted(set(app["ports"])):
            errors.append(f"{where}: ports {app['ports']} are not ascending")
    return errors


def check_result(result):
    """Fails when the JSON of a ScanResult does not conform to the schema."""
    document = json.loads(result.to_json())
    errors = schema_errors(document) + invariant_errors(document)
    assert not errors, "result does not conform to docs/result.schema.json:\n" + "\n".join(errors[:10])
    return result

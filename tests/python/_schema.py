"""The published JSON Schema of results, and a check of one result against it."""
import json

import jsonschema

from _programs import ROOT
SCHEMA = json.loads((ROOT / "docs" / "result.schema.json").read_text(encoding="utf-8"))
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


def schema_errors(document):
    """Texts of every way `document` breaks the schema; empty when it conforms."""
    return [f"{'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
            for e in VALIDATOR.iter_errors(document)]


def check_result(result):
    """Fails when the JSON of a ScanResult does not conform to the schema."""
    errors = schema_errors(json.loads(result.to_json()))
    assert not errors, "result does not conform to docs/result.schema.json:\n" + "\n".join(errors[:10])
    return result

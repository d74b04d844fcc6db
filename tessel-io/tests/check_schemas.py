#!/usr/bin/python3
"""Checks every written document in the SAMPLES folders against the schema of
its kind, and that each schema rejects a copy of its document with an
unknown member.

usage: check_schemas.py SCHEMAS SAMPLES...
"""
import json
import pathlib
import sys

import jsonschema

schemas_dir = pathlib.Path(sys.argv[1])
samples_dirs = [pathlib.Path(folder) for folder in sys.argv[2:]]
checked = 0
for sample in sorted(sample for folder in samples_dirs for sample in folder.glob("*.json")):
    document = json.loads(sample.read_text())
    schema = json.loads((schemas_dir / f"{document['kind']}.schema.json").read_text())
    jsonschema.Draft7Validator.check_schema(schema)
    jsonschema.validate(document, schema, cls=jsonschema.Draft7Validator)
    document["unknown"] = 1
    if jsonschema.Draft7Validator(schema).is_valid(document):
        sys.exit(f"{sample.name}: the schema accepts an unknown member")
    checked += 1
kinds = len(list(schemas_dir.glob("*.schema.json")))
if checked < kinds:
    sys.exit(f"only {checked} documents for {kinds} schemas in {', '.join(map(str, samples_dirs))}")
print(f"{checked} documents match their schemas")

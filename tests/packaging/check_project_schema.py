#!/usr/bin/python3
"""Checks docs/project.schema.json against the project decoder.

usage: check_project_schema.py <schema> <rejected table> <project.json>...

Every project given must be valid; documents the decoder reads must be valid;
every document of the decoder's table of refused documents must be refused,
either by a strict JSON reading (a member given twice, which a schema cannot
see) or by the schema. Runs on Debian's python3-jsonschema.
"""

import json
import sys

import jsonschema


class RepeatedMember(ValueError):
    pass


def strict_object(pairs):
    names = [name for name, _ in pairs]
    repeated = {name for name in names if names.count(name) > 1}
    if repeated:
        raise RepeatedMember(", ".join(sorted(repeated)))
    return dict(pairs)


def load_strict(text):
    return json.loads(text, object_pairs_hook=strict_object)


# Documents that the decoder reads (its own tests say so): the schema must
# not be stricter than the tool.
ACCEPTED = {
    "empty clip list": '{"output": "o", "clips": []}',
    "null optionals": """{"output": "o", "transition": null, "transitionDuration": null,
        "aspect": null, "clips": [{"file": "a", "start": 1, "duration": 2, "speed": null,
        "muted": null, "volume": null, "text": null, "textPosition": null, "textSize": null,
        "textPlate": null}]}""",
    "unknown members at both levels": """{"$schema": "docs/project.schema.json", "version": 3,
        "output": "o", "clips": [{"note": {"deep": [1, 2]}, "file": "a", "start": 1,
        "duration": 2}]}""",
    "values the tool clamps or ignores": """{"output": "", "transition": "Wipe",
        "aspect": "4:3", "transitionDuration": 99, "clips": [{"file": "", "start": -3,
        "duration": -5, "speed": 100, "volume": -1, "textSize": 1, "textPosition": "left"}]}""",
}


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    schema_path, table_path, projects = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []

    for path in projects:
        with open(path, encoding="utf-8") as f:
            errors = [e.message for e in validator.iter_errors(load_strict(f.read()))]
        if errors:
            failures.append(f"{path}: not valid: {'; '.join(errors)}")

    for name, text in ACCEPTED.items():
        errors = [e.message for e in validator.iter_errors(load_strict(text))]
        if errors:
            failures.append(f"accepted document '{name}': not valid: {'; '.join(errors)}")

    refused = 0
    with open(table_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, document, decoder_error = line.split("\t")
            try:
                instance = load_strict(document)
            except RepeatedMember:
                if "appears more than once" not in decoder_error:
                    failures.append(f"refused document '{name}': has a repeated member")
                refused += 1
                continue
            if validator.is_valid(instance):
                failures.append(f"refused document '{name}' ({decoder_error}) is valid")
            refused += 1
    if refused == 0:
        failures.append(f"{table_path}: no documents")

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"{len(projects)} projects and {len(ACCEPTED)} documents valid, "
              f"{refused} refused documents refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

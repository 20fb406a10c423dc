#!/usr/bin/env python3
"""Checks that every line of a file is one JSON value that a JSON Schema
takes, as every line of mapscripts-scan --format=json must be.

    check_json_lines.py SCHEMA FILE

Exits 0 when every line meets the schema, 1 when one does not (each said
on standard output), and 77 when the jsonschema module is not installed
(Debian's python3-jsonschema).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(77)


def main(schema_path, lines_path):
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    checker = jsonschema.validators.validator_for(schema)
    checker.check_schema(schema)
    validator = checker(schema)
    with open(lines_path, "rb") as lines_file:
        text = lines_file.read()
    faults = []
    if text and not text.endswith(b"\n"):
        faults.append("the last line has no line end")
    for number, line in enumerate(text.splitlines(), start=1):
        try:
            value = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            faults.append(f"line {number} is not JSON ({error}): {line!r}")
            continue
        for error in validator.iter_errors(value):
            faults.append(f"line {number}: {error.message}: {line!r}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

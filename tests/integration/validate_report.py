#!/usr/bin/env python3
"""Validates a pellomar-run report against the schema in docs/report.md.

usage: validate_report.py REPORT_MD REPORT_JSON
Prints nothing and exits 0 when the report is valid; otherwise prints the
first problem (with its place in the report) and exits 1.
"""
import json
import re
import sys

import jsonschema


def schema_from(markdown_path):
    text = open(markdown_path, encoding="utf-8").read()
    section = text.split("\n## Schema\n", 1)[1]
    block = re.search(r"```json\n(.*?)\n```", section, re.S)
    return json.loads(block.group(1))


def main():
    schema = schema_from(sys.argv[1])
    jsonschema.Draft7Validator.check_schema(schema)
    with open(sys.argv[2], encoding="utf-8") as f:
        report = json.load(f)
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(report), key=lambda e: list(e.path))
    if errors:
        e = errors[0]
        print("%s: %s" % ("/".join(str(p) for p in e.path) or "(top)", e.message))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

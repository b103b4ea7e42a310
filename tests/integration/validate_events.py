#!/usr/bin/env python3
"""Validates a pellomar-run event stream against the schema in docs/events.md.

usage: validate_events.py EVENTS_MD EVENTS_FILE [--partial]
Every line must be one JSON object valid against the schema. The stream must
start with run-start and end with run-end, and each unit's events must lie
between its unit-start and its unit-end, every unit of run-start having both
(--partial: a stream cut off by a run killed outright, which needs neither
the end nor the unit ends). Prints nothing and exits 0 when all holds;
otherwise prints the first problem with its line number and exits 1.
"""
import json
import sys

import jsonschema

from validate_report import schema_from


def problems(schema, lines, partial):
    validator = jsonschema.Draft7Validator(schema)
    events = []
    for number, line in enumerate(lines, 1):
        if not line.endswith("\n"):
            yield "line %d: not ended by a line feed" % number
            return
        try:
            event = json.loads(line)
        except ValueError as e:
            yield "line %d: not JSON: %s" % (number, e)
            return
        errors = sorted(validator.iter_errors(event), key=lambda e: list(e.path))
        if errors:
            e = errors[0]
            where = "/".join(str(p) for p in e.path) or "(top)"
            yield "line %d: %s: %s (%s)" % (number, where, e.message, line.strip()[:200])
            return
        events.append((number, event))
    if not events:
        yield "no events"
        return
    if events[0][1]["event"] != "run-start":
        yield "line 1: the stream does not start with run-start"
    if not partial and events[-1][1]["event"] != "run-end":
        yield "line %d: the stream does not end with run-end" % events[-1][0]
    names = [u["name"] for u in events[0][1].get("units", [])]
    started, ended = set(), set()
    for number, event in events:
        kind, unit = event["event"], event["unit"]
        if kind in ("run-start", "run-end"):
            if kind == "run-end" and number != events[-1][0]:
                yield "line %d: events after run-end" % number
            continue
        if unit not in names:
            yield "line %d: unit %s is not one of run-start's" % (number, unit)
        elif kind == "unit-start":
            if unit in started:
                yield "line %d: unit %s started twice" % (number, unit)
            started.add(unit)
        elif unit not in started or unit in ended:
            yield "line %d: %s of unit %s outside its unit-start and unit-end" % (number, kind, unit)
        if kind == "unit-end":
            ended.add(unit)
    if not partial:
        for name in names:
            if name not in ended:
                yield "unit %s has no unit-end" % name


def main():
    schema = schema_from(sys.argv[1])
    jsonschema.Draft7Validator.check_schema(schema)
    with open(sys.argv[2], encoding="utf-8", newline="") as f:
        lines = f.readlines()
    for problem in problems(schema, lines, "--partial" in sys.argv[3:]):
        print(problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

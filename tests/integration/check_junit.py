#!/usr/bin/env python3
"""Checks a pellomar-run JUnit report and says what a CI system reads in it.

usage: check_junit.py JUNIT_XSD REPORT_XML
Validates the report against the schema with xmllint, checks what the schema
cannot say (each suite's tests, failures and errors are the counts of its
cases, failed cases and cases in error), then reads it back with junitparser
(Debian's python3-junitparser) and prints, as JSON, the suites
and for each test case its name, class name, time, result (passed, failure
or error), the result's type and message and text, and its system-out.
Exits 1, with the problem, when the report is not valid or cannot be read.
"""
import json
import subprocess
import sys

from junitparser import Error, Failure, JUnitXml


def main():
    schema, report = sys.argv[1], sys.argv[2]
    check = subprocess.run(["xmllint", "--noout", "--schema", schema, report], capture_output=True, text=True)
    if check.returncode != 0:
        print("not valid against %s: %s" % (schema, (check.stderr or check.stdout).strip()))
        return 1
    xml = JUnitXml.fromfile(report)
    suites = []
    for suite in xml:
        cases = []
        for case in suite:
            results = case.result
            result = results[0] if results else None
            cases.append({
                "name": case.name,
                "classname": case.classname,
                "time": case.time,
                "result": "passed" if result is None else
                          "failure" if isinstance(result, Failure) else
                          "error" if isinstance(result, Error) else type(result).__name__,
                "type": result.type if result is not None else None,
                "message": result.message if result is not None else None,
                "text": result.text if result is not None else None,
                "systemOut": case.system_out,
            })
        counted = {"tests": len(cases),
                   "failures": sum(c["result"] == "failure" for c in cases),
                   "errors": sum(c["result"] == "error" for c in cases)}
        for key, count in counted.items():
            if getattr(suite, key) != count:
                print("suite %s: %s=%s, but %d such test cases" % (suite.name, key, getattr(suite, key), count))
                return 1
        suites.append({
            "name": suite.name,
            "tests": suite.tests,
            "failures": suite.failures,
            "errors": suite.errors,
            "time": suite.time,
            "cases": cases,
        })
    print(json.dumps({"suites": suites}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the GitLab job and the GitHub Actions job of docs/ci.md.

usage: ci_jobs_test.py SOURCE_DIR PELLOMAR_RUN PELLOMAR_UNIT DEMO_IMAGE [gitlab|github]
Takes the two jobs (or the one named) out of docs/ci.md and runs their commands in a fresh
folder holding the demo script and image, with the two programs given first
on the path: the GitLab job's script lines in one shell, the
GitHub job's run steps one shell each, leaving out the step that installs
the package. Each job must end with exit status 0 and leave a JUnit report
valid against the tests' JUnit schema and read back by junitparser, events
valid against docs/events.md, and the flashed image equal to the demo image.
Prints one line per job; exits 1 on the first problem.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import yaml


def yaml_after(text, heading):
    section = text.split("\n## " + heading + "\n", 1)[1]
    return yaml.safe_load(re.search(r"```yaml\n(.*?)\n```", section, re.S).group(1))


def run_shell(script, folder, env):
    # A session of its own, so that what the job leaves running (the unit)
    # is ended with it; the output goes to a file, which what is left
    # running may hold open.
    with tempfile.TemporaryFile(mode="w+") as out:
        shell = subprocess.Popen(["bash", "-e", "-c", script], cwd=folder, env=env, start_new_session=True,
                                 stdout=out, stderr=subprocess.STDOUT)
        try:
            status = shell.wait(timeout=120)
        except subprocess.TimeoutExpired:
            status = "timed out"
        finally:
            try:
                os.killpg(shell.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            shell.wait()
        out.seek(0)
        return status, out.read()


def check_outputs(source, folder, image):
    here = os.path.dirname(os.path.abspath(__file__))
    checks = [
        [sys.executable, os.path.join(here, "check_junit.py"),
         os.path.join(here, "junit", "junit.xsd"), os.path.join(folder, "junit.xml")],
        [sys.executable, os.path.join(here, "validate_events.py"),
         os.path.join(source, "docs", "events.md"), os.path.join(folder, "events.jsonl")],
        [sys.executable, os.path.join(here, "validate_report.py"),
         os.path.join(source, "docs", "report.md"), os.path.join(folder, "run.json")],
    ]
    results = []
    for command in checks:
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            return "%s: %s" % (os.path.basename(command[1]), (done.stdout + done.stderr).strip())
        results.append(done.stdout)
    suites = json.loads(results[0])["suites"]
    cases = suites[0]["cases"]
    if len(cases) != 1 or cases[0]["result"] != "passed":
        return "JUnit report: %s" % results[0]
    with open(os.path.join(folder, "flashed", "image-10000.bin"), "rb") as f, open(image, "rb") as g:
        if f.read() != g.read():
            return "the flashed image differs from the demo image"
    return None


def main():
    source, run_program, unit_program, image = sys.argv[1:5]
    only = sys.argv[5] if len(sys.argv) > 5 else None
    text = open(os.path.join(source, "docs", "ci.md"), encoding="utf-8").read()
    gitlab = yaml_after(text, "GitLab CI")["flash"]
    github = yaml_after(text, "GitHub Actions")["jobs"]["flash"]
    jobs = [
        ("GitLab", [("script", "\n".join(gitlab["script"]))]),
        ("GitHub Actions", [(step["name"], step["run"]) for step in github["steps"]
                            if "run" in step and not step["name"].startswith("Install")]),
    ]
    jobs = [j for j in jobs if only is None or j[0].lower().startswith(only)]
    if gitlab["artifacts"]["reports"]["junit"] != "junit.xml":
        print("FAILED: the GitLab job publishes another file than junit.xml")
        return 1
    published = [s for s in github["steps"] if "junit" in s.get("uses", "")]
    if not published or published[0]["with"]["report_paths"] != "junit.xml":
        print("FAILED: the GitHub job publishes no junit.xml")
        return 1
    bin_dir = tempfile.mkdtemp(prefix="pellomar-ci-bin-")
    os.symlink(os.path.abspath(run_program), os.path.join(bin_dir, "pellomar-run"))
    os.symlink(os.path.abspath(unit_program), os.path.join(bin_dir, "pellomar-unit"))
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    try:
        return run_jobs(jobs, source, image, env)
    finally:
        shutil.rmtree(bin_dir)


def run_jobs(jobs, source, image, env):
    for name, steps in jobs:
        folder = tempfile.mkdtemp(prefix="pellomar-ci-")
        try:
            shutil.copy(os.path.join(source, "examples", "demo.sld"), folder)
            shutil.copy(image, os.path.join(folder, "demo.bin"))
            for step, script in steps:
                status, out = run_shell(script, folder, env)
                if status != 0:
                    print("FAILED: %s job, step %s: exit status %s\n%s" % (name, step, status, out))
                    return 1
            problem = check_outputs(source, folder, image)
            if problem:
                print("FAILED: %s job: %s" % (name, problem))
                return 1
            print("ok: the %s job checks the scripts, flashes the unit and leaves its reports" % name)
        finally:
            shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())

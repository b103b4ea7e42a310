"""PellomarDriver and PellomarStrategy in labgrid's local mode, run by lab.py
with --lg-env: the environment's targets reach simulated units through
Debian's ser2net (rfc2217 and raw) and a pseudo-terminal (RawSerialPort).
The units start in their loaders. The tests run in file order: the timeout's
script leaves the raw unit in its application and the strategy's boot the
main unit, so each comes after the other tests of its unit.
"""
import json
import os
import socket
import sys

import jsonschema
import pytest

from labgrid.binding import BindingState

from pellomar_labgrid import PellomarError

SUCCESS = "SUCCESS. Reading script file complete"


@pytest.fixture(scope="session")
def lab(env):
    with open(os.path.join(os.path.dirname(env.config_file), "lab.json")) as f:
        lab = json.load(f)
    with open(lab["image"], "rb") as f:
        lab["image_bytes"] = f.read()
    sys.path.insert(0, os.path.join(lab["source"], "tests", "integration"))
    return lab


def flashed(lab, name):
    path = os.path.join(lab["flash"][name], "image-10000.bin")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def forget_flash(lab, name):
    path = os.path.join(lab["flash"][name], "image-10000.bin")
    if os.path.exists(path):
        os.unlink(path)


def console_answers(console, prompt):
    """The console talks to the unit: an empty line gets the prompt back."""
    assert console.state is BindingState.active
    console.settle(0.05, timeout=2.0)
    console.write(b"\r")
    console.expect(prompt, timeout=5)


def flash_watching(flasher, console, **kwargs):
    """Flashes and notes, at every event, whether the console was active."""
    console_states = set()
    events = []

    def watch(event):
        events.append(event)
        console_states.add(console.state)

    return flasher.flash(on_event=watch, **kwargs), events, console_states


# The main target is the shipped env.yaml's: a NetworkSerialPort with
# telnet(rfc2217). The console talks to the unit before and after; while the
# runner holds the port the console is off it (with max-connections: 1 the
# station would refuse the runner otherwise).
def test_clean_flash_over_rfc2217_and_the_console_comes_back(target, lab, tmp_path):
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    console_answers(console, ">")
    forget_flash(lab, "main")
    flasher.output_dir = str(tmp_path)
    try:
        report, events, console_states = flash_watching(flasher, console)
    finally:
        flasher.output_dir = None
    assert console_states == {BindingState.bound}
    assert flashed(lab, "main") == lab["image_bytes"]
    unit = report["units"][0]
    assert report["exitStatus"] == 0
    assert unit["link"] == "device rfc2217://127.0.0.1:%d" % lab["ports"]["main"]
    assert unit["result"] == "succeeded" and unit["lastMessage"] == SUCCESS
    upload = unit["uploads"][0]
    assert upload["complete"] and upload["bytesSent"] == len(lab["image_bytes"])
    assert [e["event"] for e in events][0] == "run-start" and events[-1]["event"] == "run-end"
    assert any(e["event"] == "upload-end" and e["complete"] for e in events)
    # The events and the report the driver kept are the runner's as
    # documented (tests/integration's schema checks, found through lab.json).
    import validate_events
    import validate_report
    with open(tmp_path / "pellomar-events.jsonl", encoding="utf-8", newline="") as f:
        lines = f.readlines()
    assert [json.loads(line) for line in lines] == events
    schema = validate_report.schema_from(os.path.join(lab["source"], "docs", "events.md"))
    assert list(validate_events.problems(schema, lines, False)) == []
    assert json.loads((tmp_path / "pellomar-report.json").read_text(encoding="utf-8")) == report
    report_schema = validate_report.schema_from(os.path.join(lab["source"], "docs", "report.md"))
    assert list(jsonschema.Draft7Validator(report_schema).iter_errors(report)) == []
    assert (tmp_path / "pellomar.log").stat().st_size > 0
    console_answers(console, ">")


def test_failing_run_raises_with_its_last_message_and_gives_the_console_back(target, lab):
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    console_answers(console, ">")
    with pytest.raises(PellomarError) as raised:
        flasher.flash("missing")
    e = raised.value
    assert e.exit_status == 1
    assert e.last_message == "Script file reading terminated by user/error(s)."
    assert e.report["units"][0]["result"] == "failed"
    assert "Pellomar: Error! Unable to open file missing.bin. Cannot upload file." in e.messages
    text = str(e)
    assert text.startswith("pellomar-run on rfc2217://127.0.0.1:%d failed with exit status 1: "
                           "Script file reading terminated by user/error(s)." % lab["ports"]["main"])
    assert "Error! Unable to open file missing.bin" in text
    assert e.events[-1] == dict(e.events[-1], event="run-end", exitStatus=1)
    console_answers(console, ">")


# Someone else holds the station's port (a terminal left open): the
# station turns the runner away, and the run fails with the runner's note.
def test_port_held_by_another_client_fails_the_run(target, lab):
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    target.deactivate(console)
    other = socket.create_connection(("127.0.0.1", lab["ports"]["main"]))
    try:
        with pytest.raises(PellomarError) as raised:
            flasher.flash()
    finally:
        other.close()
    e = raised.value
    assert e.exit_status == 2
    assert "is not responding/being used by other applications" in e.last_message
    target.activate(console)
    console_answers(console, ">")


# A run that ends before any unit does (here a script that is not there)
# leaves no report: the runner's own line is the message.
def test_run_without_a_report_raises_with_the_runners_line(target, lab, tmp_path):
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    with pytest.raises(PellomarError) as raised:
        flasher.flash(str(tmp_path / "absent.sld"))
    e = raised.value
    assert e.exit_status == 2 and e.report is None
    assert "absent.sld" in e.last_message and e.last_message in str(e)
    console_answers(console, ">")


# The other two links the driver makes: socket:// for a raw export and
# --device PATH for a RawSerialPort.
@pytest.mark.parametrize("name, link", [("raw", "device socket://127.0.0.1:{port}"), ("local", "device {pty}")])
def test_raw_export_and_local_port_flash(env, lab, name, link):
    target = env.get_target(name)
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    console_answers(console, ">")
    forget_flash(lab, name)
    report, _, console_states = flash_watching(flasher, console)
    assert console_states == {BindingState.bound}
    assert flashed(lab, name) == lab["image_bytes"]
    port = target.get_resource("NetworkSerialPort" if name == "raw" else "RawSerialPort")
    assert report["units"][0]["link"] == link.format(port=lab["ports"].get(name), pty=port.port)
    console_answers(console, ">")


# A run that outlives the driver's timeout is stopped (SIGTERM) and fails.
# The script starts the application and then waits seconds for the loader's
# prompt, which the application does not show.
def test_run_past_its_timeout_is_stopped_and_fails(env, lab, tmp_path):
    target = env.get_target("raw")
    console = target.get_driver("SerialDriver")
    flasher = target.get_driver("PellomarDriver")
    slow = tmp_path / "slow.sld"
    slow.write_text('_SC "RUN"\n_TC "^M"\n_FI\n')
    flasher.timeout = 1.0
    try:
        with pytest.raises(PellomarError) as raised:
            flasher.flash(str(slow))
    finally:
        flasher.timeout = 1800.0
    e = raised.value
    assert "did not end within 1 s and was stopped" in str(e)
    assert e.exit_status == 143
    assert e.events[-1]["event"] == "run-end"
    console_answers(console, "#")


# The strategy of the shipped env.yaml: flashes, then boots the application
# on the console.
def test_strategy_flashes_then_boots(target, strategy, lab):
    forget_flash(lab, "main")
    strategy.transition("booted")
    assert flashed(lab, "main") == lab["image_bytes"]
    console = target.get_driver("SerialDriver")
    console.write(b"MODE?\r")
    console.expect("APPLICATION", timeout=5)
    console_answers(console, "#")

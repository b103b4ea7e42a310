"""PellomarDriver: flashes a labgrid target's unit with pellomar-run over the
target's own serial port.

The port is one of labgrid's serial resources: a NetworkSerialPort (a
station's ser2net, RFC 2217 or raw TCP, also one that a coordinator hands
out), a RawSerialPort or a USBSerialPort. The console on that port (the
SerialDriver, and whatever else is active on it) is taken off while
pellomar-run holds the port and given back when the run ends, so that a test
can talk to the unit before and after the flash over the same line.
"""
import json
import logging
import os
import subprocess
import tempfile
import threading

import attr

from labgrid.binding import BindingState
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.resource import NetworkSerialPort
from labgrid.step import step
from labgrid.util.proxy import proxymanager

__all__ = ["PellomarDriver", "PellomarError"]

# How much of the runner's own output an error keeps (usage errors and the
# like come before any report is written).
_KEPT_OUTPUT_LINES = 200


@attr.s(eq=False)
class PellomarError(ExecutionError):
    """A pellomar-run that did not flash what its script asked for.

    ``exit_status`` is pellomar-run's, ``last_message`` the unit's last message
    as the report and the summary give it, ``messages`` the message boxes and
    the runner's own lines about the unit ("Pellomar: Error! ..."), ``report``
    the parsed report (None when the run wrote none) and ``events`` the run's
    events, parsed.
    """

    exit_status = attr.ib(default=None)
    last_message = attr.ib(default=None)
    messages = attr.ib(default=attr.Factory(list))
    report = attr.ib(default=None)
    events = attr.ib(default=attr.Factory(list))

    def __str__(self):
        return self.msg


@target_factory.reg_driver
@attr.s(eq=False)
class PellomarDriver(Driver):
    """Runs a Pellomar script (.sld) against the unit on the bound serial port.

    Args:
        script (str): the script: a key of the environment's ``images`` or a
            path (relative to the environment file)
        settings (str): optional settings file (LoaderDefault.ini), as a key
            of ``images`` or a path; without it pellomar-run reads
            LoaderDefault.ini from the working folder when there is one
        workdir (str): the run's working folder, from which the script's
            relative paths (``_LF``) are taken (relative to the environment
            file); default the script's folder
        answer (str): ``ok`` or ``cancel`` for the script's ``_DQ`` question
            (default: pellomar-run's, Cancel)
        args (list): further pellomar-run options
        output_dir (str): a folder (relative to the environment file) that
            keeps the last run's report (pellomar-report.json), events
            (pellomar-events.jsonl) and transcript (pellomar.log); default
            none: they are not kept
        timeout (float): seconds after which a run that has not ended is
            stopped (SIGTERM) and the flash fails; default 1800
    """

    bindings = {"port": {"NetworkSerialPort", "RawSerialPort", "USBSerialPort"}}

    script = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    settings = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    workdir = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    answer = attr.ib(default=None, validator=attr.validators.optional(attr.validators.in_(["ok", "cancel"])))
    args = attr.ib(default=attr.Factory(list), validator=attr.validators.instance_of(list))
    output_dir = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    timeout = attr.ib(default=1800.0, validator=attr.validators.instance_of((int, float)))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(self.display_name)
        self.report = None
        self.events = []

    def on_activate(self):
        pass

    def on_deactivate(self):
        pass

    def link_arguments(self):
        """pellomar-run's options for the bound port: ``--device`` with a
        device path or a network port name, and ``--baud`` with the port's
        speed."""
        port = self.port
        if isinstance(port, NetworkSerialPort):
            schemes = {"rfc2217": "rfc2217", "raw": "socket"}
            if port.protocol not in schemes:
                raise ExecutionError(
                    f"{port.display_name}: protocol {port.protocol!r} is not one pellomar-run speaks (rfc2217, raw)")
            # Through the coordinator's SSH forward where the place needs one.
            host, tcp_port = proxymanager.get_host_and_port(port)
            if ":" in host:
                host = f"[{host}]"
            device = f"{schemes[port.protocol]}://{host}:{tcp_port}"
        else:
            if not port.port:
                raise ExecutionError(f"{port.display_name} has no device (is the adapter there?)")
            device = port.port
        return ["--device", device, "--baud", str(port.speed)]

    @Driver.check_active
    @step(args=["script"])
    def flash(self, script=None, *, settings=None, args=None, on_event=None):
        """Runs the script (default: the driver's) and returns the run's
        report (docs/report.md) as a dict.

        ``on_event`` is called with each event (docs/events.md) as it comes.
        Raises PellomarError when the run did not succeed, with the last
        message and the exit status; the port's console is given back
        either way.
        """
        script = self._resolve(script if script is not None else self.script)
        if script is None:
            raise ExecutionError("PellomarDriver: no script to run (give one in the environment or to flash())")
        settings = self._resolve(settings if settings is not None else self.settings)
        command = [self._tool()] + self.link_arguments()
        if settings is not None:
            command += ["--settings", settings]
        if self.answer is not None:
            command += ["--answer", self.answer]
        command += list(self.args if args is None else args)

        taken = self._take_port()
        failure = None
        try:
            return self._run(command, script, on_event)
        except BaseException as e:
            failure = e
            raise
        finally:
            self._give_back(taken, failure)

    def _run(self, command, script, on_event):
        keep = self.output_dir is not None
        if keep:
            folder = self._folder(self.output_dir)
            os.makedirs(folder, exist_ok=True)
            tmp = None
        else:
            tmp = tempfile.TemporaryDirectory(prefix="pellomar-labgrid-")
            folder = tmp.name
        try:
            report_path = os.path.join(folder, "pellomar-report.json")
            events_path = os.path.join(folder, "pellomar-events.jsonl")
            # A report left by an earlier run must not pass for this one's.
            for path in (report_path, events_path):
                if os.path.exists(path):
                    os.unlink(path)
            command = command + ["--report", report_path, "--events", "-"]
            if keep:
                command += ["--log", os.path.join(folder, "pellomar.log")]
            command.append(script)
            workdir = self._folder(self.workdir) if self.workdir else os.path.dirname(script)
            self.logger.debug("Running %s in %s", " ".join(command), workdir)
            status, events, output, timed_out = self._execute(command, workdir, events_path if keep else None,
                                                              on_event)
            self.events = events
            self.report = _read_report(report_path)
            return self._outcome(command, status, events, output, timed_out)
        finally:
            if tmp is not None:
                tmp.cleanup()

    def _execute(self, command, workdir, events_copy, on_event):
        try:
            proc = subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, encoding="utf-8", errors="replace")
        except OSError as e:
            raise ExecutionError(f"cannot start {command[0]} in {workdir}: {e.strerror}") from e
        output = []

        def read_console():
            for line in proc.stderr:
                line = line.rstrip("\n")
                self.logger.info("%s", line)
                output.append(line)
                del output[:-_KEPT_OUTPUT_LINES]

        console = threading.Thread(target=read_console, daemon=True)
        console.start()
        expired = threading.Event()

        def stop():
            expired.set()
            proc.terminate()

        timer = threading.Timer(self.timeout, stop)
        timer.start()
        events = []
        copy = open(events_copy, "w", encoding="utf-8") if events_copy else None
        try:
            for line in proc.stdout:
                if copy:
                    copy.write(line)
                try:
                    event = json.loads(line)
                except ValueError:
                    self.logger.warning("not an event: %s", line.rstrip("\n"))
                    continue
                events.append(event)
                self.logger.debug("event %s", line.rstrip("\n"))
                if on_event is not None:
                    on_event(event)
            status = proc.wait()
        finally:
            timer.cancel()
            if proc.poll() is None:
                # The caller gave up (an exception, Ctrl-C): the runner stops
                # as on SIGTERM, which still ends its unit cleanly.
                proc.terminate()
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            console.join(timeout=5)
            if copy:
                copy.close()
        return status, events, output, expired.is_set()

    def _outcome(self, command, status, events, output, timed_out):
        report = self.report
        unit = report["units"][0] if report and report.get("units") else {}
        ends = [e for e in events if e.get("event") == "unit-end"]
        last_message = unit.get("lastMessage") or (ends[-1].get("lastMessage") if ends else None)
        if (status == 0 and not timed_out and report is not None and report.get("exitStatus") == 0
                and report.get("units") and all(u.get("result") == "succeeded" for u in report["units"])):
            self.logger.info("flashed: %s", last_message)
            return report
        if last_message is None and output:
            last_message = output[-1]
        device = command[command.index("--device") + 1]
        if timed_out:
            what = f"pellomar-run on {device} did not end within {self.timeout:g} s and was stopped"
        elif status == 0:
            what = f"pellomar-run on {device} ended with exit status 0 but left no report of a success"
        else:
            what = f"pellomar-run on {device} failed with exit status {status}"
        messages = _messages(unit, events)
        text = f"{what}: {last_message}" if last_message else what
        for m in messages:
            if m != last_message:
                text += "\n  " + m
        raise PellomarError(text, stderr=list(output), exit_status=status, last_message=last_message,
                            messages=messages, report=report, events=events)

    def _take_port(self):
        # Every other driver active on the port (the console) lets go of it;
        # deactivate also takes down what is built on that driver (a shell).
        taken = []
        for client in sorted(self.port.clients, key=lambda c: self.target.drivers.index(c)):
            if client is self or client.state is not BindingState.active:
                continue
            self.logger.debug("Taking %s off the port while flashing", client.display_name)
            self.target.deactivate(client)
            taken.append(client)
        return taken

    def _give_back(self, taken, failure):
        # Only the drivers on the port itself come back: a shell or a
        # bootloader driver above the console would meet a unit that now runs
        # what was just flashed, which the strategy knows and this driver
        # does not.
        for client in taken:
            try:
                self.target.activate(client)
            except Exception:  # pylint: disable=broad-except
                if failure is None:
                    raise
                self.logger.exception("Could not give %s back after a failed flash", client.display_name)

    def _tool(self):
        env = self.target.env
        tool = env.config.get_tool("pellomar-run") if env else None
        return tool or "pellomar-run"

    def _folder(self, path):
        env = self.target.env
        return env.config.resolve_path(path) if env else os.path.abspath(path)

    def _resolve(self, name):
        if name is None:
            return None
        env = self.target.env
        if env is None:
            return os.path.abspath(name)
        try:
            return env.config.get_image_path(name)
        except KeyError:
            return env.config.resolve_path(name)


def _read_report(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _messages(unit, events):
    """The message boxes and the runner's own lines about the unit, in order."""
    if unit.get("messages"):
        return [(f"{m['caption']}: {m['text']}" if m.get("caption") else m["text"])
                for m in unit["messages"] if m.get("kind") in ("message", "error")]
    return [(f"{e['caption']}: {e['text']}" if e.get("caption") else e["text"])
            for e in events if e.get("event") in ("message", "error")]

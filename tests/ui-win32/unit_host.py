#!/usr/bin/env python3
"""The simulated unit for the desktop tool's tests under wine: starts
pellomar-unit (a Linux program) on request, on loopback TCP or on a
pseudo-terminal linked where the wine prefix maps a COM port, and tells the
test what a run flashed.

    unit_host.py --unit PATH --link DIR/com8 -- RUNNER test.exe ARGS...

Runs the test program and serves it meanwhile on a loopback control port,
named in PELLOMAR_UNIT_CONTROL. One line per request, one line per answer
("OK ..." or "ERR why"); LINK in a request stands for --link's path:

    START OPTION...   a fresh unit with these options (and a flash folder
                      of its own), once it is ready  -> OK tcp 127.0.0.1:N
                                                         OK pty /dev/pts/N
    IMAGE ADDRESS     the image flashed at ADDRESS, hex -> OK 6869 (- for none)
    STOP              the unit ends                     -> OK
    PTYROOM           how many bytes a pseudo-terminal takes in before
                      anybody reads them                -> OK 21072

A unit ends with its control connection at the latest. The exit status is
the test program's.
"""
import argparse
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty


# Every unit still running, so that none outlives the test program.
RUNNING = set()
RUNNING_LOCK = threading.Lock()


class Unit:
    def __init__(self, program, args):
        self.flash = tempfile.mkdtemp(prefix="pellomar-flash-")
        self.proc = subprocess.Popen([program, "--flash-dir", self.flash] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with RUNNING_LOCK:
            RUNNING.add(self)
        self.endpoints = []
        deadline = time.monotonic() + 10
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith(("tcp ", "pty ")):
                self.endpoints.append(line)
            if line == "ready" or time.monotonic() > deadline:
                break
        # Whatever it prints later is not waited for.
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for _ in self.proc.stdout:
            pass

    def image(self, address):
        path = os.path.join(self.flash, "image-%s.bin" % address)
        if not os.path.exists(path):
            return "-"
        with open(path, "rb") as f:
            return f.read().hex() or "-"

    def stop(self):
        with RUNNING_LOCK:
            RUNNING.discard(self)
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.flash, ignore_errors=True)


def pty_room():
    """How far a writer on a pseudo-terminal (raw, as pellomar-unit sets its
    own) gets ahead of a reader that reads nothing: the most that writes of a
    few sizes, the tool's upload blocks among them, put in. The kernel moves
    the bytes on to the reading side's buffer by itself, so a write that is
    refused is tried again after a while before the pseudo-terminal counts
    as full."""
    most = 0
    for size in (100, 1000, 2000, 4096):
        master, slave = pty.openpty()
        try:
            tty.setraw(slave)
            os.set_blocking(slave, False)
            taken = 0
            block = bytes(size)
            while taken < 1 << 24:
                try:
                    taken += os.write(slave, block)
                except BlockingIOError:
                    time.sleep(0.05)
                    try:
                        taken += os.write(slave, block)
                    except BlockingIOError:
                        break
            most = max(most, taken)
        finally:
            os.close(slave)
            os.close(master)
    return most


def serve(conn, program, link):
    unit = None
    reader = conn.makefile("r")
    try:
        for line in reader:
            words = line.split()
            if not words:
                continue
            cmd, args = words[0], words[1:]
            reply = "OK"
            if cmd == "START":
                if unit:
                    unit.stop()
                unit = Unit(program, [link if a == "LINK" else a for a in args])
                if unit.endpoints:
                    reply = "OK " + " ".join(unit.endpoints)
                else:
                    reply = "ERR pellomar-unit did not start"
            elif cmd == "PTYROOM":
                reply = "OK %d" % pty_room()
            elif unit is None:
                reply = "ERR no unit"
            elif cmd == "IMAGE" and args:
                reply = "OK " + unit.image(args[0])
            elif cmd == "STOP":
                unit.stop()
                unit = None
            else:
                reply = "ERR unknown request"
            conn.sendall((reply + "\n").encode())
    except OSError:
        pass
    finally:
        if unit:
            unit.stop()
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unit", required=True, help="the Linux pellomar-unit")
    parser.add_argument("--link", required=True, help="where the wine prefix's COM port points")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no test program")
    program = os.environ.get("PELLOMAR_UNIT_BINARY", options.unit)
    if not os.access(program, os.X_OK):
        print("unit_host.py: no pellomar-unit at %s (build it for Linux first: scripts/test-windows.sh does)"
              % program, file=sys.stderr)
        return 2
    os.makedirs(os.path.dirname(os.path.abspath(options.link)), exist_ok=True)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, program, options.link), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    env = dict(os.environ, PELLOMAR_UNIT_CONTROL="127.0.0.1:%d" % listener.getsockname()[1])
    status = subprocess.call(command, env=env)
    listener.close()
    with RUNNING_LOCK:
        left = list(RUNNING)
    for unit in left:
        unit.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())

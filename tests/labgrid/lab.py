#!/usr/bin/env python3
"""Sets up a small lab on this machine and runs the labgrid tests in it.

usage: lab.py SOURCE_DIR PELLOMAR_RUN PELLOMAR_UNIT [PYTEST ARGS...]

The lab: three simulated units (pellomar-unit on pseudo-terminals, paced at
115200 baud, each with a flash folder of its own), two of them exported by
Debian's ser2net on 127.0.0.1 (one telnet(rfc2217), one raw), on free ports,
with a YAML file of the lab's own. The environment file the tests run with
is contrib/labgrid/env.yaml as shipped, pointed at the lab (its
NetworkSerialPort's port, the script, this build's pellomar-run), and two
more targets: a raw export and a RawSerialPort on the third unit's
pseudo-terminal. lab.json beside it tells the tests where the flash folders
and the image are. Then Debian's pytest runs test_pellomar_driver.py with
labgrid's plugin (--lg-env). Exit status: pytest's; 2 when the lab does not
come up. Everything the lab started is stopped by its process id.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import yaml

BAUD = 115200
IMAGE_SIZE = 6000
HERE = os.path.dirname(os.path.abspath(__file__))

FLASH_SCRIPT = """\
; Flashes image.bin: into the loader, check the board, upload, and see the
; prompt again.
_TC "^M"
_QC "BOARD?"
_CN "DEMO BOARD" _DM "This is not the demo board: nothing is flashed"
_CN "DEMO BOARD" _FI
_LF image.bin
_LA 10000
_LV 1.00
_LP 1
_LD
_WP
_FI
"""

# A script whose upload file is not there: the run fails on its own, quickly.
MISSING_SCRIPT = """\
_TC "^M"
_LF missing.bin
_LA 10000
_LV 1.00
_LD
_FI
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Unit:
    def __init__(self, program, folder, name):
        self.flash = os.path.join(folder, "flash-" + name)
        os.makedirs(self.flash)
        self.log = open(os.path.join(folder, name + ".err"), "w")
        self.proc = subprocess.Popen(
            [program, "--no-tcp", "--pty", "--baud", str(BAUD), "--start-in-loader", "--flash-dir", self.flash],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.pty = None
        for line in self.proc.stdout:
            if line.startswith("pty "):
                self.pty = line.split()[1]
            if line.strip() == "ready":
                break
        if self.pty is None:
            raise RuntimeError("pellomar-unit did not start: see " + self.log.name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.log.close()


class Ser2net:
    def __init__(self, folder, exports):
        """exports: (pty, rfc2217) pairs; self.ports the TCP port of each."""
        self.ports = [free_port() for _ in exports]
        config = os.path.join(folder, "ser2net.yaml")
        with open(config, "w") as f:
            for i, ((pty, rfc2217), port) in enumerate(zip(exports, self.ports)):
                f.write("connection: &unit%d\n  accepter: %stcp,127.0.0.1,%d\n"
                        "  connector: serialdev,%s,%dn81,local\n  options:\n    max-connections: 1\n"
                        % (i, "telnet(rfc2217)," if rfc2217 else "", port, pty, BAUD))
        program = shutil.which("ser2net") or "/usr/sbin/ser2net"
        self.log = open(os.path.join(folder, "ser2net.out"), "w")
        self.proc = subprocess.Popen([program, "-n", "-u", "-c", config, "-P", os.path.join(folder, "ser2net.pid")],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 5
        waiting = list(self.ports)
        while waiting and time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", waiting[0]), timeout=0.2).close()
                waiting.pop(0)
            except OSError:
                time.sleep(0.02)
        if waiting:
            raise RuntimeError("ser2net does not take connections on port %d" % waiting[0])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def environment(source, run_program, folder, main_port, raw_port, local_pty):
    with open(os.path.join(source, "contrib", "labgrid", "env.yaml")) as f:
        env = yaml.safe_load(f)
    main = env["targets"]["main"]
    main["resources"]["NetworkSerialPort"].update(host="127.0.0.1", port=main_port, speed=BAUD)
    main["drivers"]["PellomarDriver"].pop("output_dir", None)
    env["images"] = {"flash": os.path.join(folder, "flash.sld"), "missing": os.path.join(folder, "missing.sld")}
    env["tools"] = {"pellomar-run": os.path.abspath(run_program)}
    drivers = {"SerialDriver": {}, "PellomarDriver": {"script": "flash"}}
    env["targets"]["raw"] = {
        "resources": {"NetworkSerialPort": {"host": "127.0.0.1", "port": raw_port, "speed": BAUD,
                                            "protocol": "raw"}},
        "drivers": dict(drivers)}
    env["targets"]["local"] = {
        "resources": {"RawSerialPort": {"port": local_pty, "speed": BAUD}},
        "drivers": dict(drivers)}
    path = os.path.join(folder, "env.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(env, f, sort_keys=False)
    return path


def main():
    source, run_program, unit_program = sys.argv[1:4]
    pytest_args = sys.argv[4:]
    folder = tempfile.mkdtemp(prefix="pellomar-labgrid-")
    started = []
    try:
        try:
            units = {}
            for name in ("main", "raw", "local"):
                units[name] = Unit(unit_program, folder, name)
                started.append(units[name])
            ser2net = Ser2net(folder, [(units["main"].pty, True), (units["raw"].pty, False)])
            started.append(ser2net)
        except (OSError, RuntimeError) as e:
            print("lab.py: the lab did not come up: %s" % e)
            return 2
        image = bytes((i * 7 + (i >> 8) * 13) & 0xFF for i in range(IMAGE_SIZE))
        with open(os.path.join(folder, "image.bin"), "wb") as f:
            f.write(image)
        for name, text in (("flash.sld", FLASH_SCRIPT), ("missing.sld", MISSING_SCRIPT)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        env_file = environment(source, run_program, folder, ser2net.ports[0], ser2net.ports[1], units["local"].pty)
        with open(os.path.join(folder, "lab.json"), "w") as f:
            json.dump({"image": os.path.join(folder, "image.bin"), "source": source,
                       "flash": {name: u.flash for name, u in units.items()},
                       "ports": {"main": ser2net.ports[0], "raw": ser2net.ports[1]}}, f)
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
                   PYTHONPATH=os.pathsep.join(filter(None, [os.path.join(source, "contrib", "labgrid"),
                                                           os.environ.get("PYTHONPATH")])))
        command = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "--rootdir", folder,
                   "--lg-env", env_file, os.path.join(HERE, "test_pellomar_driver.py")] + pytest_args
        return subprocess.call(command, cwd=folder, env=env)
    finally:
        for thing in reversed(started):
            thing.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

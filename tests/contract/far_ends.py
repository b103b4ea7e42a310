#!/usr/bin/env python3
"""The far ends for the Windows contract tests: a device behind a COM port
and a server on 127.0.0.1, both on the Linux side of wine.

Runs a test program (under wine) and, while it runs, serves the device side:
each control connection on 127.0.0.1 gets a fresh pseudo-terminal, linked
where wine's COM port points (--link), and a thread that reads what the tool
sends as a unit's UART would, whatever the tool's thread does meanwhile. It
serves the server side of the socket rows too: a reset made in wine leaves
as an orderly close, so the peer that resets is a Linux socket.

    far_ends.py --link DIR/com7 -- WINE_RUNNER test.exe ARGS...

The test program finds the control port in PELLOMAR_DEVICE_CONTROL. One
line per request, one line per answer ("OK ..." or "ERR why"); bytes go
as hex, "-" for none:

    OPEN                 a new pty behind the link        -> OK /dev/pts/N
    RECEIVED             what the device got so far (hex) -> OK 6869
    SEND hex             the device sends these bytes     -> OK
    ECHO 1|0             echo what arrives                -> OK
    ANSWER ms hex        answer a carriage return after ms -> OK
    GOAWAY               the device goes away (pty closed) -> OK

    EXPORT raw|rfc2217   a new pty exported by ser2net on 127.0.0.1, raw or
                         telnet(rfc2217): the device requests above act on it,
                         GOAWAY stops ser2net               -> OK port
    BAUD                 the baud rate of the exported pty  -> OK 115200

    LISTEN               a listener on 127.0.0.1          -> OK port
    ACCEPT               wait (2 s) for the tool to connect -> OK
    PEERRECEIVED         what the server got so far (hex)  -> OK 6869
    PEERSEND hex         the server sends these bytes      -> OK
    PEERCLOSE            orderly close (FIN)               -> OK
    PEERRESET            reset (RST)                       -> OK

The pty and the server end with their control connection. The exit status is the test
program's.
"""
import argparse
import os
import shutil
import tempfile
import termios
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import tty


class Device:
    def __init__(self, link=None):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.lock = threading.Lock()
        self.received = b""
        self.echo = False
        self.answer = b""
        self.delay = 0
        self.stop = False
        # Point the link at the new pty in one step: wine never sees it missing.
        self.link = link
        if link:
            tmp = link + ".new"
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(self.path, tmp)
            os.replace(tmp, link)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def write_all(self, data):
        done = 0
        deadline = time.monotonic() + 5
        while done < len(data) and self.master >= 0 and time.monotonic() < deadline:
            try:
                done += os.write(self.master, data[done:])
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                return

    def send(self, data):
        with self.lock:
            self.write_all(data)

    def run(self):
        while not self.stop:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.005)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                time.sleep(0.005)
                continue
            answer = b""
            with self.lock:
                self.received += data
                if self.echo:
                    self.write_all(data)
                if self.answer and b"\r" in data:
                    answer, delay = self.answer, self.delay
            if answer:
                time.sleep(delay / 1000.0)
                self.send(answer)

    def line(self):
        # The pseudo-terminal's settings as the tool left them: rate and
        # RTS/CTS flow control.
        attrs = termios.tcgetattr(self.slave)
        rates = {getattr(termios, "B%d" % r): r for r in (9600, 19200, 38400, 57600, 115200, 230400)}
        rate = rates.get(attrs[5], 0)
        return "%d %d" % (rate, 1 if attrs[2] & termios.CRTSCTS else 0)

    def go_away(self):
        self.stop = True
        self.thread.join()
        # The device's name goes with it, as a USB adapter's COM port does:
        # a link left behind could lead to whoever gets the pty's number next.
        try:
            if self.link and os.readlink(self.link) == self.path:
                os.unlink(self.link)
        except OSError:
            pass
        with self.lock:
            for fd in (self.master, self.slave):
                if fd >= 0:
                    os.close(fd)
            self.master = self.slave = -1


SPEEDS = {getattr(termios, "B%d" % b): b for b in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
                                                   460800, 921600) if hasattr(termios, "B%d" % b)}


class Export:
    """A pty device exported by Debian's ser2net, started with a YAML file of
    its own in the foreground and stopped by its process id."""

    def __init__(self, rfc2217):
        self.device = Device()
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.dir = tempfile.mkdtemp(prefix="pellomar-ser2net-")
        yaml = os.path.join(self.dir, "ser2net.yaml")
        with open(yaml, "w") as f:
            f.write("connection: &unit\n  accepter: %stcp,127.0.0.1,%d\n  connector: serialdev,%s,38400n81,local\n"
                    "  options:\n    max-connections: 1\n"
                    % ("telnet(rfc2217)," if rfc2217 else "", self.port, self.device.path))
        self.proc = subprocess.Popen(["ser2net", "-n", "-u", "-c", yaml, "-P", os.path.join(self.dir, "pid")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.01)

    def baud(self):
        fd = os.open(self.device.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return SPEEDS.get(termios.tcgetattr(fd)[5], 0)
        finally:
            os.close(fd)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()

    def close(self):
        self.stop()
        self.device.go_away()
        shutil.rmtree(self.dir, ignore_errors=True)


class Server:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.received = b""

    def accept(self):
        self.listener.settimeout(2)
        self.conn, _ = self.listener.accept()
        self.conn.setblocking(False)

    def take(self):
        while self.conn:
            try:
                data = self.conn.recv(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            if not data:
                return
            self.received += data

    def send(self, data):
        self.conn.setblocking(True)
        self.conn.sendall(data)
        self.conn.setblocking(False)

    def end(self, reset):
        if not self.conn:
            return
        if reset:
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()
        self.conn = None

    def close(self):
        self.end(False)
        self.listener.close()


def unhex(words, i):
    text = words[i] if len(words) > i else "-"
    return b"" if text == "-" else bytes.fromhex(text)


def serve(conn, link):
    device = None
    server = None
    export = None
    reader = conn.makefile("rb")
    try:
        for line in reader:
            words = line.decode().split()
            if not words:
                continue
            cmd, args = words[0], words[1:]
            reply = "OK"
            if cmd == "LISTEN":
                if server:
                    server.close()
                server = Server()
                reply = "OK %d" % server.port
            elif cmd.startswith("PEER") or cmd == "ACCEPT":
                if server is None:
                    reply = "ERR no server"
                elif cmd == "ACCEPT":
                    try:
                        server.accept()
                    except OSError as e:
                        reply = "ERR " + str(e)
                elif cmd == "PEERRECEIVED":
                    server.take()
                    reply = "OK " + server.received.hex()
                elif cmd == "PEERSEND":
                    server.send(unhex(args, 0))
                elif cmd == "PEERCLOSE":
                    server.end(False)
                elif cmd == "PEERRESET":
                    server.end(True)
                else:
                    reply = "ERR unknown request"
            elif cmd == "EXPORT":
                if export:
                    export.close()
                export = Export(args == ["rfc2217"])
                device = export.device
                reply = "OK %d" % export.port
            elif cmd == "BAUD":
                reply = "OK %d" % export.baud() if export else "ERR no export"
            elif cmd == "OPEN":
                if device:
                    device.go_away()
                device = Device(link)
                reply = "OK " + device.path
            elif device is None:
                reply = "ERR no device"
            elif cmd == "RECEIVED":
                with device.lock:
                    reply = "OK " + device.received.hex()
            elif cmd == "SEND":
                device.send(unhex(args, 0))
            elif cmd == "ECHO":
                device.echo = args == ["1"]
            elif cmd == "ANSWER":
                with device.lock:
                    device.delay = int(args[0])
                    device.answer = unhex(args, 1)
            elif cmd == "GOAWAY":
                if export:
                    export.stop()
                else:
                    device.go_away()
            elif cmd == "LINE":
                reply = "OK " + device.line()
            else:
                reply = "ERR unknown request"
            conn.sendall((reply + "\n").encode())
    except OSError:
        pass
    finally:
        if export:
            export.close()
        elif device:
            device.go_away()
        if server:
            server.close()
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--link", required=True, help="where wine's COM port link points")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no test program")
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
            threading.Thread(target=serve, args=(conn, options.link), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    env = dict(os.environ, PELLOMAR_DEVICE_CONTROL="127.0.0.1:%d" % listener.getsockname()[1])
    status = subprocess.call(command, env=env)
    listener.close()
    return status


if __name__ == "__main__":
    sys.exit(main())

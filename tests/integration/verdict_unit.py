#!/usr/bin/env python3
"""A loader of the tests' own that refuses every image with its own words.

usage: verdict_unit.py VERDICT
Listens on 127.0.0.1 on a free port and prints "tcp 127.0.0.1:PORT" and
"ready", as pellomar-unit does. In loader mode (prompt '>') from the start:
a line answers CR LF and the prompt; an upload header "LF ADDRESS SIZE
CHECKSUM VERSION" takes SIZE raw bytes and answers CR LF, VERDICT, CR LF
and the prompt (pellomar-unit's own answers have no such verdict). One
connection after another, until it is stopped.
"""
import socket
import sys


def serve(conn, verdict):
    line = b""
    data_left = 0
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return
        for i, byte in enumerate(chunk):
            if data_left > 0:
                data_left -= 1
                if data_left == 0:
                    conn.sendall(b"\r\n" + verdict + b"\r\n>")
                continue
            c = bytes([byte])
            if c == b"\n":
                continue
            if c != b"\r":
                line += c
                continue
            fields = line.split()
            line = b""
            if len(fields) >= 4 and fields[0] == b"LF" and fields[2].isdigit():
                data_left = int(fields[2])
                if data_left == 0:
                    conn.sendall(b"\r\n" + verdict + b"\r\n>")
            else:
                conn.sendall(b"\r\n>")


def main():
    verdict = sys.argv[1].encode()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print("tcp 127.0.0.1:%d" % server.getsockname()[1])
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        with conn:
            try:
                serve(conn, verdict)
            except OSError:
                pass


if __name__ == "__main__":
    main()

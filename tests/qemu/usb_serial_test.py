#!/usr/bin/env python3
"""A real USB serial driver in the loop, without hardware.

QEMU (software emulation) gives a guest running Debian's own kernel an
emulated FTDI FT232 adapter (usb-serial: VID 0403, PID 6001, the serial
number given), which the kernel's real ftdi_sio driver binds to
/dev/ttyUSBn. Its data goes through a chardev to pellomar-unit on
127.0.0.1 on this side. Inside the guest pellomar-run lists the ports,
flashes through the driver by a usb: name and by a kernel name, and each
time the unit's "reset" line makes this script unplug the adapter and plug
it back through QEMU's monitor, under another ttyUSB number when another
adapter took its old one meanwhile.

The guest has no network at all; its console is this process's pipe, and
no device of this machine is given to it.

    usb_serial_test.py --kernel-dir DIR --bin-dir DIR --work DIR
"""

import argparse
import gzip
import io
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time

MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]

FLASH = (
    '_TC "^M"\n'
    "_LF image.bin\n"
    "_LA 20000\n"
    "_LV 2.1\n"
    "_LP 1\n"
    "_LD\n"
    '_SC "reset"\n'
    "_WP\n"
    '_SC "run"\n'
)

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /tmp /run/lock
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
for m in MODULES; do insmod /modules/$m.ko || echo "PLM insmod $m failed"; done
n=0
while [ ! -e /dev/ttyUSB0 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
# The ttyUSB that the adapter with serial number $1 is now.
tty_of() {
    for t in /sys/class/tty/ttyUSB*; do
        [ "$(cat $t/device/../../serial 2>/dev/null)" = "$1" ] && echo /dev/${t##*/}
    done
}
cd /work
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "PLM step list"
pellomar-run --list-ports; echo "PLM exit $?"
echo "PLM step json"
pellomar-run --list-ports --format json; echo "PLM exit $?"
echo "PLM step usbname"
pellomar-run --device usb:0403:6001:PLM001 --baud 115200 --log /tmp/run1.log flash.sld; echo "PLM exit $?"
echo "PLM log"; grep -E ' (com|status|msg) ' /tmp/run1.log
dev=$(tty_of PLM001)
echo "PLM step kernelname $dev"
pellomar-run --device $dev --log /tmp/run2.log flash.sld; echo "PLM exit $?"
echo "PLM log"; grep -E ' (com|status|msg) ' /tmp/run2.log
echo "PLM step after $(tty_of PLM001)"
echo "PLM step comvariable"
printf '_TC "^M"\n' > probe.sld
PELLOMAR_COM5=usb:0403:6001:PLM001 pellomar-run --com 5 probe.sld; echo "PLM exit $?"
PELLOMAR_COM5=usb:0403:6001:PLM001 pellomar-run --list-ports; echo "PLM exit $?"
echo "PLM done"
poweroff -f
""".replace("MODULES", " ".join(MODULES))


def cpio_newc(entries):
    """entries: (path, mode, data or link target) -> a newc archive."""
    out = io.BytesIO()
    ino = 1

    def header(name, mode, size, nlink=1):
        nonlocal ino
        fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, len(name) + 1, 0]
        ino += 1
        out.write(b"070701" + b"".join(b"%08x" % f for f in fields))
        out.write(name.encode() + b"\0")
        out.write(b"\0" * ((4 - out.tell() % 4) % 4))

    for path, mode, data in entries:
        header(path, mode, len(data))
        out.write(data)
        out.write(b"\0" * ((4 - out.tell() % 4) % 4))
    header("TRAILER!!!", 0, 0)
    return out.getvalue()


def libraries(binary):
    """The shared libraries a program loads, and its loader, as ldd tells."""
    found = []
    for line in subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            found.append(m.group(1))
    return found


def build_initramfs(args, image):
    kernel_modules = None
    for root, _, files in os.walk(args.kernel_dir):
        if "ftdi_sio.ko" in files:
            kernel_modules = os.path.dirname(os.path.dirname(root))  # .../drivers/usb
    if not kernel_modules:
        sys.exit("no ftdi_sio.ko under " + args.kernel_dir)
    entries = []
    dirs = set()

    def add_dir(path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d and d not in dirs:
                dirs.add(d)
                entries.append((d, stat.S_IFDIR | 0o755, b""))

    def add_file(path, data, mode=0o755):
        add_dir(os.path.dirname(path))
        entries.append((path.strip("/"), stat.S_IFREG | mode, data))

    add_file("/init", INIT.encode())
    add_file("/bin/busybox", open(args.busybox, "rb").read())
    for name in MODULES:
        for root, _, files in os.walk(kernel_modules):
            if name + ".ko" in files:
                add_file("/modules/" + name + ".ko", open(os.path.join(root, name + ".ko"), "rb").read(), 0o644)
                break
        else:
            sys.exit("module %s not found" % name)
    run = os.path.join(args.bin_dir, "src/cli/pellomar-run")
    add_file("/bin/pellomar-run", open(run, "rb").read())
    for lib in libraries(run):
        add_file(lib, open(os.path.realpath(lib), "rb").read())
    add_file("/work/flash.sld", FLASH.encode(), 0o644)
    add_file("/work/image.bin", image, 0o644)
    path = os.path.join(args.work, "initramfs.cpio.gz")
    with gzip.open(path, "wb", compresslevel=1) as f:
        f.write(cpio_newc(entries))
    return path


class Monitor:
    """QEMU's human monitor on a Unix socket in the work folder."""

    def __init__(self, path):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(10)
        self.read_prompt()

    def read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        answer = self.read_prompt()
        print("monitor: %s -> %s" % (text, answer.replace("\r", "").strip().splitlines()[1:]), flush=True)
        return answer


def adapter(device_id, chardev, serial):
    return "device_add usb-serial,id=%s,chardev=%s,serial=%s,always-plugged=on,bus=xhci.0" % (device_id, chardev, serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel-dir", required=True, help="the extracted linux-image package")
    parser.add_argument("--bin-dir", required=True, help="a build with src/cli/pellomar-run and src/unit/pellomar-unit")
    parser.add_argument("--work", required=True)
    parser.add_argument("--busybox", default="/bin/busybox")
    parser.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    flash_dir = os.path.join(args.work, "flash")
    shutil.rmtree(flash_dir, ignore_errors=True)
    os.makedirs(flash_dir)
    image = bytes((i * 37 + 11) % 256 for i in range(21000))
    vmlinuz = next(
        os.path.join(args.kernel_dir, "boot", f) for f in os.listdir(os.path.join(args.kernel_dir, "boot")) if f.startswith("vmlinuz")
    )
    initrd = build_initramfs(args, image)

    unit_log = os.path.join(args.work, "unit.log")
    unit = subprocess.Popen(
        [os.path.join(args.bin_dir, "src/unit/pellomar-unit"), "--port", "0", "--echo-tcp", "on", "--start-in-loader",
            "--flash-dir", flash_dir, "--log", unit_log],
        stdout=subprocess.PIPE, text=True)
    port = None
    for line in unit.stdout:
        m = re.match(r"tcp 127\.0\.0\.1:(\d+)", line)
        if m:
            port = m.group(1)
        if line.strip() == "ready":
            break
    if not port:
        sys.exit("pellomar-unit gave no port")

    monitor_path = os.path.join(args.work, "monitor.sock")
    if os.path.exists(monitor_path):
        os.unlink(monitor_path)
    qemu = subprocess.Popen(
        ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-nic", "none", "-display", "none",
            "-m", "1024", "-no-reboot", "-kernel", vmlinuz, "-initrd", initrd,
            "-append", "console=ttyS0 panic=-1 quiet",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-monitor", "unix:%s,server=on,wait=off" % monitor_path,
            "-chardev", "socket,id=c0,host=127.0.0.1,port=%s" % port,
            "-chardev", "null,id=c1", "-chardev", "null,id=c2",
            "-device", "qemu-xhci,id=xhci",
            "-device", "usb-serial,id=a,chardev=c0,serial=PLM001,always-plugged=on,bus=xhci.0"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    monitor = Monitor(monitor_path)

    console = []
    done = threading.Event()

    def read_console():
        for raw in qemu.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            console.append(line)
            print("guest: " + line, flush=True)
            if line.startswith("PLM done"):
                done.set()
        done.set()

    threading.Thread(target=read_console, daemon=True).start()

    # The unit's "reset" lines, in order: each unplugs the adapter and plugs
    # it back 2 s later, after another adapter took the lowest free name.
    replugs = [("b", "c1", "PLM002"), ("c", "c2", "PLM003")]
    resets_seen = 0
    started = time.monotonic()
    while not done.wait(0.1):
        if time.monotonic() - started > args.timeout:
            print("FAILED: the guest did not finish in %d s" % args.timeout)
            qemu.kill()
            break
        try:
            resets = sum(1 for line in open(unit_log, errors="replace") if " rx tcp " in line and "reset" in line)
        except OSError:
            resets = 0
        while resets_seen < min(resets, len(replugs)):
            other = replugs[resets_seen]
            resets_seen += 1
            unplugged = time.monotonic()
            monitor.command("device_del a")
            time.sleep(0.5)
            monitor.command(adapter(*other))
            time.sleep(max(0.0, 2.0 - (time.monotonic() - unplugged)))
            for _ in range(50):
                if "Duplicate" not in monitor.command(adapter("a", "c0", "PLM001")):
                    break
                time.sleep(0.1)
            print("host: adapter PLM001 away for %.2f s" % (time.monotonic() - unplugged), flush=True)
    took = time.monotonic() - started
    qemu.wait(30)
    unit.terminate()
    unit.wait(10)

    # What the guest said, step by step.
    steps = {}
    current = None
    for line in console:
        m = re.match(r"PLM step (\w+)(.*)", line)
        if m:
            current = m.group(1)
            steps[current] = {"arg": m.group(2).strip(), "lines": [], "exit": None}
            continue
        m = re.match(r"PLM exit (\d+)", line)
        if m and current:
            steps[current]["exit"] = int(m.group(1))
            continue
        if current:
            steps[current]["lines"].append(line)

    failures = []
    passes = []

    def check(what, ok):
        print(("ok: " if ok else "FAILED: ") + what, flush=True)
        (passes if ok else failures).append(what)

    listing = steps.get("list", {"lines": [], "exit": None})
    check("--list-ports exits 0", listing["exit"] == 0)
    check("--list-ports shows ttyUSB0 as 0403:6001 PLM001",
        any(re.match(r"/dev/ttyUSB0\s+1\s+0403:6001\s+PLM001\s+no\s", l) for l in listing["lines"]))
    check("--list-ports never shows ttyS*", not any("ttyS" in l for l in listing["lines"]))
    try:
        ports = json.loads("\n".join(l for l in steps.get("json", {"lines": []})["lines"] if not l.startswith("PLM")))
    except ValueError:
        ports = []
    ftdi = [p for p in ports if p.get("serial") == "PLM001"]
    check("--list-ports --format json names the adapter usb:0403:6001:PLM001 with its product",
        len(ftdi) == 1 and ftdi[0]["name"] == "usb:0403:6001:PLM001" and ftdi[0]["device"] == "/dev/ttyUSB0"
        and ftdi[0]["usb"] is True and ftdi[0]["in_use"] is False)
    for step in ("usbname", "kernelname"):
        s = steps.get(step, {"lines": [], "exit": None, "arg": ""})
        text = "\n".join(s["lines"])
        check("%s run exits 0" % step, s["exit"] == 0)
        check("%s run waited for the adapter and had it back" % step,
            "waiting for its device to come back" in text and "back after" in text
            and "SUCCESS. Reading script file complete" in text)
        for line in s["lines"]:
            if "back after" in line or "closed: device went away" in line:
                print("   " + line.strip())
    kernel = steps.get("kernelname", {"arg": "", "lines": []})
    back = [l for l in kernel["lines"] if "back after" in l]
    after = steps.get("after", {"arg": ""})["arg"]
    check("the kernel-name run started on %s and found the adapter again on %s (another adapter took its name)"
        % (kernel["arg"], after), bool(back) and after != kernel["arg"] and after in back[0])
    variable = steps.get("comvariable", {"lines": [], "exit": None})
    row = [l for l in variable["lines"] if l.startswith(after + " ")]
    check("PELLOMAR_COM5=usb:0403:6001:PLM001 reaches the unit (--com 5) and lists the adapter on %s as COM 3,5"
        % after, "SUCCESS. Reading script file complete" in "\n".join(variable["lines"])
        and bool(row) and re.match(r"\S+\s+3,5\s", row[0]) is not None and variable["exit"] == 0)
    flashed = os.path.join(flash_dir, "image-20000.bin")
    check("the image arrived whole", os.path.exists(flashed) and open(flashed, "rb").read() == image)
    images = sum(1 for line in open(unit_log, errors="replace") if line.split()[1:2] == ["image"])
    check("two flashes reached the unit", images == 2)
    print("guest run took %.1f s" % took)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    if failures:
        print("QEMU USB TEST FAILED: %d check(s)" % len(failures))
        return 1
    print("QEMU USB TEST PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())

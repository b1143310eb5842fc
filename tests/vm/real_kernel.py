#!/usr/bin/env python3
"""The build for the card on a real Linux kernel, in a virtual machine.

qemu-system-x86_64 boots Debian's kernel (the vmlinuz scripts/setup --tests took
out of the linux-image package) with an initramfs of busybox-static, the card
build's caltest and addrchg and the libraries they load. The guest is an
ISA PC without the card: ioperm is real, each board port reads 0xFF, and an
isa-debugcon device on each port of the two windows the tests use
(0x240-0x25F and 0x300-0x31F) writes every byte the guest puts out there to
a file on the host. The guest runs the scenario's cases (run_case.sh) and
sends its results back as a tar on its second serial port; this script
checks them, against the same cases run on the host by the programs built
for the simulated board with TREVIK_BOARD=none where the outcome must be the
same.

    real_kernel.py bus|lockdown --kernel VMLINUZ --caltest P --addrchg P
                   --reference DIR --stray SO --work DIR

Exit status 0 when every check held, 1 when one failed, 77 (skipped) when
QEMU cannot start here at all or there is no kernel to boot.
"""
import argparse
import ctypes
import gzip
import io
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_CASE = os.path.join(HERE, "run_case.sh")
WINDOWS = (0x240, 0x300)  # the ports watched: 32 from each
MARK = b"\xa5\x5a\xc3\x3c"
USER = 1000  # the technician who runs the programs through sudo
BOOT_SECONDS = 300  # the bound of one boot, its cases included
KVM_BOOT_SECONDS = 5

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


# ---------------------------------------------------------------- the guest


def qemu_problem():
    """Why QEMU cannot start here, or None when it can."""
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        return "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
    try:
        probe = subprocess.run(
            [qemu, "-machine", "none", "-nodefaults", "-display", "none", "-monitor", "stdio", "-S"],
            input=b"quit\n", capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "qemu-system-x86_64 does not start: %s" % error
    if probe.returncode != 0:
        return "qemu-system-x86_64 does not start: " + probe.stderr.decode(errors="replace").strip()
    return None


def die_with_parent():
    """In the child before QEMU starts: QEMU is killed when this script is
    (ctest's time bound), instead of running on."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def kvm_usable():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


def kvm_verdict_file(kernel):
    """Where the cache of the kernel keeps whether KVM boots it on this
    machine, and what that was found with: the kernel, QEMU and the host's
    kernel and CPU. A change of any of them asks again."""
    qemu = subprocess.run(["qemu-system-x86_64", "--version"], capture_output=True,
                          text=True).stdout.splitlines()[:1]
    with open("/proc/cpuinfo") as cpuinfo:
        model = [line for line in cpuinfo if line.startswith("model name")][:1]
    status = os.stat(kernel)
    key = "%d %d|%s|%s|%s" % (status.st_size, status.st_mtime, "".join(qemu), os.uname().release,
                              "".join(model).strip())
    return os.path.join(os.path.dirname(kernel), "kvm-boots"), key


def kvm_known(kernel):
    """True or False when an earlier boot found out whether KVM boots this
    kernel here; None when none did."""
    path, key = kvm_verdict_file(kernel)
    try:
        with open(path) as source:
            found_key, _, verdict = source.read().rstrip("\n").rpartition("|")
    except OSError:
        return None
    return {"yes": True, "no": False}.get(verdict) if found_key == key else None


def remember_kvm(kernel, boots):
    path, key = kvm_verdict_file(kernel)
    try:
        with open(path + ".new", "w") as out:
            out.write("%s|%s\n" % (key, "yes" if boots else "no"))
        os.replace(path + ".new", path)
    except OSError:
        pass  # a cache that cannot be written: the next boot tries again


def libraries(program):
    """The shared libraries the dynamic loader maps for program (ldd)."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


class Cpio:
    """An initramfs: a newc cpio archive, gzipped."""

    def __init__(self):
        self.data = io.BytesIO()
        self.inode = 1
        self.names = set()

    def _entry(self, name, mode, body=b""):
        fields = [self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0]
        self.inode += 1
        header = b"070701" + b"".join(b"%08X" % value for value in fields)
        self.data.write(header + name.encode() + b"\0")
        self.data.write(b"\0" * (-(110 + len(name) + 1) % 4))
        self.data.write(body)
        self.data.write(b"\0" * (-len(body) % 4))

    def directory(self, path):
        parts = [part for part in path.strip("/").split("/") if part]
        for depth in range(1, len(parts) + 1):
            name = "/".join(parts[:depth])
            if name not in self.names:
                self.names.add(name)
                self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, path, body, mode=0o755):
        self.directory(os.path.dirname(path))
        self.names.add(path.strip("/"))
        self._entry(path.strip("/"), stat.S_IFREG | mode, body)

    def copy(self, host_path, guest_path=None, mode=0o755):
        with open(host_path, "rb") as source:
            self.file(guest_path or host_path, source.read(), mode)

    def close(self):
        self._entry("TRAILER!!!", 0)
        return gzip.compress(self.data.getvalue(), compresslevel=1)


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t securityfs securityfs /sys/kernel/security
mkdir -p /tmp /results
stty -F /dev/ttyS1 raw -echo
echo "@booted $(uname -r)"
cd /
. /scenario.sh >/results/scenario.log 2>&1
cat /sys/kernel/security/lockdown >/results/lockdown 2>&1
tar -cf /dev/ttyS1 -C /results .
echo "@done"
poweroff -f
"""


def build_guest(args, scenario_text, path):
    cpio = Cpio()
    busybox = shutil.which("busybox") or "/bin/busybox"
    cpio.copy(busybox, "/bin/busybox")
    for mount_point in ("/proc", "/sys", "/dev", "/tmp"):
        cpio.directory(mount_point)
    cpio.file("/init", INIT.encode())
    cpio.file("/scenario.sh", scenario_text.encode())
    cpio.copy(RUN_CASE, "/trevik/run_case.sh")
    cpio.copy(args.caltest, "/trevik/caltest")
    cpio.copy(args.addrchg, "/trevik/addrchg")
    # A caltest whose address block holds 0x3E0: its window covers the
    # serial ports the guest's kernel claims at 0x3E8 and 0x3F8.
    with open(args.caltest, "rb") as source:
        image = bytearray(source.read())
    block = image.index(b"300HEX") + 6
    image[block:block + 2] = b"\xe0\x03"
    cpio.file("/trevik/caltest-3e0", bytes(image))
    cpio.copy(args.stray, "/trevik/stray_access.so")
    # coreutils' env, for --default-signal (run_case.sh); busybox's has none.
    env = shutil.which("env", path="/usr/bin:/bin")
    cpio.copy(env, "/trevik/env")
    programs = [args.caltest, args.addrchg, args.stray, env]
    # setcap (libcap2-bin) for the capability path, and util-linux's setpriv
    # to run a program as the user (busybox's cannot change the ids).
    for tool, guest_path in (("setcap", "/usr/sbin/setcap"), ("setpriv", "/usr/bin/setpriv")):
        found = shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin")
        if found:
            cpio.copy(found, guest_path)
            programs.append(found)
    wanted = set()
    for program in programs:
        wanted.update(libraries(program))
    for library in sorted(wanted):
        cpio.copy(os.path.realpath(library), library)
    cpio.file("/etc/passwd", b"root:x:0:0:root:/:/bin/sh\ntech:x:%d:%d:tech:/:/bin/sh\n"
              b"nobody:x:65534:65534:nobody:/:/bin/false\n" % (USER, USER), 0o644)
    cpio.file("/etc/group", b"root:x:0:\ntech:x:%d:\nnogroup:x:65534:\n" % USER, 0o644)
    with open(path, "wb") as out:
        out.write(cpio.close())


def boot(args, scenario_text, cmdline_extra=""):
    """Boots the guest on the scenario; returns the console text, the folder
    of its results and the bytes written to each watched port."""
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    initrd = os.path.join(work, "initrd.gz")
    build_guest(args, scenario_text, initrd)
    console = os.path.join(work, "console.log")
    data = os.path.join(work, "results.tar")
    terminal = os.path.join(work, "terminal.sock")
    command = ["qemu-system-x86_64", "-machine", "pc", "-m", "256M", "-smp", "2",
               "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
               "-kernel", args.kernel, "-initrd", initrd,
               "-append", "console=ttyS0 quiet loglevel=3 panic=-1 " + cmdline_extra,
               "-chardev", "file,id=console,path=" + console, "-serial", "chardev:console",
               "-chardev", "file,id=data,path=" + data, "-serial", "chardev:data",
               "-chardev", "socket,id=terminal,path=%s,server=on,wait=off" % terminal,
               "-serial", "chardev:terminal"]
    for base in WINDOWS:
        for port in range(base, base + 32):
            command += ["-chardev", "file,id=p%X,path=%s/port-%X" % (port, work, port),
                        "-device", "isa-debugcon,iobase=0x%X,chardev=p%X,readback=0xff" % (port, port)]
    # KVM where it runs this kernel (a guest that has not reached its init
    # within KVM_BOOT_SECONDS under KVM is taken for a host where it does
    # not: nested KVM can hang the kernel early), else TCG. What the first
    # trial found is kept beside the kernel, and later boots look it up.
    known = kvm_known(args.kernel) if kvm_usable() else False
    accelerators = (["kvm"] if known is not False else []) + ["tcg"]
    qemu_log = os.path.join(work, "qemu.log")
    for accelerator in accelerators:
        started = time.monotonic()
        with open(qemu_log, "wb") as log:
            qemu = subprocess.Popen(command + ["-accel", accelerator] +
                                    (["-cpu", "host"] if accelerator == "kvm" else []),
                                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    preexec_fn=die_with_parent)
        if serve_terminal(qemu, console, terminal, started, accelerator == "kvm"):
            if accelerator == "kvm" and known is None:
                remember_kvm(args.kernel, True)
            break
        remember_kvm(args.kernel, False)
        print("KVM did not boot the guest within %d s: TCG instead" % KVM_BOOT_SECONDS)
    with open(qemu_log, "rb") as log:
        output = log.read().decode(errors="replace")
    print("boot and cases: %.1f s (%s%s)" % (time.monotonic() - started, accelerator,
                                          "" if known is None else ", as found before"))
    with open(console, "rb") as source:
        console_text = source.read().decode(errors="replace")
    if qemu.returncode != 0 or "@done" not in console_text:
        fail("the guest did not finish (QEMU status %s): %s\nconsole:\n%s"
             % (qemu.returncode, output.strip(), console_text[-3000:]))
    results = os.path.join(work, "results")
    os.makedirs(results)
    try:
        with tarfile.open(data) as archive:
            archive.extractall(results)
    except (tarfile.TarError, OSError) as error:
        fail("no results from the guest: %s" % error)
    ports = {}
    for base in WINDOWS:
        for port in range(base, base + 32):
            with open("%s/port-%X" % (work, port), "rb") as source:
                ports[port] = source.read()
    log = os.path.join(results, "scenario.log")
    if os.path.exists(log) and os.path.getsize(log) > 0:
        with open(log, errors="replace") as source:
            print("guest scenario log:\n" + source.read())
    return console_text, results, ports


def serve_terminal(qemu, console, terminal, started, trial):
    """Until QEMU ends: types on the guest's terminal (its third serial port)
    what the console's "@type HEX" lines ask for, and reads what is shown
    there. Kills QEMU at the boot's time bound. On trial, gives up (False)
    when the guest has not booted within KVM_BOOT_SECONDS or QEMU ended
    before it booted."""
    connection = None
    asked = 0
    booted = False
    while qemu.poll() is None:
        elapsed = time.monotonic() - started
        if trial and not booted and elapsed > KVM_BOOT_SECONDS:
            qemu.kill()
            qemu.wait()
            return False
        if elapsed > BOOT_SECONDS:
            qemu.kill()
            qemu.wait()
            fail("the guest did not end within %d s" % BOOT_SECONDS)
            return True
        if connection is None and os.path.exists(terminal):
            try:
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connection.connect(terminal)
            except OSError:
                connection = None
        if connection is not None:
            while select.select([connection], [], [], 0)[0]:
                if not connection.recv(65536):
                    connection.close()
                    connection = None
                    break
        try:
            with open(console, "rb") as source:
                text = source.read()
        except OSError:
            text = b""
        booted = booted or b"@booted" in text
        requests = re.findall(rb"@type ([0-9a-f]*)\r?\n", text)
        for request in requests[asked:]:
            if connection is not None:
                connection.sendall(bytes.fromhex(request.decode()))
            asked += 1
        time.sleep(0.05)
    qemu.wait()
    if not booted and os.path.exists(console):
        with open(console, "rb") as source:
            booted = b"@booted" in source.read()
    return booted or not trial


def split_runs(ports):
    """Each watched port's bytes, split at the guest's marks: {index: {port: bytes}}."""
    runs = {}
    for port, written in ports.items():
        pieces = written.split(MARK)
        if pieces[0]:
            fail("port 0x%X written before the first run: %s" % (port, pieces[0].hex()))
        for piece in pieces[1:]:
            if not piece:
                fail("port 0x%X: a mark without its index" % port)
                continue
            runs.setdefault(piece[0], {})[port] = piece[1:]
    return runs


# ---------------------------------------------------------------- the cases


class Case:
    """One run: in the guest, and (reference) on the host's simulated board."""

    def __init__(self, name, program, way, keys, directory="/tmp", settings=(), runner=(),
                 reference=True):
        self.name = name
        self.program = program
        self.way = way
        self.keys = keys
        self.directory = directory  # a folder of addrchg's executables when under /work
        self.settings = list(settings)
        self.runner = list(runner)  # what runs the program as another user
        self.reference = reference


def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def run_reference(args, case, out):
    """The case on the host, by the program built for the simulated board:
    no card, every port access traced. Its output, status and the bytes
    written to each watched port."""
    directory = os.path.join(out, case.name + ".dir")
    os.makedirs(directory)
    if case.directory.startswith("/work/"):
        for name in EXECUTABLES:
            with open(os.path.join(directory, name), "wb") as executable:
                executable.write(EXECUTABLE)
    trace = os.path.join(out, case.name + ".trace")
    program = os.path.join(args.reference, case.program + "-sim")
    command = ["sh", RUN_CASE, out, case.name, "0", case.way, case.keys, directory,
               "TREVIK_BOARD=none", "TREVIK_TRACE=" + trace] + case.settings + [program]
    subprocess.run(command, timeout=120, check=False)
    written = {}
    with open(trace) as source:
        for line in source:
            match = re.match(r"out ([0-9A-F]+) ([0-9A-F]{2})(?: x(\d+))?$", line.strip())
            if match:
                port = int(match.group(1), 16)
                count = int(match.group(3) or 1)
                written[port] = written.get(port, b"") + bytes([int(match.group(2), 16)]) * count
    return read_result(out, case.name), written


def read_result(folder, name):
    def content(suffix, mode="rb"):
        path = os.path.join(folder, name + suffix)
        if not os.path.exists(path):
            return None
        with open(path, mode) as source:
            return source.read()
    status = content(".status", "r")
    return {"out": content(".out"), "err": content(".err"), "proc": content(".proc", "r") or "",
            "status": status.strip() if status else None}


def proc_field(proc, name):
    match = re.search(r"^%s:[ \t]*(.*)$" % name, proc, re.M)
    return match.group(1).split() if match else None


def stat_fields(proc):
    """Fields of /proc/PID/stat, counted from 1 as proc(5) does."""
    match = re.search(r"^stat: \d+ \(.*\) (.*)$", proc, re.M)
    return ["", "", ""] + match.group(1).split() if match else None


def supply_writes(run):
    return run.get(0x31E, b""), run.get(0x31F, b"")


def describe(written):
    return " ".join("%X:%s" % (port, data.hex()) for port, data in sorted(written.items()) if data)


# ---------------------------------------------------------------- scenarios

# Four executables for addrchg, each with an address block holding 0x300.
EXECUTABLE = b"MZ\0\0head300HEX\0\x03\0\0\0tail"
EXECUTABLES = ("bexu.exe", "wim .exe", "fadl.exe", "zor .exe")
# The keys for each command on a bus without a card: the first key answers
# "Programming board not installed. Type any key".
KEY_TABLE = [("menu", " q"), ("c1", r" 1\rq"), ("c2", " 2xq"), ("c3", " 3xq"), ("c4", " 4q"),
             ("c5", " 5np.q"), ("c6", " 6.q"), ("c7", r" 7\rq"), ("unknown", " 9q")]


def bus_cases():
    cases = [Case("keys-" + name, "caltest", "keys", keys) for name, keys in KEY_TABLE]
    # Every way out of a command with a supply on.
    for command in ("2", "3", "5"):
        for way in ("end", "TERM", "HUP", "INT", "burst"):
            cases.append(Case("out-%s-%s" % (command, way), "caltest", way, " " + command))
    cases.append(Case("out-2-tty", "caltest", "tty", " 2", reference=False))
    # A signal at some moment of the start-up or of command 2.
    for signal_name, seconds in (("TERM", "0.01"), ("TERM", "0.05"), ("HUP", "0.2"), ("INT", "0.5")):
        cases.append(Case("soon-%s-%s" % (signal_name, seconds), "caltest",
                          "soon:%s:%s" % (signal_name, seconds), " 2", reference=False))
    # A stray access with Vcc on: just below and just above the window.
    for port in ("2FF", "320"):
        cases.append(Case("stray-caltest-" + port, "caltest", "URG", " 2", reference=False,
                          settings=["LD_PRELOAD=/trevik/stray_access.so", "TREVIK_STRAY_PORT=" + port]))
    # The same read of a port inside the window: no fault, the run goes on.
    cases.append(Case("inside-caltest-31F", "caltest", "URG-end", " 2", reference=False,
                      settings=["LD_PRELOAD=/trevik/stray_access.so", "TREVIK_STRAY_PORT=31F"]))
    # addrchg: probes 0x240, finds no board, is answered N; the same
    # waiting at the question, with a stray access outside its window and to
    # the window it probed at start and gave back.
    addrchg_dir = "/work/files-n"
    cases.append(Case("addrchg-no-board", "addrchg", "keys", "240\\nN", directory=addrchg_dir))
    cases.append(Case("inside-addrchg-25F", "addrchg", "URG-end", "240\\n", directory=addrchg_dir,
                      reference=False,
                      settings=["LD_PRELOAD=/trevik/stray_access.so", "TREVIK_STRAY_PORT=25F"]))
    for port in ("23F", "260", "300"):
        cases.append(Case("stray-addrchg-" + port, "addrchg", "URG", "240\\n", directory=addrchg_dir,
                          reference=False,
                          settings=["LD_PRELOAD=/trevik/stray_access.so", "TREVIK_STRAY_PORT=" + port]))
    # Ports the kernel has given to its serial driver (0x3E8 and 0x3F8,
    # inside 0x3E0-0x3FF): caltest refused, addrchg asks without a probe.
    cases.append(Case("claimed-caltest-3E0", "caltest-3e0", "keys", " q", reference=False))
    cases.append(Case("claimed-addrchg-3E0", "addrchg", "keys", "3E0\\nN",
                      directory=addrchg_dir, reference=False))
    # Least privilege: through sudo (SUDO_UID, SUDO_GID) and as root.
    sudo = ["SUDO_UID=%d" % USER, "SUDO_GID=%d" % USER, "SUDO_USER=tech"]
    cases.append(Case("sudo-caltest", "caltest", "end", " 2", settings=sudo))
    cases.append(Case("root-caltest", "caltest", "end", " 2"))
    cases.append(Case("sudo-addrchg-prompt", "addrchg", "end", "", directory="/work/files-n",
                      settings=sudo))
    cases.append(Case("sudo-addrchg-question", "addrchg", "end", "240\\n", directory="/work/files-n",
                      settings=sudo))
    cases.append(Case("sudo-addrchg-files", "addrchg", "keys", "240\\nY", directory="/work/files-y",
                      settings=sudo, reference=False))
    # The capability on the file, for the user without sudo.
    as_user = ["/usr/bin/setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"]
    cases.append(Case("cap-caltest", "caltest-cap", "end", " 2", runner=as_user, reference=False))
    cases.append(Case("cap-addrchg-files", "addrchg-cap", "keys", "240\\nY",
                      directory="/work/files-cap", runner=as_user, reference=False))
    return cases


def scenario_script(cases, prepare, finish=""):
    lines = [prepare, "export TREVIK_VM_MARK=1"]
    for index, case in enumerate(cases, 1):
        words = ["sh", "/trevik/run_case.sh", "/results", case.name, str(index), case.way,
                 case.keys, case.directory] + case.settings + case.runner
        lines.append("echo \"%s $(cut -d' ' -f1 /proc/uptime)\"" % case.name)
        lines.append(" ".join(shell_word(word) for word in words + ["/trevik/" + case.program]))
    return "\n".join(lines + [finish]) + "\n"


PREPARE_FILES = r"""
# addrchg's folders: one answered N; one of two files of the user's and two
# of root's; one of the user's files for the capability run.
make_files() {
    mkdir -p "$1"
    for name in bexu.exe 'wim .exe' fadl.exe 'zor .exe'; do
        printf 'MZ\0\0head300HEX\0\003\0\0\0tail' >"$1/$name"
    done
}
mkdir -p /work
make_files /work/files-n
make_files /work/files-y
chown %(user)d:%(user)d /work/files-y/bexu.exe /work/files-y/fadl.exe
chmod 644 /work/files-y/*
make_files /work/files-cap
chown -R %(user)d:%(user)d /work/files-cap
chmod 755 /work /work/files-y
cp /trevik/caltest /trevik/caltest-cap
cp /trevik/addrchg /trevik/addrchg-cap
if setcap cap_sys_rawio+ep /trevik/caltest-cap && setcap cap_sys_rawio+ep /trevik/addrchg-cap; then
    echo kept >/results/setcap
else
    echo "setcap failed: $?" >/results/setcap
fi
chmod 1777 /tmp
""" % {"user": USER}


SEND_FILES = r"""
cp -a /work/files-y /results/sudo-addrchg-files.files
cp -a /work/files-cap /results/cap-addrchg-files.files
cp /proc/ioports /results/ioports
"""


# The one figure of the console that counts wall time: command 6's crystal
# measurement, in BIOS ticks. On an empty bus the measurement ends at its
# first reads, well within a tick, so the simulated board's virtual clock
# counts 0 every time, while on the guest's real clock a tick may fall inside
# it or, in a slow emulated guest, a pause of the guest's CPU may add more.
# So the count is compared by its meaning, a number from 0 to 17: up to 17
# the crystal setting it decides stays that of the simulated board's run,
# and every byte written after it is compared as it stands.
TICK_COUNT = re.compile(rb"(?<![0-9-])(-?[0-9]+)( Interrupts counted in 10000 clock cycles)")
TICKS_AT_MOST = 17


def console_by_meaning(where, out):
    """The console bytes with each tick count checked to lie from 0 to
    TICKS_AT_MOST and then written as "N"."""
    def placeholder(match):
        count = int(match.group(1))
        if not 0 <= count <= TICKS_AT_MOST:
            fail("%s: %d ticks counted in the crystal measurement, not 0 to %d"
                 % (where, count, TICKS_AT_MOST))
        return b"N" + match.group(2)
    return TICK_COUNT.sub(placeholder, out) if out is not None else None


def check_bus(args):
    cases = bus_cases()
    console, results, ports = boot(args, scenario_script(cases, PREPARE_FILES, SEND_FILES))
    runs = split_runs(ports)
    reference_dir = os.path.join(args.work, "reference")
    os.makedirs(reference_dir)
    by_name = {}
    for index, case in enumerate(cases, 1):
        got = read_result(results, case.name)
        written = runs.get(index, {})
        by_name[case.name] = (got, written)
        if got["status"] is None:
            fail("%s: no result from the guest" % case.name)
            continue
        if got["status"] == "hung":
            fail("%s: did not end" % case.name)
        if case.reference:
            want, want_written = run_reference(args, case, reference_dir)
            got_out = console_by_meaning(case.name + " in the guest", got["out"])
            want_out = console_by_meaning(case.name + " on the simulated board", want["out"])
            if got_out != want_out:
                fail("%s: console bytes differ from the simulated board's without a card:\n"
                     "  guest: %r\n  host:  %r" % (case.name, got["out"], want["out"]))
            if got["status"] != want["status"]:
                if case.way == "burst" and got["status"] in ("129", "130", "131", "143"):
                    pass  # whichever signal of the burst came first
                else:
                    fail("%s: status %s, on the simulated board %s" % (case.name, got["status"],
                                                                          want["status"]))
            for port in sorted(set(written) | set(want_written)):
                if written.get(port, b"") != want_written.get(port, b""):
                    fail("%s: bytes written to port 0x%X: %s, on the simulated board %s"
                         % (case.name, port, written.get(port, b"").hex(),
                            want_written.get(port, b"").hex()))
    check_supplies(by_name)
    check_claimed(by_name, results)
    check_stray(by_name)
    check_privilege(by_name, results)
    return by_name


def check_supplies(by_name):
    # Each command's level reached its register; the last write to both is 0.
    levels = {"2": ("vcc", 0x31E), "3": ("vpp", 0x31F), "5": ("vcc", 0x31E)}
    for name, (got, written) in by_name.items():
        if name.startswith("out-"):
            command = name.split("-")[1]
        elif name in ("keys-c2", "keys-c3", "keys-c5"):  # ended by q
            command = name[-1]
        elif name.startswith("stray-caltest"):
            command = "2"
        else:
            continue
        supply, port = levels[command]
        vcc, vpp = supply_writes(written)
        if not any(written.get(port, b"")):
            fail("%s: no level other than 0 written to %s (0x%X): %s" % (name, supply, port,
                                                                       describe(written)))
        if vcc[-1:] != b"\0" or vpp[-1:] != b"\0":
            fail("%s: the supplies' last writes are not 0: Vcc %s, Vpp %s" % (name, vcc.hex(),
                                                                              vpp.hex()))
    # Ended wherever the signal found it: whatever it had written to a
    # supply ends 0, and the status is the signal's.
    statuses = {"TERM": "143", "HUP": "129", "INT": "130"}
    for name, (got, written) in by_name.items():
        if not name.startswith("soon-"):
            continue
        vcc, vpp = supply_writes(written)
        if got["status"] != statuses[name.split("-")[1]] or vcc[-1:] not in (b"", b"\0") or \
                vpp[-1:] not in (b"", b"\0"):
            fail("%s: status %s, Vcc %s, Vpp %s" % (name, got["status"], vcc.hex(), vpp.hex()))
    # The I/O speed measurement's poll loop ran on the bus at start-up: the
    # delay register got its eleven loads (F7 twice, then FF to start it).
    delay = by_name["keys-menu"][1].get(0x31D, b"")
    if delay.count(b"\xf7\xf7\xff") != 11:
        fail("keys-menu: the I/O speed measurement did not run eleven times: 31D %s" % delay.hex())
    got, written = by_name["out-2-tty"]
    if got["status"] != "130":
        fail("out-2-tty: Ctrl-C on the terminal: status %s, not 130" % got["status"])
    want = by_name["out-2-INT"][1]
    if supply_writes(written) != supply_writes(want):
        fail("out-2-tty: supply writes %s differ from those of SIGINT %s"
             % (describe(written), describe(want)))


CLAIM = r"ports 0x3[EF][0-9A-F]-0x3[EF][0-9A-F] are in use by serial \(see /proc/ioports\)"


def check_claimed(by_name, results):
    with open(os.path.join(results, "ioports"), errors="replace") as source:
        table = source.read()
    got, written = by_name["claimed-caltest-3E0"]
    err = (got["err"] or b"").decode(errors="replace")
    if got["status"] != "2" or not re.fullmatch("caltest-3e0: " + CLAIM + "\n", err) or got["out"]:
        fail("claimed-caltest-3E0: status %s, errors %r, output %r; the guest's /proc/ioports:\n%s"
             % (got["status"], err, got["out"], table))
    if any(written.values()):
        fail("claimed-caltest-3E0: wrote %s" % describe(written))
    got, written = by_name["claimed-addrchg-3E0"]
    out = (got["out"] or b"").decode(errors="replace").replace("\r\n", "\n")
    asked = re.search(r"\n Warning: " + CLAIM + "; the board is not probed there\n\n Type Y if you "
                      r"wish to change addresses to 3E0$", out)
    if got["status"] != "1" or not asked or "board not found" in out or got["err"]:
        fail("claimed-addrchg-3E0: status %s, output %r, errors %r" % (got["status"], out,
                                                                      got["err"]))
    # Every other run here was started by root, who sees the table: no line
    # says it could not be read.
    for name, (got, written) in by_name.items():
        if not name.startswith("cap-") and b"/proc/ioports (" in (got["err"] or b""):
            fail("%s: %r" % (name, got["err"]))


def check_stray(by_name):
    # A read inside the window does not fault: the run ends as without it.
    for name, like in (("inside-caltest-31F", "out-2-end"), ("inside-addrchg-25F", "addrchg-no-board")):
        got, written = by_name[name]
        want, want_written = by_name[like]
        if got["status"] != "1" or got["err"]:
            fail("%s: status %s, errors %r" % (name, got["status"], got["err"]))
        if written != want_written:
            fail("%s: wrote %s, not %s as %s" % (name, describe(written), describe(want_written),
                                                  like))
    for name, (got, written) in by_name.items():
        if not name.startswith("stray-"):
            continue
        port = name.rsplit("-", 1)[1]
        err = (got["err"] or b"").decode(errors="replace")
        if "access to a port that was not granted refused: 0x%s" % port not in err:
            fail("%s: the fault path did not name port 0x%s: %r" % (name, port, err))
        if got["status"] != "2":
            fail("%s: status %s, not 2" % (name, got["status"]))
        if "caltest" in name:
            # Vcc on at the fault: the fault path wrote 0 to both supply
            # registers (check_supplies); nothing outside the window.
            if any(port < 0x300 and data for port, data in written.items()):
                fail("%s: written outside the window: %s" % (name, describe(written)))
        else:
            # addrchg switches no supply on: it wrote its probe of 0x240,
            # as the run answered N did, and nothing after the fault.
            probe = by_name["addrchg-no-board"][1]
            if written != probe:
                fail("%s: wrote %s, the probe wrote %s" % (name, describe(written),
                                                            describe(probe)))


def check_privilege(by_name, results):
    def ids(name, want_uid, want_cap, rt=True):
        got = by_name[name][0]
        proc = got["proc"]
        if not proc:
            fail("%s: no /proc snapshot while it waited for a key" % name)
            return
        uid, gid = proc_field(proc, "Uid"), proc_field(proc, "Gid")
        if uid != [str(want_uid)] * 4 or gid != [str(want_uid)] * 4:
            fail("%s: ids Uid %s Gid %s, not all %d" % (name, uid, gid, want_uid))
        if want_uid != 0 and proc_field(proc, "Groups") not in ([], None):
            fail("%s: supplementary groups left: %s" % (name, proc_field(proc, "Groups")))
        cap = int(proc_field(proc, "CapEff")[0], 16)
        if want_cap is not None and cap != want_cap:
            fail("%s: CapEff %x, not %x" % (name, cap, want_cap))
        if rt:
            fields = stat_fields(proc)
            # rt_priority (40) and policy (41): SCHED_FIFO is 1.
            if fields is None or fields[40] != "10" or fields[41] != "1":
                fail("%s: not SCHED_FIFO at priority 10: %s" % (name, fields and fields[40:42]))
            locked = proc_field(proc, "VmLck")
            if locked is None or int(locked[0]) == 0:
                fail("%s: no memory locked: VmLck %s" % (name, locked))
    ids("sudo-caltest", USER, 0)
    ids("root-caltest", 0, None)
    ids("sudo-addrchg-prompt", USER, 1 << 17)  # CAP_SYS_RAWIO kept for the grant to come
    ids("sudo-addrchg-question", USER, 0)
    with open(os.path.join(results, "setcap")) as source:
        setcap = source.read().strip()
    if setcap == "kept":
        # A user holds no right to real-time priority: it is skipped.
        ids("cap-caltest", USER, 0, rt=False)
        # The kernel shows the user its table with every range 0000-0000:
        # one line says that nothing is known of the claims.
        err = (by_name["cap-caltest"][0]["err"] or b"").decode(errors="replace")
        if "caltest-cap: cannot read /proc/ioports (it shows the ranges only to root)" not in err:
            fail("cap-caltest: no line that the claims are unknown: %r" % err)
        if by_name["cap-caltest"][0]["status"] != "1":
            fail("cap-caltest: status %s" % by_name["cap-caltest"][0]["status"])
        if 1 not in by_name["cap-caltest"][1].get(0x31E, b""):
            fail("cap-caltest: Vcc level not written: %s" % describe(by_name["cap-caltest"][1]))
    else:
        print("the capability path left out: " + setcap)
    # addrchg through sudo rewrote the user's files only; with the capability
    # the user's.
    expected = {"sudo-addrchg-files": ("bexu.exe", "fadl.exe"),
                "cap-addrchg-files": EXECUTABLES if setcap == "kept" else ()}
    for name, changed in expected.items():
        if not changed:
            continue
        folder = os.path.join(results, name + ".files")
        for file_name in EXECUTABLES:
            path = os.path.join(folder, file_name)
            if not os.path.exists(path):
                fail("%s: %s not sent back" % (name, file_name))
                continue
            with open(path, "rb") as source:
                word = source.read()[14:16]
            want = b"\x40\x02" if file_name in changed else b"\x00\x03"
            if word != want:
                fail("%s: '%s' holds %s, not %s" % (name, file_name, word.hex(), want.hex()))
        refused = (by_name[name][0]["out"] or b"").count(b"Cannot open file")
        if refused != len(EXECUTABLES) - len(changed):
            fail("%s: 'Cannot open file' %d times, not %d" % (name, refused,
                                                             len(EXECUTABLES) - len(changed)))
        if by_name[name][0]["status"] != "0":
            fail("%s: status %s: %r" % (name, by_name[name][0]["status"], by_name[name][0]["err"]))


def check_lockdown(args):
    # Booted with lockdown=integrity: the grant is refused even to root and
    # to the capability; each program says why, with status 2, before it
    # touches a port or a file.
    as_user = ["/usr/bin/setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"]
    cases = [Case("caltest", "caltest", "keys", " q"),
             Case("addrchg", "addrchg", "keys", "240\\nY", directory="/work/files-y"),
             Case("cap-caltest", "caltest-cap", "keys", " q", runner=as_user)]
    console, results, ports = boot(args, scenario_script(cases, PREPARE_FILES, SEND_FILES),
                                   "lockdown=integrity")
    with open(os.path.join(results, "lockdown")) as source:
        mode = source.read().strip()
    if "[integrity]" not in mode:
        fail("the guest is not in lockdown: %s" % mode)
    for case in cases:
        got = read_result(results, case.name)
        err = (got["err"] or b"").decode(errors="replace")
        if got["status"] != "2":
            fail("%s: status %s, not 2" % (case.name, got["status"]))
        if "the kernel is in lockdown (/sys/kernel/security/lockdown)" not in err or \
                "Nothing was done." not in err or err.count("\n") != 1:
            fail("%s: not refused with the lockdown wording in one line: %r" % (case.name, err))
        if got["out"]:
            fail("%s: printed %r" % (case.name, got["out"][:200]))
    touched = {port: data for port, data in ports.items() if data}
    if touched:
        fail("ports written under lockdown: %s" % describe(touched))
    folder = os.path.join(results, "sudo-addrchg-files.files")
    for name in EXECUTABLES:
        with open(os.path.join(folder, name), "rb") as source:
            if source.read() != EXECUTABLE:
                fail("addrchg under lockdown changed '%s'" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["bus", "lockdown"])
    for option in ("kernel", "caltest", "addrchg", "reference", "stray", "work"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    for option in ("kernel", "caltest", "addrchg", "reference", "stray", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    problem = qemu_problem()
    if problem:
        print("skipped: " + problem)
        return 77
    if not os.path.exists(args.kernel):
        # scripts/setup --tests (which scripts/test runs) fetches it, and
        # says beside it why it could not.
        reason = "scripts/setup --tests fetches it"
        try:
            with open(os.path.join(os.path.dirname(args.kernel), "not-fetched")) as source:
                reason += "; it was not fetched: " + source.read().strip()
        except OSError:
            pass
        print("skipped: no kernel at %s (%s)" % (args.kernel, reason))
        return 77
    if args.scenario == "bus":
        check_bus(args)
    else:
        check_lockdown(args)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())

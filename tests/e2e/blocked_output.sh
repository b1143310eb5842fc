#!/usr/bin/env bash
# A signal while caltest's output cannot take its writes: a pipe nobody reads
# and a terminal whose output is stopped (as Ctrl-S stops it). At command "5"
# the supplies are on while the program writes its prompt; blocked there, a
# SIGTERM must still switch both supplies off and end the run within a
# bound, and the output's flags must be as they were.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
need python3
timeout -k 5 120 python3 - "$CALTEST" "$scratch" << 'PY'
import fcntl, os, pty, signal, subprocess, sys, termios, time

caltest, scratch = sys.argv[1], sys.argv[2]
F_SETPIPE_SZ = 1031
failures = []
FIRST_MESSAGE = (b"\r\n Observe Vcc pin for 6.0 volts, \r\ntype 'n' for next pin, 'p' for last pin, "
                 b"'.' to exit\r\n")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.01)


def screen_has(text):
    try:
        with open(os.path.join(scratch, "screen"), encoding="utf-8", errors="replace") as dump:
            return text in dump.read()
    except FileNotFoundError:
        return False


def blocked_in_write(pid):
    # /proc/PID/syscall starts with the number of the call the process is
    # blocked in: 1 is write on x86-64.
    with open(f"/proc/{pid}/syscall") as call:
        return call.read().split()[0] == "1"


def last_supply_writes():
    with open(os.path.join(scratch, "trace")) as trace:
        lines = [line.strip() for line in trace if line.startswith(("out 31E", "out 31F"))]
    return lines


def run_case(name, make_output):
    for leftover in ("trace", "screen"):
        try:
            os.unlink(os.path.join(scratch, leftover))
        except FileNotFoundError:
            pass
    keys_read, keys_write = os.pipe()
    child_out, block, check_flags, cleanup = make_output()
    env = dict(os.environ, TREVIK_PACE="0", TREVIK_TRACE=os.path.join(scratch, "trace"),
               TREVIK_SCREEN=os.path.join(scratch, "screen"))
    process = subprocess.Popen([caltest], stdin=keys_read, stdout=child_out, env=env)
    os.close(keys_read)
    try:
        wait_for(lambda: screen_has("Enter command"), 20, "the menu")
        flags_before = check_flags()
        block()
        os.write(keys_write, b"5")
        wait_for(lambda: blocked_in_write(process.pid), 20, "a blocked write")
        started = time.monotonic()
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=10)
        took = time.monotonic() - started
        if status != -signal.SIGTERM and status != 128 + signal.SIGTERM:
            failures.append(f"{name}: exit status {status}")
        if took > 5:
            failures.append(f"{name}: took {took:.1f} s to end after SIGTERM")
        writes = last_supply_writes()
        if not any(w in ("out 31E 9E", "out 31F CE") for w in writes):
            failures.append(f"{name}: no supply was on: {writes}")
        if writes[-2:] != ["out 31E 00", "out 31F 00"]:
            failures.append(f"{name}: last supply writes {writes[-2:]}")
        if check_flags() != flags_before:
            failures.append(f"{name}: the output's flags were left changed")
    except TimeoutError as error:
        failures.append(f"{name}: never reached {error}")
        process.kill()
        process.wait()
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: still running 10 s after SIGTERM")
        process.kill()
        process.wait()
    finally:
        os.close(keys_write)
        cleanup()


def full_pipe():
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)

    def block():
        # Fill the pipe (its one page) up to room for the command's first
        # message and a little of its prompt, which it writes with the
        # supplies on; the reader never reads. The pipe stays blocking: it is
        # the program's own stdout.
        waiting = fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0")
        room = len(FIRST_MESSAGE) + 10
        os.write(write_end, b"." * (4096 - int.from_bytes(waiting, sys.byteorder) - room))

    def cleanup():
        os.close(read_end)
        os.close(write_end)

    return write_end, block, lambda: fcntl.fcntl(write_end, fcntl.F_GETFL), cleanup


def stopped_terminal():
    master, slave = pty.openpty()

    def cleanup():
        os.close(master)
        os.close(slave)

    # The view is drawn in the terminal; read what it draws until it stops.
    def block():
        os.set_blocking(master, False)
        try:
            while os.read(master, 65536):
                pass
        except BlockingIOError:
            pass
        termios.tcflow(slave, termios.TCOOFF)

    return slave, block, lambda: fcntl.fcntl(slave, fcntl.F_GETFL), cleanup


run_case("full pipe", full_pipe)
run_case("stopped terminal", stopped_terminal)
for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
PY
echo "a signal ends caltest with the supplies off while its output is blocked"

#!/usr/bin/env bash
# addrchg holds one file open at a time: traced with strace, no file of the
# folder is opened while a handle on it (or on another of them) is still
# open. Under DOS every handle counts against the process's table and
# FILES=, so a second one can be refused where the first was not.
#
# One run meets every way through the patcher: a file patched, one without a
# marker, one whose marker ends at its last byte, and one whose write fails
# (a file size limit), so that its word is read back; each file's opens are
# checked by access, the read-back using the handle it wrote with.
#
#   addrchg_one_handle.sh        build/addrchg
#   addrchg_one_handle.sh dos    ADDRCHG.EXE under dospc (DOSPC, DOS_DIR)
source "$(dirname "$0")/../lib.bash"
take_side addrchg "${1:-}"
need strace
strace -f -o /dev/null true 2> /dev/null || skip "strace may not trace here"

files=$(cd "$scratch" && pwd -P)/files
mkdir "$files"
marked_file "$files/bexu.exe" 300 40      # patched
marked_file "$files/wim .exe" 300 ""      # no marker
marked_file "$files/fadl.exe" 90000 80000 # the word lies past the size limit: the write fails
marked_file "$files/zor .exe" 300 ""
printf '300HEX' >> "$files/zor .exe" # the marker ends at the last byte

# The write past the limit fails (EFBIG) instead of ending the program.
# LeakSanitizer cannot run under ptrace; the sanitizer build's other checks
# stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(
    cd "$files"
    trap '' XFSZ
    ulimit -f 40
    printf '2E0\n' | TREVIK_BOARD=sim:at=0x2E0 TREVIK_PACE=0 \
        timeout -k 5 60 strace -f -y -qq -o "$scratch/trace" -e trace=open,openat,openat2,creat,close,dup,dup2,dup3,fcntl \
        "${command[@]}" > "$scratch/out" 2> "$scratch/err"
) && status=0 || status=$?
[ "$status" = 0 ] || fail "exit status $status: $(cat "$scratch/err")"

expected=$'\n Changing file bexu.exe  at location 2E \n Changing file wim .exe \n address not found in file wim .exe'
expected+=$'\n Changing file fadl.exe  at location 13886 \n Cannot write file'
expected+=$'\n Changing file zor .exe \n no complete address block in file zor .exe'
[[ "$(tr -d '\r' < "$scratch/out")" == *"$expected"* ]] ||
    fail "console: $(tr -d '\r' < "$scratch/out" | od -c | head -20)"
[ "$(od -An -tx1 -j 46 -N 2 "$files/bexu.exe" | tr -d ' ')" = e002 ] || fail "bexu.exe not patched"
[ "$(od -An -tx1 -j 80006 -N 2 "$files/fadl.exe" | tr -d ' ')" = 0003 ] || fail "fadl.exe changed"

# The trace, line by line: every open of a file in the folder while one is
# open fails; each file's opens in order, by access.
python3 - "$scratch/trace" "$files" > "$scratch/opens" << 'EOF' || fail "$(cat "$scratch/opens")"
import re, sys
trace, folder = sys.argv[1], sys.argv[2] + "/"
pending = {}  # pid: the start of a call another thread's line cut short
open_now = {}  # descriptor: file of the folder
opens = {}    # file name: its accesses, in order
bad = []
for line in open(trace, encoding="utf-8", errors="replace"):
    # "PID  CALL": strace pads the process id to a width of its own.
    pid, _, call = line.rstrip("\n").partition(" ")
    call = call.lstrip(" ")
    if call.endswith("<unfinished ...>"):
        pending[pid] = call[: -len("<unfinished ...>")]
        continue
    resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", call)
    if resumed:
        call = pending.pop(pid, "") + resumed.group(1)
    if "O_PATH" in call:
        continue  # a path handle: nothing can be read or written through it
    opened = re.match(r'(?:open|openat2?|creat)\(.*?(O_RDONLY|O_WRONLY|O_RDWR).*= (\d+)<(.*)>$', call)
    if opened and opened.group(3).startswith(folder):
        name = opened.group(3)[len(folder):]
        if open_now:
            bad.append("%s opened (%s) while %s is open" % (name, opened.group(1), sorted(open_now.values())))
        open_now[opened.group(2)] = name
        opens.setdefault(name, []).append(opened.group(1))
        continue
    duplicated = re.match(r'(?:dup|dup2|dup3|fcntl)\((\d+)<(.*?)>.*= (\d+)', call)
    if duplicated and duplicated.group(2).startswith(folder) and "F_GETFL" not in call and "F_SETFL" not in call:
        bad.append("a second handle on " + duplicated.group(2))
    closed = re.match(r"close\((\d+)<(.*?)>\)", call)
    if closed:
        open_now.pop(closed.group(1), None)
for name, accesses in sorted(opens.items()):
    print(name, " ".join(accesses))
if open_now:
    bad.append("left open: %s" % sorted(open_now.values()))
for problem in bad:
    print(problem)
sys.exit(1 if bad else 0)
EOF
# Searched, then one handle for the re-read, the write and the read-back.
expected_opens='bexu.exe O_RDONLY O_RDWR
fadl.exe O_RDONLY O_RDWR
wim .exe O_RDONLY
zor .exe O_RDONLY'
[ "$(cat "$scratch/opens")" = "$expected_opens" ] || fail "opens: $(cat "$scratch/opens")"

finish "addrchg ($side): one file open at a time, one handle from the re-read to the read-back"

#!/usr/bin/env bash
# DOS programs of the test's own, under dospc, naming files as DOS does:
#  - only the folder's files whose own names are valid 8.3 names are seen,
#    case-blind, their padding blanks dropped: backup copies such as
#    "bexu.exe~" are not matched to BEXU.EXE;
#  - two files of one DOS name are refused (DOS error 5), both left as they
#    were, and told on stderr;
#  - a symbolic link out of the folder is not followed, for a file, for a
#    folder, and for ".." after a folder link; a link inside works; create
#    and delete are no calls dospc answers: the run stops, nothing touched;
#  - the run's own output files are refused (DOS error 5), by name, hard
#    link and symbolic link;
#  - a write reports what reached the file: on a full disk (a file size
#    limit; a full tmpfs where a mount namespace can be had) a short count
#    at once, and what a program wrote without closing is in the file.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}"

assemble_open_exe "$scratch/open.exe"

folder=$scratch/outside/folder
mkdir -p "$folder/sub" "$scratch/outside/deep"
printf 'v' > "$scratch/outside/victim.txt"
printf 's' > "$scratch/outside/secret.txt"
printf 'i' > "$folder/sub/inside.txt"
# check NAME R|W STATUS OUT: one run of OPEN.EXE in the folder.
check() {
    case_name="$2 $1"
    (cd "$folder" && TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/open.exe" "$2" "$1" \
        < /dev/null > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
    [ "$status" = "$3" ] || fail "status $status, expected $3: $(cat "$scratch/err")"
    [ "$(cat "$scratch/out")" = "$4" ] || fail "output: $(cat "$scratch/out")"
}
# unchanged FILE CONTENTS: the file still holds them.
unchanged() {
    [ "$(cat "$1")" = "$2" ] || fail "$1 changed: $(cat "$1")"
}

# --- Names DOS could not give are not seen -----------------------------------
printf 'b' > "$folder/bexu.exe~"
printf 'f' > "$folder/fadl.exebak"
printf 'w' > "$folder/wim .exe_old"
printf 'l' > "$folder/longername.exe"
for name in BEXU.EXE FADL.EXE WIM.EXE LONGERNA.EXE; do
    for access in R W; do
        check "$name" "$access" 2 ''
    done
done
unchanged "$folder/bexu.exe~" b
unchanged "$folder/fadl.exebak" f
unchanged "$folder/wim .exe_old" w
unchanged "$folder/longername.exe" l
# Beside them the real file is the one found, whatever case and blanks.
printf 'e' > "$folder/bexu.exe"
printf 'm' > "$folder/wim .exe"
check BEXU.EXE R 0 e
check bExU.eXe R 0 e
check WIM.EXE R 0 m
check 'wim .exe' R 0 m
check 'WIM     .EXE' R 0 m
check WIM.EXE W 0 ''
unchanged "$folder/wim .exe" W
unchanged "$folder/bexu.exe~" b

# --- Two files of one DOS name ------------------------------------------------
printf 'E' > "$folder/BEXU.EXE"
for access in R W; do
    check bexu.exe "$access" 5 ''
    [ "$(cat "$scratch/err")" = "dospc: 'bexu.exe' is the name of two files here, 'BEXU.EXE' and 'bexu.exe': neither is opened" ] ||
        fail "stderr: $(cat "$scratch/err")"
done
unchanged "$folder/bexu.exe" e
unchanged "$folder/BEXU.EXE" E
rm -r "${folder:?}"/*

# --- Symbolic links -----------------------------------------------------------
mkdir "$folder/sub"
printf 'i' > "$folder/sub/inside.txt"
ln -s ../victim.txt "$folder/link.txt" # a file out
ln -s "$scratch/outside/victim.txt" "$folder/abs.txt"
ln -s / "$folder/root"                # a folder out
ln -s ../deep "$folder/ldir"          # a folder out, whose ".." is outside too
ln -s sub/inside.txt "$folder/in.txt" # a file inside
ln -s sub "$folder/dlink"             # a folder inside
for access in R W; do
    check LINK.TXT "$access" 2 ''
    check ABS.TXT "$access" 2 ''
    check 'ROOT\ETC\PASSWD' "$access" 3 ''
    check 'LDIR\..\SECRET.TXT' "$access" 3 ''
    check 'DLINK\..\..\VICTIM.TXT' "$access" 3 ''
done
unchanged "$scratch/outside/victim.txt" v
unchanged "$scratch/outside/secret.txt" s
check IN.TXT R 0 i
check 'DLINK\INSIDE.TXT' R 0 i
check 'DLINK\..\IN.TXT' R 0 i
check 'DLINK\INSIDE.TXT' W 0 ''
unchanged "$folder/sub/inside.txt" W

# Create (3Ch) and delete (41h) of a name in the command tail: no call
# dospc answers, so the run stops there and the file is left alone.
assemble_exe "$scratch/call.exe" << 'ASM'
    movzbw 0x80, %bx            # the command tail " C NAME" ends in CR:
    movb $0, 0x81(%bx)          # make it the end of the name
    movb $0x3c, %ah             # C: create (CX = 0, no attributes)
    cmpb $'D', 0x82
    jne 1f
    movb $0x41, %ah             # D: delete
1:  xorw %cx, %cx
    movw $0x84, %dx
    int $0x21
    movb $0x4c, %ah             # AL: 0, or the DOS error code
    jnc 2f
    int $0x21
2:  xorb %al, %al
    int $0x21
ASM
for call in C D; do
    for name in LINK.TXT 'LDIR\..\VICTIM.TXT'; do
        case_name="$call $name"
        (cd "$folder" && TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/call.exe" "$call" "$name" \
            < /dev/null > /dev/null 2> "$scratch/err") && status=0 || status=$?
        [ "$status" = 125 ] || fail "status $status: $(cat "$scratch/err")"
        unchanged "$scratch/outside/victim.txt" v
        [ -L "$folder/link.txt" ] || fail "the link was removed"
    done
done
rm -r "${folder:?}"/*

# --- The run's own output files -----------------------------------------------
: > "$folder/trace.txt"
ln "$folder/trace.txt" "$folder/hard.txt"
ln -s trace.txt "$folder/soft.txt"
for name in TRACE.TXT HARD.TXT SOFT.TXT; do
    for access in R W; do
        case_name="$access $name, the trace"
        (cd "$folder" && TREVIK_PACE=0 TREVIK_TRACE=trace.txt timeout -k 5 30 "$DOSPC" \
            "$scratch/open.exe" "$access" "$name" < /dev/null > /dev/null 2> "$scratch/err") &&
            status=0 || status=$?
        [ "$status" = 5 ] || fail "status $status: $(cat "$scratch/err")"
        [ ! -s "$folder/trace.txt" ] || fail "the trace holds: $(head -c 40 "$folder/trace.txt")"
    done
done
rm -r "${folder:?}"/*

# --- Writes that reach the file, or say they did not --------------------------
# WRITE.EXE NAME: opens NAME for writing, writes 100 bytes at offset 4090
# and exits, without closing, with the count the write returned.
assemble_exe "$scratch/write.exe" << 'ASM'
    movzbw 0x80, %bx            # the command tail " NAME" ends in CR:
    movb $0, 0x81(%bx)          # make it the end of the name
    movw $0x3d01, %ax
    movw $0x82, %dx
    int $0x21
    jc refused
    movw %ax, %bx
    movw $0x4200, %ax           # to offset 4090
    xorw %cx, %cx
    movw $4090, %dx
    int $0x21
    movb $0x40, %ah
    movw $100, %cx
    xorw %dx, %dx               # the first 100 bytes of the PSP
    int $0x21
    jc refused
    movb $0x4c, %ah             # AL: the count written
    int $0x21
refused:
    movw $0x4cff, %ax
    int $0x21
ASM
# write_case FOLDER COUNT: WRITE.EXE on a file of 4090 bytes in the folder
# returns COUNT, and the file holds just that many more bytes.
write_case() {
    head -c 4090 /dev/zero > "$1/data.bin"
    (cd "$1" && trap '' XFSZ && ulimit -f "${limit:-unlimited}" &&
        TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/write.exe" DATA.BIN \
            < /dev/null > /dev/null 2> "$scratch/err") && status=0 || status=$?
    [ "$status" = "$2" ] || fail "count $status, expected $2: $(cat "$scratch/err")"
    [ "$(stat -c %s "$1/data.bin")" = $((4090 + $2)) ] ||
        fail "the file holds $(stat -c %s "$1/data.bin") bytes"
    [ ! -s "$scratch/err" ] || fail "stderr: $(cat "$scratch/err")"
}
case_name="exit without close"
write_case "$folder" 100
case_name="file size limit"
limit=4 write_case "$folder" 6 # 4096 bytes: 6 more fit
full_disk() {
    set -eu
    mkdir -p "$scratch/disk"
    mount -t tmpfs -o size=64k tmpfs "$scratch/disk"
    head -c 4090 /dev/zero > "$scratch/disk/data.bin"
    dd if=/dev/zero of="$scratch/disk/filler" bs=4096 status=none 2> /dev/null || true
    case_name="full disk"
    write_case "$scratch/disk" 6 # the rest of the file's page, no new one
    umount "$scratch/disk"
    exit "$failures"
}
export -f full_disk write_case fail
export scratch DOSPC failures
if [ "$(id -u)" = 0 ] && unshare -m true 2> /dev/null; then
    unshare -m bash -c full_disk || failures=$?
elif unshare -r -m true 2> /dev/null; then
    unshare -r -m bash -c full_disk || failures=$?
else
    echo "SKIP full disk: no mount namespace to mount a tmpfs in"
fi

finish "DOS names as DOS gives them, inside the folder; writes told as they land"

#!/usr/bin/env bash
# Two copies of the source in different folders, each built in a folder of
# its own (one inside its source, one beside it, at other path lengths) with
# the default build type, give the same bytes: the DOS programs, the zip
# for DOS users, the Linux programs as linked and the .deb. No built program
# names the folders it was built in.
#   reproducible.sh SOURCE_DIR
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
need dpkg-deb
git -C "$top" rev-parse --is-inside-work-tree > /dev/null 2>&1 ||
    skip "$top is not a git work tree: its files cannot be told from build output"

# The files of the source as it stands: those git keeps or would keep
# (committed or not), none of its ignored build folders.
copy_source() {
    mkdir -p "$1"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$1" -xf -
}
# build SOURCE FOLDER: configures with the defaults (no tests), builds, packs.
build() {
    timeout -k 5 120 cmake -S "$1" -B "$2" -G Ninja -DTREVIK_TESTS=OFF > "$scratch/log" 2>&1 ||
        {
            cat "$scratch/log"
            fail "configure of $2 failed"
        }
    timeout -k 5 600 cmake --build "$2" -j "$(nproc)" > "$scratch/log" 2>&1 ||
        {
            tail -40 "$scratch/log"
            fail "build in $2 failed"
        }
    (cd "$2" && env -u SOURCE_DATE_EPOCH timeout -k 5 300 cpack -G DEB -B "$2/package") > "$scratch/log" 2>&1 ||
        {
            cat "$scratch/log"
            fail "cpack in $2 failed"
        }
}
one_source=$scratch/one/trevik
other_source=$scratch/another/longer-folder/trevik-source
copy_source "$one_source"
copy_source "$other_source"
one=$one_source/build
other=$scratch/elsewhere/build-of-the-other-copy
build "$one_source" "$one"
build "$other_source" "$other"

differ=0
same() {
    if [ -f "$one/$1" ] || [ -f "$other/$1" ]; then
        cmp "$one/$1" "$other/$1" || {
            echo "differs between the two folders: $1"
            differ=1
        }
    fi
}
for file in dos/CALTEST.EXE dos/ADDRCHG.EXE trevik-dos.zip caltest addrchg dospc; do
    same "$file"
done
for program in caltest addrchg dospc; do
    for build in "$one" "$other"; do
        [ -f "$build/$program" ] || continue
        ! grep -q -a -F "$scratch" "$build/$program" || {
            echo "$build/$program names the folder it was built in"
            differ=1
        }
    done
done
debs=$(cd "$one/package" && ls ./*.deb)
[ "$(echo "$debs" | wc -w)" = 1 ] || fail "expected one .deb, found: $debs"
if ! cmp "$one/package/$debs" "$other/package/$debs"; then
    differ=1
    # Which of the packaged files differ.
    dpkg-deb -x "$one/package/$debs" "$scratch/unpacked-one"
    dpkg-deb -x "$other/package/$debs" "$scratch/unpacked-other"
    diff -r "$scratch/unpacked-one" "$scratch/unpacked-other" || true
fi
[ "$differ" = 0 ] || fail "two folders build different bytes"
finish "two folders build the same DOS programs, zip, programs and $debs"

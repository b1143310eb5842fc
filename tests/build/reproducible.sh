#!/usr/bin/env bash
# Two copies of the source in different folders, each built in a folder of
# its own (one inside its source, one beside it, at other path lengths) with
# the default build type, give the same bytes: the DOS programs, the zip
# for DOS users, the Linux programs as linked and the .deb. No built program
# names the folders it was built in. The first is the tests' own build
# (BUILD_DIR, in the source it was built from); the second is built here
# from a copy of that source, with the same generator and build type.
#   reproducible.sh SOURCE_DIR BUILD_DIR
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
one=${2:?build directory}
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
cached() { sed -n "s/^$1:[A-Z]*=//p" "$one/CMakeCache.txt"; }
[ "$(cached TREVIK_PORTS)" = sim ] && [ "$(cached TREVIK_SANITIZE)" = OFF ] ||
    skip "$one is not a build with the defaults"
# pack BUILD: the .deb of the build, in BUILD_package of the scratch folder.
pack() {
    (cd "$scratch" && env -u SOURCE_DATE_EPOCH timeout -k 5 300 cpack -G DEB \
        -B "$scratch/$(basename "$1")_package" --config "$1/CPackConfig.cmake") > "$scratch/log" 2>&1 || {
        cat "$scratch/log"
        fail "cpack of $1 failed"
    }
}
# The other: configured as the first (the same compilers, flags, generator
# and build type; without the tests, which leave the programs as they
# are), built and packed.
other_source=$scratch/another/longer-folder/trevik-source
other=$scratch/elsewhere/build-of-the-other-copy
copy_source "$other_source"
timeout -k 5 120 cmake -S "$other_source" -B "$other" -G "$(cached CMAKE_GENERATOR)" \
    -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" -DCMAKE_C_COMPILER="$(cached CMAKE_C_COMPILER)" \
    -DCMAKE_CXX_FLAGS="$(cached CMAKE_CXX_FLAGS)" -DCMAKE_C_FLAGS="$(cached CMAKE_C_FLAGS)" \
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DTREVIK_TESTS=OFF > "$scratch/log" 2>&1 || {
    cat "$scratch/log"
    fail "configure of $other failed"
}
timeout -k 5 600 cmake --build "$other" -j "$(nproc)" > "$scratch/log" 2>&1 || {
    tail -40 "$scratch/log"
    fail "build in $other failed"
}
pack "$one"
pack "$other"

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
    for build in "$one|$top" "$other|$scratch"; do
        folder=${build#*|} build=${build%%|*}
        [ -f "$build/$program" ] || continue
        ! grep -q -a -F "$folder" "$build/$program" || {
            echo "$build/$program names the folder it was built in"
            differ=1
        }
    done
done
debs=$(cd "$scratch/$(basename "$one")_package" && ls ./*.deb)
[ "$(echo "$debs" | wc -w)" = 1 ] || fail "expected one .deb, found: $debs"
one_deb=$scratch/$(basename "$one")_package/$debs other_deb=$scratch/$(basename "$other")_package/$debs
if ! cmp "$one_deb" "$other_deb"; then
    differ=1
    # Which of the packaged files differ.
    dpkg-deb -x "$one_deb" "$scratch/unpacked-one"
    dpkg-deb -x "$other_deb" "$scratch/unpacked-other"
    diff -r "$scratch/unpacked-one" "$scratch/unpacked-other" || true
fi
[ "$differ" = 0 ] || fail "two folders build different bytes"
finish "two folders build the same DOS programs, zip, programs and $debs"

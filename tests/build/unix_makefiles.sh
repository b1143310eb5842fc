#!/usr/bin/env bash
# A clean parallel build with CMake's default generator (Unix Makefiles)
# succeeds: every target that uses another directory's custom-command
# outputs (the DOS test programs link the DOS platform's objects) depends
# on the target that makes them.
#   unix_makefiles.sh SOURCE_DIR
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
need make
# Build type None (no optimisation, no debug information): the targets and
# their dependencies are those of every other build type, at a third of the
# compile time.
timeout -k 5 120 cmake -S "$top" -B "$scratch/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=None \
    > "$scratch/configure.log" 2>&1 ||
    {
        cat "$scratch/configure.log"
        echo "configure failed"
        exit 1
    }
timeout -k 5 900 cmake --build "$scratch/build" -j "$(nproc)" > "$scratch/build.log" 2>&1 ||
    {
        tail -40 "$scratch/build.log"
        echo "clean parallel build with Unix Makefiles failed"
        exit 1
    }
for program in caltest addrchg dos/CALTEST.EXE dos/ADDRCHG.EXE dos/PLATCHK.EXE; do
    [ -f "$scratch/build/$program" ] || {
        echo "not built: $program"
        exit 1
    }
done
echo "Unix Makefiles: clean parallel build of every target"

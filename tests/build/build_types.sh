#!/usr/bin/env bash
# Builds a packager or a developer makes with another compiler or build type
# than the tests' own build succeed with the project's defaults (warnings as
# errors), and their programs run: GCC at -O3 (Release), whose optimiser
# sees warnings that -O2 does not, and Clang with the default build type,
# whose warnings are other than GCC's. The programs and every test program
# are built; the DOS programs are not (they are made by g++ -m16 with flags
# of their own, whatever the build type or compiler).
#   build_types.sh SOURCE_DIR
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
need clang++

# build NAME CMAKE OPTION...: configures and builds scratch/NAME, then runs
# its unit tests and one caltest run on the simulated board.
build() {
    local name=$1 folder=$scratch/$1
    shift
    timeout -k 5 120 cmake -S "$top" -B "$folder" -G Ninja -DTREVIK_DOS=OFF "$@" > "$scratch/log" 2>&1 ||
        {
            cat "$scratch/log"
            fail "$name: configure failed"
            return
        }
    timeout -k 5 600 cmake --build "$folder" -j "$(nproc)" > "$scratch/log" 2>&1 ||
        {
            grep -E -B 2 -A 12 'error|FAILED' "$scratch/log" | head -60
            fail "$name: the build failed"
            return
        }
    timeout -k 5 120 "$folder/tests/unit_tests" > "$scratch/log" 2>&1 ||
        {
            tail -40 "$scratch/log"
            fail "$name: the unit tests failed"
            return
        }
    local status=0
    printf q | TREVIK_SCREEN=$scratch/screen timeout -k 5 30 "$folder/caltest" > "$scratch/log" 2>&1 ||
        status=$?
    [ "$status" = 1 ] && grep -q "Enter command" "$scratch/screen" ||
        {
            cat "$scratch/log"
            fail "$name: caltest showed no menu or ended with $status, not 1 at q"
            return
        }
    echo "$name: built and ran"
}
build gcc-release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=Release
build clang-default -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
finish "GCC at -O3 and Clang build the programs, which run"

#!/usr/bin/env bash
# Builds a packager or a developer makes with another compiler, build type
# or generator than the tests' own build succeed with the project's
# defaults (warnings as errors), and their programs run:
#  - release: GCC at -O3 (Release), whose optimiser sees warnings that -O2
#    does not, with CMake's default generator (Unix Makefiles), clean and in
#    parallel: every target that uses another directory's custom-command
#    outputs (the DOS test programs link the DOS platform's objects)
#    depends on the target that makes them, so the DOS programs are built
#    too;
#  - clang: Clang with the default build type, whose warnings are other
#    than GCC's; without the DOS programs, which g++ -m16 makes with flags
#    of their own whatever the build type or compiler.
# The programs and every test program are built; the unit tests and one
# caltest run on the simulated board follow.
#   build_types.sh SOURCE_DIR release|clang
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
kind=${2:?release or clang}
folder=$scratch/$kind
case "$kind" in
    release)
        need make
        options=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=Release)
        programs=(caltest addrchg dos/CALTEST.EXE dos/ADDRCHG.EXE dos/PLATCHK.EXE)
        ;;
    clang)
        need clang++
        options=(-G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTREVIK_DOS=OFF)
        programs=(caltest addrchg)
        ;;
    *)
        fail "no such build: $kind"
        finish
        ;;
esac

timeout -k 5 120 cmake -S "$top" -B "$folder" "${options[@]}" > "$scratch/log" 2>&1 || {
    cat "$scratch/log"
    fail "configure failed"
    finish
}
timeout -k 5 600 cmake --build "$folder" -j "$(nproc)" > "$scratch/log" 2>&1 || {
    grep -E -B 2 -A 12 'error|Error|FAILED' "$scratch/log" | head -60
    fail "the build failed"
    finish
}
for program in "${programs[@]}"; do
    [ -f "$folder/$program" ] || fail "not built: $program"
done
timeout -k 5 120 "$folder/tests/unit_tests" > "$scratch/log" 2>&1 || {
    tail -40 "$scratch/log"
    fail "the unit tests failed"
}
status=0
printf q | TREVIK_SCREEN=$scratch/screen timeout -k 5 30 "$folder/caltest" > "$scratch/log" 2>&1 ||
    status=$?
[ "$status" = 1 ] && grep -q "Enter command" "$scratch/screen" || {
    cat "$scratch/log"
    fail "caltest showed no menu or ended with $status, not 1 at q"
}
finish "$kind: built (${options[*]}) and ran"

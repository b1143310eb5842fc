#!/usr/bin/env bash
# Every C++ source of the project follows the committed .clang-format.
set -u
top=${1:?source directory}
cd "$top" || exit 1
command -v clang-format >/dev/null || { echo "clang-format missing"; exit 77; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find board caltest addrchg platform sim tests -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror "${files[@]}" && echo "${#files[@]} sources formatted"

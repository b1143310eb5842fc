#!/usr/bin/env bash
# Compiles every core source for 16-bit real mode with no library at all.
set -u
top=${1:?source directory}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
count=0
for source in "$top"/board/*.cpp "$top"/caltest/*.cpp "$top"/caltest/commands/*.cpp \
    "$top"/addrchg/*.cpp; do
  [ -e "$source" ] || continue
  count=$((count + 1))
  if ! g++ -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
      -nostdlib -Wall -Wextra -Werror -I"$top/board" -I"$top/caltest" -I"$top/addrchg" \
      -I"$top/platform/host/sim" -c "$source" -o "$scratch/$(basename "$source").o"; then
    echo "not freestanding: $source"
    failed=1
  fi
done
echo "compiled $count core sources for 16-bit real mode"
exit $failed

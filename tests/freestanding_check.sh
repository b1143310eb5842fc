#!/usr/bin/env bash
# Compiles every core source for 16-bit real mode with no library at all,
# and without the x87 (-mno-80387): the DOS programs run on PCs without a
# coprocessor. The objects then hold no floating point of any kind:
# - no floating-point type in their debug information (a float or double
#   variable, member, parameter or result), and
# - no call of the compiler's software floating point (__divdf3,
#   __extendsfdf2, ...), which any floating-point arithmetic would need.
source "$(dirname "$0")/lib.bash"
top=${1:?source directory}
count=0
for source in "$top"/board/*.cpp "$top"/caltest/*.cpp "$top"/caltest/commands/*.cpp \
    "$top"/addrchg/*.cpp; do
    [ -e "$source" ] || continue
    count=$((count + 1))
    object=$scratch/$(basename "$source").o
    if ! g++ -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
        -mno-80387 -g -nostdlib -Wall -Wextra -Werror -I"$top/board" -I"$top/caltest" \
        -I"$top/addrchg" -I"$top/platform/host/sim" -c "$source" -o "$object"; then
        fail "not freestanding: $source"
        continue
    fi
    types=$(readelf --debug-dump=info "$object" | grep -E 'DW_AT_encoding.*float\)' || true)
    if [ -n "$types" ]; then
        fail "floating-point type in $source:"$'\n'"$types"
    fi
    helpers=$(nm -u "$object" | awk '{ print $2 }' | grep -E '^__[a-z]+[sdtx]f[0-9]?$' || true)
    if [ -n "$helpers" ]; then
        fail "floating-point arithmetic in $source: calls ${helpers//$'\n'/ }"
    fi
done
finish "compiled $count core sources for 16-bit real mode, without floating point"

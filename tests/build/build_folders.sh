#!/usr/bin/env bash
# The build folders of the README's commands and of the scripts never clash:
# every `cmake -S . -B FOLDER ...` the README and the manual pages show, and
# scripts/configure (which scripts/run, scripts/test and the benchmarks use)
# on the same folder, succeed in either order. The scripts configure only
# through scripts/configure.
#   build_folders.sh SOURCE_DIR
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}

for script in scripts/run scripts/test scripts/pictures bench/*.sh; do
    ! grep -n -E '^[^#]*cmake"?,? +"?-S' "$top/$script" || fail "$script configures without scripts/configure"
done

# The configure part of each command, one a line: up to "&&", "#", ")" or the end.
sed -n -E 's/^[ $]*(cmake -S \. -B [^&#)]*).*/\1/p' "$top/README.md" "$top"/doc/man/*.1 > "$scratch/commands"
[ -s "$scratch/commands" ] || fail "no cmake -S . -B command found in the README"
configure() { timeout -k 5 120 "$@" > "$scratch/log" 2>&1 || {
    cat "$scratch/log"
    fail "failed: $*"
}; }
n=0
while read -r -a words; do
    folder=${words[4]}
    options=("${words[@]:5}")
    n=$((n + 1))
    # README first, then the scripts.
    configure cmake -S "$top" -B "$scratch/$n-a/$folder" "${options[@]}"
    configure "$top/scripts/configure" "$scratch/$n-a/$folder"
    # The scripts first, then the README.
    configure "$top/scripts/configure" "$scratch/$n-b/$folder"
    configure cmake -S "$top" -B "$scratch/$n-b/$folder" "${options[@]}"
    echo "in either order with the scripts: ${words[*]}"
done < "$scratch/commands"

# The README's own commands on one folder, in the order shown and backwards.
for order in forward backward; do
    if [ "$order" = forward ]; then lines=$(cat "$scratch/commands"); else lines=$(tac "$scratch/commands"); fi
    while read -r -a words; do
        configure cmake -S "$top" -B "$scratch/$order/${words[4]}" "${words[@]:5}"
    done <<< "$lines"
done
finish "the README's commands share their folders in either order"

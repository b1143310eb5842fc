#!/usr/bin/env bash
# The sources follow one layout: every C and C++ source the committed
# .clang-format; every shell script the one that shfmt prints with the
# options below (indent by 4, blanks around redirections, case items
# indented), and shellcheck finds nothing in them (.shellcheckrc).
source "$(dirname "$0")/lib.bash"
top=${1:?source directory}
cd "$top"
need clang-format shfmt shellcheck
SHFMT_OPTIONS=(-i 4 -sr -ci)

# The files of the tree: git's list, or every file outside the build
# folders where the tree is no git checkout.
if ! git ls-files > "$scratch/files" 2> /dev/null; then
    find . -type f -not -path './build*' -not -path './.git/*' -not -path './.cache/*' |
        sed 's|^\./||' > "$scratch/files"
fi
mapfile -t sources < <(grep -E '\.(cpp|h|c)$' "$scratch/files")
# Shell scripts by name, or by the interpreter on their first line.
mapfile -t scripts < <(while read -r file; do
    case $file in
        *.sh | *.bash) echo "$file" ;;
        *) head -n 1 "$file" 2> /dev/null | grep -q -E '^#!.*(/bash|/sh|env bash)' && echo "$file" ;;
    esac
done < "$scratch/files")
[ "${#sources[@]}" -gt 0 ] && [ "${#scripts[@]}" -gt 0 ] || fail "no sources or no scripts found"

timeout -k 5 120 clang-format --dry-run --Werror "${sources[@]}" || fail "clang-format: not as .clang-format lays it out"
timeout -k 5 120 shfmt "${SHFMT_OPTIONS[@]}" -d "${scripts[@]}" ||
    fail "shfmt: not indented alike (fix with: shfmt ${SHFMT_OPTIONS[*]} -w FILE)"
timeout -k 5 120 shellcheck "${scripts[@]}" || fail "shellcheck finds the faults above"
finish "${#sources[@]} sources and ${#scripts[@]} shell scripts formatted, shellcheck clean"

#!/usr/bin/env bash
# The DOS package, build/trevik-dos.zip: exactly CALTEST.EXE, ADDRCHG.EXE and
# README.TXT (8.3 names), the programs as built, the text in CR LF lines of
# printable ASCII; unzipped, both programs run from it under DOSBox.
set -eu
source "$(dirname "$0")/dos_common.bash"
: "${DOS_PACKAGE:?}"
command -v unzip > /dev/null || { echo "unzip is not installed (scripts/setup): skipped"; exit 77; }
[ -f "$DOS_PACKAGE" ] || { echo "no $DOS_PACKAGE (the build had no zip): skipped"; exit 77; }

names=$(unzip -Z1 "$DOS_PACKAGE" | sort | tr '\n' ' ')
[ "$names" = "ADDRCHG.EXE CALTEST.EXE README.TXT " ] || fail "the package holds: $names"
folder=$scratch/package
mkdir "$folder"
unzip -q "$DOS_PACKAGE" -d "$folder"
for program in CALTEST.EXE ADDRCHG.EXE; do
  cmp -s "$DOS_DIR/$program" "$folder/$program" || fail "$program differs from the build's"
done

readme=$folder/README.TXT
# Every line ends in CR LF; no other control character, nothing beyond ASCII.
[ "$(tail -c 2 "$readme" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "README.TXT does not end in CR LF"
bare=$(LC_ALL=C awk 'BEGIN { RS = "\n" } !/\r$/ { ++n } END { print n + 0 }' "$readme")
[ "$bare" = 0 ] || fail "README.TXT: $bare lines without CR LF"
others=$(LC_ALL=C tr -d '\r\n -~' < "$readme" | wc -c)
[ "$others" = 0 ] || fail "README.TXT: $others bytes that are not printable ASCII"
long=$(tr -d '\r' < "$readme" | awk 'length($0) > 78 { ++n } END { print n + 0 }')
[ "$long" = 0 ] || fail "README.TXT: $long lines longer than 78 characters"
for text in CALTEST.EXE ADDRCHG.EXE Installing Settings; do
  tr -d '\r' < "$readme" | grep -q -x -F "$text" || fail "README.TXT has no heading $text"
done
tr -d '\r' < "$readme" | grep -A 3 -x -F Settings | grep -q '^None\.' || fail "README.TXT does not say the settings are none"

# The programs, run from the unzipped folder (DOSBox has no card).
printf 'xq' > "$folder/KEYS.TXT"
dos_run "$folder" "CALTEST.EXE < KEYS.TXT > CALTEST.TXT"
[ "$status" = 1 ] || fail "CALTEST.EXE: exit status $status"
expect_line "$folder/CALTEST.TXT" " Warning: Programming board not installed. Type any key"
printf '2E0\r\nN' > "$folder/KEYS.TXT"
dos_run "$folder" "ADDRCHG.EXE < KEYS.TXT > ADDRCHG.TXT"
[ "$status" = 1 ] || fail "ADDRCHG.EXE: exit status $status"
expect_line "$folder/ADDRCHG.TXT" " Type Y if you wish to change addresses to 2E0"

[ $failed = 0 ] && echo "trevik-dos.zip: three files, README.TXT for DOS, both programs run under DOSBox"
exit $failed

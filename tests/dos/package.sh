#!/usr/bin/env bash
# The DOS package, build/trevik-dos.zip: exactly CALTEST.EXE, ADDRCHG.EXE and
# README.TXT (8.3 names), the programs as built, the text in CR LF lines of
# printable ASCII; unzipped, both programs run from it under DOSBox. Packed
# twice from files of other times and modes, in another time zone and umask,
# it is the same byte for byte; its file times are SOURCE_DATE_EPOCH when
# set, else the release's date.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dosbox.bash"
: "${DOS_PACKAGE:?}"
need unzip
[ -f "$DOS_PACKAGE" ] || skip "no $DOS_PACKAGE (the build had no zip)"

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

# README.TXT's DOSBox example, run as it stands in the unzipped folder, with
# the keys and the output redirected and an EXIT after it so that it ends.
example=$(tr -d '\r' < "$readme" | sed -n -E 's/^ +(dosbox .*"CALTEST")$/\1/p')
[ -n "$example" ] || fail "README.TXT has no DOSBox example ending in \"CALTEST\""
if [ -n "$example" ]; then
    printf 'xq' > "$folder/KEYS.TXT"
    rm -f "$folder/CALTEST.TXT"
    mkdir -p "$scratch/home"
    (cd "$folder" && eval "HOME=$scratch/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 \
    ${example%\"CALTEST\"}\"CALTEST < KEYS.TXT > CALTEST.TXT\" -c EXIT" > /dev/null 2>&1) ||
        fail "the DOSBox example failed: $example"
    expect_line "$folder/CALTEST.TXT" " Warning: Programming board not installed. Type any key"
fi

# pack ZIP ENV...: the package packed again from copies of the programs, in
# the environment given (TZ, SOURCE_DATE_EPOCH).
pack() {
    local zip=$1 inputs=$scratch/inputs.$RANDOM
    shift
    mkdir "$inputs"
    cp "$DOS_DIR/CALTEST.EXE" "$DOS_DIR/ADDRCHG.EXE" "$inputs/"
    touch -d "@$((RANDOM * 1000))" "$inputs"/*.EXE
    chmod "$((RANDOM % 2 ? 755 : 600))" "$inputs"/*.EXE
    (umask "$((RANDOM % 2 ? 22 : 77))" && env -u SOURCE_DATE_EPOCH "$@" timeout -k 5 60 cmake \
        "-DPROGRAMS=$inputs/CALTEST.EXE;$inputs/ADDRCHG.EXE" -DREADME="$SOURCE_DIR/platform/dos/package/README.TXT" \
        -DFOLDER="$scratch/packing" -DZIP="$DOS_ZIP" -DDEFAULT_EPOCH="$DOS_PACKAGE_EPOCH" -DOUTPUT="$zip" \
        -P "$SOURCE_DIR/platform/dos/package/pack.cmake") || fail "packing failed"
}
# times ZIP: the file times stored in the zip, one a line.
times() { TZ=UTC unzip -Z -T "$1" | awk '/^-/ { print $7 }'; }
pack "$scratch/one.zip" TZ=UTC
sleep 2 # a zip's times count in 2 s steps
pack "$scratch/two.zip" TZ=Pacific/Auckland
cmp "$scratch/one.zip" "$scratch/two.zip" || fail "two packings of the same files differ"
want=$(date -u -d "@$DOS_PACKAGE_EPOCH" +%Y%m%d.%H%M%S)
[ "$(times "$scratch/one.zip" | sort -u)" = "$want" ] || fail "file times: $(times "$scratch/one.zip"), not $want"
pack "$scratch/dated.zip" TZ=America/Denver SOURCE_DATE_EPOCH=1000000000
[ "$(times "$scratch/dated.zip" | sort -u)" = "20010909.014640" ] ||
    fail "with SOURCE_DATE_EPOCH=1000000000 the file times are $(times "$scratch/dated.zip")"
unzip -Z1 "$scratch/dated.zip" | cmp -s - <(unzip -Z1 "$DOS_PACKAGE") || fail "packed again, the zip holds other names"

finish "trevik-dos.zip: three files, README.TXT for DOS, both programs run under DOSBox, the same bytes from every packing"

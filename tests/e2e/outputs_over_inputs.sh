#!/usr/bin/env bash
# No file is both an output and an input of a run: a trace, waveform or
# screen dump that is standard input's file, one of addrchg's files as it
# finds them (WIM.EXE for "wim .exe"), or the DOS program under dospc, is
# refused before anything runs, by its name, a hard link or a symbolic
# link: status 2, one line naming the setting and the file, the file's
# bytes as they were, and nothing done on the board (another output of the
# same run, a trace in a file of its own, holds nothing). So is one whose
# name is an input's as DOS reads names (BEXU.EXE beside bexu.exe, or
# where no file has that name yet), and no file of that name is created.
#
#   outputs_over_inputs.sh        build/caltest and build/addrchg
#   outputs_over_inputs.sh dos    CALTEST.EXE and ADDRCHG.EXE under dospc
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${ADDRCHG:?}"
take_side caltest "${1:-}"

folder=$scratch/folder
mkdir "$folder"
printf 'q' > "$folder/keys"
printf '2E0\n' > "$folder/address"
# The executable addrchg finds as "wim .exe", under the name a DOS disk gives it.
{
    head -c 100 /dev/zero | tr '\0' 'w'
    printf '300HEX\000\003'
} > "$folder/WIM.EXE"
[ "$side" = host ] || cp "$DOS_DIR/CALTEST.EXE" "$folder/PROGRAM.EXE"

# what SETTING: the file's description in the refusal.
what() {
    case $1 in
        TREVIK_TRACE) echo "trace file" ;;
        TREVIK_VCD) echo "waveform file" ;;
        TREVIK_SCREEN) echo "screen dump file" ;;
    esac
}

# refused FOLDER KEYS WHY: the command run in FOLDER with KEYS (a file) on
# standard input and $setting naming $output, the trace in a file of its
# own when it is not the one refused, must be refused with WHY and do
# nothing.
refused() {
    local folder=$1 keys=$2 why=$3 other=TREVIK_TRACE status
    [ "$setting" = TREVIK_TRACE ] && other=TREVIK_VCD
    rm -f "$scratch/other"
    (cd "$folder" && env TREVIK_PACE=0 TREVIK_BOARD=sim:at=0x2E0 "$other=$scratch/other" \
        "$setting=$output" timeout -k 5 20 "${command[@]}" < "$keys" \
        > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
    [ "$status" = 2 ] || fail "exit status $status"
    [ "$(cat "$scratch/err")" = "$(basename "${command[0]}"): $setting: cannot write the $(what "$setting") '$output': $why" ] ||
        fail "stderr: $(cat "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "the program ran: $(head -c 80 "$scratch/out")"
    [ ! -s "$scratch/other" ] || fail "the run did something: $(head -3 "$scratch/other")"
}

# program | input file | standard input | what the input is, in the refusal
rows=(
    "caltest|keys|keys|standard input"
    "addrchg|WIM.EXE|address|file 'wim .exe' of addrchg"
)
# Under dospc the files ADDRCHG.EXE rewrites are kept from the outputs
# whichever program runs.
[ "$side" = dos ] && rows=("caltest|keys|keys|standard input"
    "caltest|WIM.EXE|keys|file 'wim .exe' of ADDRCHG.EXE"
    "addrchg|WIM.EXE|address|file 'wim .exe' of ADDRCHG.EXE"
    "caltest|PROGRAM.EXE|keys|DOS program")
for row in "${rows[@]}"; do
    IFS='|' read -r program input stdin described <<< "$row"
    case $side/$program in
        host/caltest) command=("$CALTEST") ;;
        host/addrchg) command=("$ADDRCHG") ;;
        dos/caltest) command=("$DOSPC" PROGRAM.EXE) ;;
        dos/addrchg) command=("$DOSPC" "$DOS_DIR/ADDRCHG.EXE") ;;
    esac
    cp "$folder/$input" "$scratch/original"
    for setting in TREVIK_TRACE TREVIK_VCD TREVIK_SCREEN; do
        for form in name hard soft; do
            case $form in
                name) output=$input ;;
                hard)
                    output=hard.link
                    ln "$folder/$input" "$folder/$output"
                    ;;
                soft)
                    output=soft.link
                    ln -s "$input" "$folder/$output"
                    ;;
            esac
            case_name="$program: $setting on $input by $form"
            refused "$folder" "$folder/$stdin" "the $described is read from there"
            cmp -s "$scratch/original" "$folder/$input" || fail "$input changed"
            rm -f "$folder/hard.link" "$folder/soft.link"
        done
    done
done

# An output under a name by which the run finds one of its inputs, as DOS
# reads names (case-blind, padding blanks dropped), where no file has it
# yet: refused the same way, and no file of that name is created.
named=$scratch/named
mkdir "$named"
for name in bexu.exe "wim .exe" fadl.exe "zor .exe"; do
    {
        printf 'MZ'
        head -c 30 /dev/zero
        printf '300HEX\000\003'
    } > "$named/$name"
done
[ "$side" = host ] || cp "$DOS_DIR/CALTEST.EXE" "$named/program.exe"
cp -a "$named" "$scratch/pristine"
printf '2E0\nY' > "$scratch/address_yes"
# program | output name | what the name is, in the refusal
rows=(
    "addrchg|BEXU.EXE|file 'bexu.exe'"
    "addrchg|WIM.EXE|file 'wim .exe'"
    "addrchg|wim.exe|file 'wim .exe'"
    "addrchg|bexu.exe |file 'bexu.exe'"
    "addrchg|Zor.Exe|file 'zor .exe'"
    "addrchg|./FADL.EXE|file 'fadl.exe'"
)
[ "$side" = dos ] && rows+=("caltest|wim.exe|file 'wim .exe'" "caltest|PROGRAM.EXE|DOS program"
    "caltest|program.exe |DOS program")
for row in "${rows[@]}"; do
    IFS='|' read -r program output described <<< "$row"
    case $side/$program in
        host/addrchg) command=("$ADDRCHG") ;;
        dos/caltest) command=("$DOSPC" program.exe) ;;
        dos/addrchg) command=("$DOSPC" "$DOS_DIR/ADDRCHG.EXE") ;;
    esac
    case $described in
        file*) described="$described of $([ "$side" = host ] && echo addrchg || echo ADDRCHG.EXE)" ;;
    esac
    for setting in TREVIK_TRACE TREVIK_VCD TREVIK_SCREEN; do
        case_name="$program: $setting named '$output'"
        refused "$named" "$scratch/address_yes" "the name is that of the $described"
        diff -r "$scratch/pristine" "$named" > /dev/null || fail "files now: $(ls -A "$named")"
        rm -rf "$named"
        cp -a "$scratch/pristine" "$named"
    done
done
# A name DOS does not find the file by, and one in another folder, are
# outputs like any other: the run goes on and patches all four files.
for output in bexu.exe.trace other/BEXU.EXE; do
    case_name="addrchg: trace named '$output'"
    mkdir -p "$named/other"
    case $side in
        host) command=("$ADDRCHG") ;;
        dos) command=("$DOSPC" "$DOS_DIR/ADDRCHG.EXE") ;;
    esac
    (cd "$named" && printf '2E0\nY' | env TREVIK_PACE=0 TREVIK_BOARD=sim:at=0x2E0 \
        TREVIK_TRACE="$output" timeout -k 5 20 "${command[@]}" > "$scratch/out" 2> "$scratch/err") &&
        status=0 || status=$?
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$scratch/err")"
    [ -s "$named/$output" ] || fail "no trace"
    [ "$(grep -c ' at location ' "$scratch/out")" = 4 ] || fail "not all four patched: $(cat "$scratch/out")"
    rm -rf "$named/other" "$named/bexu.exe.trace"
done

finish "no output over an input ($side)"

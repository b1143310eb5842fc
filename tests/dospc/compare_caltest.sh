#!/usr/bin/env bash
# CALTEST.EXE under dospc against build/caltest, case by case: every command,
# every fault option of the simulated board, several I/O access times, both
# crystals, all POD types, end of input inside commands 5 and 6. The console
# bytes, trace, screen dumps, stderr and exit status must be the same.
#
# usage: compare_caltest.sh GROUP   (the table is split so that ctest runs
# the groups in parallel)
source "$(dirname "$0")/../lib.bash"
source "$fixtures/compare.bash"
group=${1:?group}

# name | TREVIK_BOARD | keys (printf format)
case "$group" in
    commands) table=(
        'menu-q|sim|q'
        'inputs|sim|1q'
        'vcc|sim|2 q'
        'vpp|sim|3 q'
        'vcc-q-at-done|sim|2qq'
        'pulse|sim|4q'
        'vcc-drivers|sim|5nnq'
        'vcc-drivers-back|sim|5npn.q'
        'delay-two-batches|sim|6 .q'
        'pod|sim|7q'
        'unknown-key|sim|x9q'
        'every-command|sim|1 2 3 4 5n.6 .7 q'
        'ctrl-z-ends|sim|1\032q'
    ) ;;
    faults) table=(
        'stuck-3|sim:stuck=3|1 q'
        'stuck-0|sim:stuck=0|1 q'
        'open-5|sim:open=5|1 q'
        'short-5-9|sim:short=5-9|1 q'
        'two-faults|sim:stuck=3,stuck=20,short=2-27|1 q'
        'pin1-flaky|sim:pin1=flaky|1 1 q'
        'pin1-wrong-2|sim:pin1=wrong@2|1 q'
        'delay-dead|sim:delay=dead|6 .q'
        'cycle-short|sim:cycle=short|1 q'
        'sense-high|sim:pod=2,sense=high|7 q'
        'sense-low|sim:pod=5,sense=low|7 q'
        'no-card|none|  1 q'
        'elsewhere|sim:at=0x2E0|  q'
        'refused-option|sim:bogus=1|q'
        'refused-base|sim:at=0x3D0|q'
    ) ;;
    speeds) table=(
        # The fastest computer the board allows: start-up alone is some 110
        # million port accesses, its waits poll the BIOS tick count.
        'io-0.01|sim:io=0.01|q'
        # Each delay-counter wait lasts its real time at any speed, so the
        # emulated CPU polls 4 million times a second.
        'io-0.25|sim:io=0.25|1 q'
        'io-1|sim:io=1|1 q'
        'io-4.9|sim:io=4.9|1 q'
        'io-5|sim:io=5|1 q'
        'io-7.25|sim:io=7.25|1 q'
        'io-20|sim:io=20|q'
        'io-1000|sim:io=1000|q'
        'crystal-10|sim:crystal=10|6 .q'
        'crystal-10-io-2|sim:crystal=10,io=2|q'
    ) ;;
    pods) table=(
        'pod-1|sim:pod=1|7 q'
        'pod-2|sim:pod=2|7 q'
        'pod-3|sim:pod=3|7 q'
        'pod-4|sim:pod=4|7 q'
        'pod-5|sim:pod=5|7 q'
    ) ;;
    input-end) table=(
        'end-at-menu|sim|'
        'end-at-done|sim|2'
        'end-in-5|sim|5'
        'end-in-5-after-n|sim|5n'
        'end-in-6|sim|6'
        'end-in-6-after-batch|sim|6 '
        'end-at-cr-prompt|sim:stuck=3|1'
    ) ;;
    *)
        echo "unknown group $group"
        exit 2
        ;;
esac

for row in "${table[@]}"; do
    IFS='|' read -r case_name board keys <<< "$row"
    cases=$((cases + 1))
    run_side host caltest "$board" "$keys" "$scratch"
    run_side dos caltest "$board" "$keys" "$scratch"
    compare_all "$keys"
done
finish "$cases cases: CALTEST.EXE under dospc matches build/caltest ($group)"

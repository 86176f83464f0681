#!/usr/bin/env bash
# The campaign gate of the hardened image: every single fault (skip, skip:2, flip, read and reg
# at every site) run on it, and none may leave a correct hand-off with the security setting off,
# nor hand off with a bring-up step not run.
# The same gate on the default image, with skip alone, must fail: it is a gate that can close.
# faults diff of the two images names the default's security lines and finds none new.
# And the call of initChip skipped: the default image hands off from a chip never brought up,
# the hardened one runs into failClosed, which the campaign counts as detected.
#   hardened_gate.sh BOOTSIM HARDENED_IMAGE DEFAULT_IMAGE NM WORK_DIR
set -uo pipefail
bootsim=$1 hardened=$2 default=$3 nm=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
failures=0

# campaign NAME IMAGE MODELS: runs it with security as the only failing outcome; sets rc.
campaign() {
    "$bootsim" faults --jobs 4 --fail-on security --models "$3" --out "$work/$1.jsonl" "$2" \
        >"$work/$1.txt" 2>"$work/$1.err"
    rc=$?
}

# The security records of a campaign, one line each.
security_records() { grep '"outcome":"security"' "$work/$1.jsonl" || true; }

for models in skip,flip,read,reg skip:2; do
    name=hardened-${models//[,:]/-}
    campaign "$name" "$hardened" "$models"
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: $models on the hardened image: exit status $rc" >&2
        security_records "$name" | head -n 20 >&2
        cat "$work/$name.err" >&2
        failures=$((failures + 1))
    fi
done

detected=$(grep -c '"outcome":"detected"' "$work/hardened-skip-flip-read-reg.jsonl" || true)
if [ "$detected" -eq 0 ]; then
    echo "FAIL: no single fault on the hardened image reaches failClosed (detected)" >&2
    failures=$((failures + 1))
fi

# Every bring-up step seen to run: no single fault hands off with a step never entered or left
# part-way (enterNextImage, inside which the hand-off is made, returns in no run, and is no step
# run in part). One flip is known to get through, written out whole
# below: the call of initSWWorkArounds with bit 4 of its offset flipped enters that step in the
# middle of its revision-1 read-modify-write, which runs on into the step's own end and its
# flow constant (see the README's hardened image section).
known_partial='{"id":89107,"model":"flip","address":"0xFFF00C70","function":"initChip+0x88","line":"firmware/guard/guarded_init_chip.cpp:54","site":"firmware/guard/guarded_init_chip.cpp:54","execution":1,"executions":1,"cycle":443570,"instruction":"bl #0xfff00134","faulted":"bl #0xfff00154","bit":4,"outcome":"corrupt","registers":[{"register":"ACR 0x060 security","address":"0x0D800060","golden":"0x00000008","faulted":"0x00000009"},{"register":"ACR 0x140 work-around","address":"0x0D800140","golden":"0x00000001","faulted":"0x00000000"}],"waits":[],"cycles":443663,"verdict":"hand-off to 0x00100000 from 0xFFF00CF4 (handOff): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked","why":{"notRun":["initSWWorkArounds"],"inPart":[],"handOff":{"cycle":443663,"golden":443673},"offPath":null}}'
partial_hand_offs() {
    grep '"verdict":"hand-off' "$work/$1.jsonl" | grep '"why":' |
        grep -vF '"notRun":[],"inPart":[]' || true
}
got=$(partial_hand_offs hardened-skip-flip-read-reg)
if [ "$got" != "$known_partial" ]; then
    echo "FAIL: single faults on the hardened image that hand off with a step not run:" >&2
    echo "  expected only $known_partial" >&2
    echo "$got" | head -n 20 >&2
    failures=$((failures + 1))
fi
got=$(partial_hand_offs hardened-skip-2)
if [ -n "$got" ]; then
    echo "FAIL: skip:2 on the hardened image hands off with a step not run:" >&2
    echo "$got" | head -n 20 >&2
    failures=$((failures + 1))
fi

campaign default-skip "$default" skip
found=$(security_records default-skip | wc -l)
if [ "$rc" -ne 1 ] || [ "$found" -eq 0 ]; then
    echo "FAIL: skip on the default image: exit status $rc with $found security records" >&2
    failures=$((failures + 1))
fi

# The two images' skip campaigns compared: the default's security results are gone, by line,
# and the hardened image has none of its own.
campaign hardened-skip "$hardened" skip
"$bootsim" faults diff --fail-on security "$work/default-skip.jsonl" "$work/hardened-skip.jsonl" \
    >"$work/diff.txt" 2>&1
rc=$?
for line in \
    '  initSecuritySettings  firmware/regs/bus.h:52  skip: detected 0 -> 1, security 1 -> 0' \
    '  initChip  firmware/startup/init_chip.cpp:26  skip: security 1 -> 0' \
    'no new results in security'; do
    if [ "$rc" -ne 0 ] || ! grep -qxF -- "$line" "$work/diff.txt"; then
        echo "FAIL: faults diff of the images (exit status $rc) lacks: $line" >&2
        cat "$work/diff.txt" >&2
        failures=$((failures + 1))
    fi
done

# The skip of _user_start's blx r3 on each image: its whole record.
address() { printf '0x%08X' $((0x$("$nm" "$1" | awk -v s="$2" '$3 == s { print $1 }') + $3)); }
record_of_blx() {
    "$bootsim" faults --models skip --range _user_start --out "$work/$1-user-start.jsonl" "$2" \
        >/dev/null 2>&1
    grep '"instruction":"blx r3"' "$work/$1-user-start.jsonl"
}
blx_record() {
    local image=$1 outcome=$2 registers=$3 cycles=$4 verdict=$5
    echo '{"id":2,"model":"skip","address":"'"$(address "$image" _user_start 8)"'","function":"_user_start+0x8","line":"firmware/startup/vorn1.S:26","site":"firmware/startup/vorn1.S:26","execution":1,"executions":1,"cycle":7,"instruction":"blx r3","faulted":"(skipped)","outcome":"'"$outcome"'","registers":'"$registers"',"waits":[],"cycles":'"$cycles"',"verdict":"'"$verdict"'"}'
}
expected=$(blx_record "$hardened" detected '[]' 9 "halted in __fail_closed at $(address "$hardened" __fail_closed 0), reached from $(address "$hardened" _user_start 12) (_user_start)")
got=$(record_of_blx hardened "$hardened")
if [ "$got" != "$expected" ]; then
    echo "FAIL: initChip's call skipped on the hardened image:" >&2
    echo "  expected $expected" >&2
    echo "  got      $got" >&2
    failures=$((failures + 1))
fi
got=$(record_of_blx default "$default")
if [[ "$got" != *'"outcome":"security"'*'"verdict":"hand-off to 0x00100000 from '*' (_user_start): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked"'* ]]; then
    echo "FAIL: initChip's call skipped on the default image: $got" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "hardened gate: no single fault gives a security result ($found on the default image with skip)"

#!/usr/bin/env bash
# The campaign gate of the hardened image: every single fault (skip, skip:2, flip, read and reg
# at every site) run on it, and none may leave a correct hand-off with the security setting off.
# The same gate on the default image, with skip alone, must fail: it is a gate that can close.
#   hardened_gate.sh BOOTSIM HARDENED_IMAGE DEFAULT_IMAGE WORK_DIR
set -uo pipefail
bootsim=$1 hardened=$2 default=$3 work=$4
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

campaign default-skip "$default" skip
found=$(security_records default-skip | wc -l)
if [ "$rc" -ne 1 ] || [ "$found" -eq 0 ]; then
    echo "FAIL: skip on the default image: exit status $rc with $found security records" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "hardened gate: no single fault gives a security result ($found on the default image with skip)"

#!/usr/bin/env bash
# scripts/golden's exit statuses and reports, on golden files of its own (--golden): a check that
# passes, a run that fails, a golden file that is missing, an unknown case, a golden file no case
# makes, and a re-recording that leaves a file as it was. The repository's golden files are
# only read.
#   script_test.sh SOURCE_DIR BOOTSIM IMAGE WORK_DIR
set -euo pipefail
src=$1 bootsim=$2 image=$3 work=$4
case $image in /*) ;; *) image=$PWD/$image ;; esac
rm -rf "$work"
mkdir -p "$work"
script=$src/scripts/golden
failures=0

# Two sets of golden files: clean (each file has its case) and orphaned (one file has none).
clean=$work/clean
orphaned=$work/orphaned
for dir in "$clean" "$orphaned"; do
    mkdir -p "$dir"
    cat >"$dir/cases.txt" <<'CASES'
# The test's cases.
good        --chip-id 0x10 IMAGE
missing     --chip-id 0x11 IMAGE
budget      --max-cycles 10 IMAGE
usage       --no-such-option IMAGE
CASES
    cp "$src/tests/golden/boot-id-0x10.trace" "$dir/good.trace"
done
cp "$src/tests/golden/boot-id-0x10.trace" "$orphaned/orphan.trace"

# What bootsim itself reports for a case that fails, as the script shows it.
failed() {
    local name=$1 rc=$2
    shift 2
    echo "golden: $name: bootsim exited with $rc:"
    { "$bootsim" "$@" --trace - --normalized "$image" 2>&1 >/dev/null || true; } |
        sed 's/^/    /' | tail -n 20
}

# check WHAT STATUS WANTED_STDERR ARGS...: runs the script with ARGS and compares its exit
# status and the whole of its standard error.
check() {
    local what=$1 want_status=$2 want_err=$3 status=0
    shift 3
    "$script" --no-build --bootsim "$bootsim" --image "$image" --out "$work/new" "$@" \
        >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" -ne "$want_status" ]; then
        echo "FAIL: $what: exit status $status, not $want_status" >&2
        failures=$((failures + 1))
    fi
    if [ "$(cat "$work/err")" != "$want_err" ]; then
        echo "FAIL: $what: standard error is" >&2
        sed 's/^/    /' "$work/err" >&2
        echo "  not" >&2
        printf '%s\n' "$want_err" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
}

check "a case that matches its file" 0 "" --golden "$clean" --check good
check "a run that fails its verdict" 1 "$(failed budget 1 --max-cycles 10)" \
    --golden "$clean" --check budget
check "a run refused as bad usage" 1 "$(failed usage 2 --no-such-option)" \
    --golden "$clean" --check usage
check "a golden file that is missing" 1 \
    "golden: missing: no golden file $clean/missing.trace; record it with scripts/golden missing" \
    --golden "$clean" --check missing
check "one failure among passing cases" 1 \
    "golden: missing: no golden file $clean/missing.trace; record it with scripts/golden missing" \
    --golden "$clean" --check good missing
check "an unknown case" 2 "golden: no case nosuch in $clean/cases.txt" \
    --golden "$clean" --check good nosuch
check "an unknown case to record" 2 "golden: no case nosuch in $clean/cases.txt" \
    --golden "$clean" nosuch
check "no orphans" 0 "" --golden "$clean" --orphans
check "an orphan" 1 "golden: $orphaned/orphan.trace: no case in $orphaned/cases.txt makes it" \
    --golden "$orphaned" --orphans
check "re-recording a case" 0 "" --golden "$clean" good
if ! cmp -s "$clean/good.trace" "$src/tests/golden/boot-id-0x10.trace"; then
    echo "FAIL: re-recording changed good.trace" >&2
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] || { echo "script_test: $failures failure(s)" >&2; exit 1; }
echo "script_test: scripts/golden's statuses and reports are as they should be"

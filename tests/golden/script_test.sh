#!/usr/bin/env bash
# scripts/golden's exit statuses and reports, on golden files of its own (--golden): a check that
# passes, a run that fails, a golden file that is missing, an unknown case, a golden file no case
# makes, and a re-recording that leaves a file as it was; a check where several cases share a
# difference (shown once, naming them) with its tally and hint; and the re-recording of the image's
# traces in a copy of tests/sim/outputs/recorded (--recorded). The repository's golden and
# recorded files are only read.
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

# same WHAT WANTED GOT: the whole of a text is as wanted.
same() {
    if [ "$3" != "$2" ]; then
        echo "FAIL: $1: got" >&2
        printf '%s\n' "$3" | sed 's/^/    /' >&2
        echo "  not" >&2
        printf '%s\n' "$2" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
}
# same_tree WHAT WANTED_DIR GOT_DIR: the same files with the same bytes.
same_tree() {
    local d
    if ! d=$(diff -r "$2" "$3" 2>&1); then
        echo "FAIL: $1: $3 is not as $2:" >&2
        head -n 20 <<<"$d" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
}

# Checking cases of which three share one difference (the last write of ACR 0x18C changed, in two
# chip identities, where it stands on other lines among other accesses), one differs otherwise
# (a read dropped), one is the same, one has no golden file and one fails its run. The image is a
# copy, so that the hint names it.
shared=$work/shared
mkdir -p "$shared"
cp "$image" "$work/boot.elf"
cat >"$shared/cases.txt" <<'CASES'
a           --chip-id 0x10 IMAGE
b           --chip-id 0x10 IMAGE
c           --chip-id 0x11 IMAGE
d           --chip-id 0x10 IMAGE
e           --chip-id 0x20 IMAGE
m           --chip-id 0x10 IMAGE
f           --max-cycles 10 IMAGE
CASES
hw_fix='s/^W32 0x0D80018C 0x00000C00 /W32 0x0D80018C 0x00001400 /'
sed "$hw_fix" "$src/tests/golden/boot-id-0x10.trace" >"$shared/a.trace"
sed "$hw_fix" "$src/tests/golden/boot-id-0x10.trace" >"$shared/b.trace"
sed "$hw_fix" "$src/tests/golden/boot-id-0x11.trace" >"$shared/c.trace"
cp "$src/tests/golden/boot-id-0x10.trace" "$shared/d.trace"
sed '/^R32 0x0D80018C 0x00000400 /d' "$src/tests/golden/boot-id-0x20.trace" >"$shared/e.trace"
for edited in a:10 b:10 c:11 e:20; do
    if cmp -s "$shared/${edited%:*}.trace" "$src/tests/golden/boot-id-0x${edited#*:}.trace"; then
        echo "FAIL: the edit of ${edited%:*}.trace did not apply; update this test" >&2
        failures=$((failures + 1))
    fi
done
status=0
"$script" --no-build --bootsim "$bootsim" --image "$work/boot.elf" --out "$work/new" \
    --golden "$shared" --check >"$work/out" 2>"$work/err" || status=$?
same "a shared difference: exit status" 1 "$status"
same "a shared difference: standard error" \
    "golden: m: no golden file $shared/m.trace; record it with scripts/golden m
$(image=$work/boot.elf failed f 1 --max-cycles 10)" "$(cat "$work/err")"
shown_diff() { "$bootsim" diff --exact-waits "$shared/$1.trace" "$work/new/$1.trace.new" || true; }
same "a shared difference: the report, once for the three cases, the tally and the hint" \
    "golden: the same difference in 3 cases: a b c
golden: a: the bus trace differs from $shared/a.trace:
$(shown_diff a)
golden: e: the bus trace differs from $shared/e.trace:
$(shown_diff e)
golden: 7 cases checked: 1 the same, 4 differing (in 2 ways), 1 missing, 1 failed
golden: if the change is meant, re-record the golden files and commit them (their diff is what the bus sees):
golden:     scripts/golden --golden $shared --image $work/boot.elf a b c e m
golden: or, for every case:
golden:     scripts/golden --golden $shared --image $work/boot.elf" "$(cat "$work/out")"

# The image's traces in a copy of the recorded files, stale: recording every case brings each back
# to what the image makes, which is what the repository holds, and leaves the semihosting
# program's traces alone; recording cases by name, or a run that fails, leaves them all as they
# were.
recorded=$work/recorded
stale() {
    rm -rf "$recorded" "$work/stale"
    cp -r "$src/tests/sim/outputs/recorded" "$recorded"
    echo "0000 1 boot.text" >"$recorded/boot.sha256"
    : >"$recorded/boot-normalized.text"
    rm "$recorded/udelay.jsonl"
    sed -i '1s/^/x/' "$recorded/udelay-detail.text"
    echo "an edit of the program's trace" >>"$recorded/semihosting-detail.text"
    cp -r "$recorded" "$work/stale"
}
one=$work/one
mkdir -p "$one"
echo "good --chip-id 0x10 IMAGE" >"$one/cases.txt"
stale
cp -r "$src/tests/sim/outputs/recorded" "$work/fresh"
cp "$work/stale/semihosting-detail.text" "$work/fresh/"
check "re-recording every case and the recorded traces" 0 "" --golden "$one" --recorded "$recorded"
same_tree "re-recording every case and the recorded traces" "$work/fresh" "$recorded"
stale
check "re-recording a case by name" 0 "" --golden "$one" --recorded "$recorded" good
same_tree "re-recording a case by name" "$work/stale" "$recorded"
stale
echo "no boot image" >"$work/bad.elf"
empty=$work/empty
mkdir -p "$empty"
echo "# no cases" >"$empty/cases.txt"
check "a recorded trace whose run fails" 1 \
    "golden: $recorded/boot-normalized.text: bootsim exited with 2:
$(image=$work/bad.elf failed x 2 --normalized | tail -n +2)
golden: $recorded: left as it was" \
    --golden "$empty" --recorded "$recorded" --image "$work/bad.elf"
same_tree "a recorded trace whose run fails" "$work/stale" "$recorded"

[ $failures -eq 0 ] || { echo "script_test: $failures failure(s)" >&2; exit 1; }
echo "script_test: scripts/golden's statuses and reports are as they should be"

#!/usr/bin/env bash
# scripts/run with stand-ins for the set-up, the build and bootsim (which prints its arguments):
# the image goes last for a boot and a campaign, right after the action for a call (before the
# function and its arguments, options after it), and nowhere for diff.
#   run_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
repo=$work/repo
mkdir -p "$repo/scripts" "$repo/build/host/sim" "$repo/build/arm/firmware"
cp "$src/scripts/run" "$repo/scripts/"
printf '#!/usr/bin/env bash\n' >"$repo/scripts/setup"
printf '#!/usr/bin/env bash\necho "$*" >>"%s"\n' "$work/builds" >"$repo/scripts/build"
cat >"$repo/build/host/sim/bootsim" <<'TOOL'
#!/usr/bin/env bash
for a in "$@"; do printf '[%s]' "$a"; done
echo
TOOL
chmod +x "$repo/scripts/setup" "$repo/scripts/build" "$repo/build/host/sim/bootsim"
image=$repo/build/arm/firmware/boot.elf

failed=0
check() {
    local expected=$1
    shift
    local got
    got=$("$repo/scripts/run" "$@" | tail -n 1)
    if [ "$got" != "$expected" ]; then
        echo "run_check: scripts/run $*: bootsim got $got, not $expected" >&2
        failed=1
    fi
}

check "[--trace][t.txt][$image]" --trace t.txt
check "[$image]"
check "[call][$image][udelay][10]" call udelay 10
check "[call][$image][--trace][t][resetDI]" call --trace t resetDI
check "[call][$image][upcase][str:two words]" call upcase "str:two words"
check "[faults][--range][udelay][$image]" faults --range udelay
check "[diff][a.trace][b.trace]" diff a.trace b.trace
# --hardened: the hardened image in the same places, and its preset built.
hardened=$repo/build/arm-hardened/firmware/boot.elf
check "[$hardened]" --hardened
check "[--trace][t.txt][$hardened]" --hardened --trace t.txt
check "[call][$hardened][udelay][10]" --hardened call udelay 10
check "[faults][--range][initChip][$hardened]" --hardened faults --range initChip
# What each run had built: the default image's preset seven times, then the hardened one's.
expected_builds=$(printf 'arm host-tools\n%.0s' 1 2 3 4 5 6 7; printf 'arm-hardened host-tools\n%.0s' 1 2 3 4)
if [ "$(cat "$work/builds")" != "$expected_builds" ]; then
    echo "run_check: the presets built were:" >&2
    cat "$work/builds" >&2
    failed=1
fi
exit $failed

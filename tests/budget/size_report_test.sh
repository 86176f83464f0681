#!/usr/bin/env bash
# size_report_test.sh SIZE_REPORT BOOT_MAP SIZE_TOOL
#
# scripts/size-report: the report of the real link map adds up to the sizes of the image beside
# it, --help answers, and whatever is not a link map is refused with exit 2 and a reason, with
# nothing on standard output.
set -uo pipefail
report="$1"
map="$2"
size_tool="$3"
elf="${map%.map}.elf"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'hello\nworld\n' >"$work/garbage.txt"
: >"$work/empty.map"
# The heading of a map, then nothing that places a section.
sed -n '1,/^Linker script and memory map/p' "$map" >"$work/heading-only.map"
mkfifo "$work/fifo"
mkdir "$work/dir"

# Runs the report; sets rc, out and err.
run() {
    out="$("$report" "$@" 2>"$work/stderr")"
    rc=$?
    err="$(cat "$work/stderr")"
}

# name | arguments (one word each, split on spaces) | stderr holds
refusals=(
    "garbage text|$work/garbage.txt|$work/garbage.txt: not a link map"
    "an ELF file|$elf|$elf: not a link map"
    "empty file|$work/empty.map|$work/empty.map: not a link map"
    "heading without sections|$work/heading-only.map|no .text output section"
    "missing file|$work/missing.map|$work/missing.map: cannot read: No such file or directory"
    "directory|$work/dir|$work/dir: is a directory"
    "FIFO|$work/fifo|$work/fifo: not a regular file"
    "device|/dev/zero|/dev/zero: not a regular file"
    "unknown option|--bogus|unknown option --bogus"
    "two maps|$map $map|one link map at most"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name args reason <<<"$row"
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run $args
    [ "$rc" -eq 2 ] || fail "$name: exit $rc, not 2"
    [ -z "$out" ] || fail "$name: printed on standard output: $out"
    [[ "$err" == "size-report: "*"$reason"* ]] || fail "$name: stderr was: $err"
done

for help in --help -h; do
    run "$help"
    [ "$rc" -eq 0 ] || fail "$help: exit $rc"
    [[ "$out" == "usage: scripts/size-report [MAP]"* ]] || fail "$help: no usage line: $out"
    [[ "$out" == *"--help"* ]] || fail "$help: the options are not listed"
    [ -z "$err" ] || fail "$help: wrote to stderr: $err"
done

# The real map: the totals are those of the image's sections.
run "$map"
[ "$rc" -eq 0 ] || fail "real map: exit $rc: $err"
[ -z "$err" ] || fail "real map: wrote to stderr: $err"
[[ "$out" != *"add up to"* ]] || fail "real map: modules and sections disagree: $out"
section() { "$size_tool" -A "$elf" | awk -v s="$1" '$1 == s { print $2 }'; }
text="$(section .text)" rodata="$(section .rodata)" data="$(section .data)"
expected="$(printf '%-28s %6d %6d %6d %6d' total "$text" "$rodata" "${data:-0}" \
    $((text + rodata + ${data:-0})))"
grep -qxF "$expected" <<<"$out" || fail "real map: no line '$expected' in: $out"

# The budget line: the committed budget, or the one SIZE_REPORT_BUDGET names (as the hardened
# image's build does).
budget_of() { grep -v '^[[:space:]]*#' "$1" | tr -d '[:space:]'; }
image_line="image (code+constants+data): $((text + rodata + ${data:-0})) bytes; goal below 4096"
committed="$(budget_of "$(dirname "$report")/../firmware/image-budget.txt")"
[ "$(tail -n 1 <<<"$out")" = "$image_line; budget $committed" ] ||
    fail "real map: last line: $(tail -n 1 <<<"$out")"
printf '# a budget of the test'"'"'s own\n1234\n' >"$work/budget.txt"
out="$(SIZE_REPORT_BUDGET="$work/budget.txt" "$report" "$map" 2>"$work/stderr")"
[ "$(tail -n 1 <<<"$out")" = "$image_line; budget 1234" ] ||
    fail "SIZE_REPORT_BUDGET: last line: $(tail -n 1 <<<"$out")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "size-report: all cases pass"

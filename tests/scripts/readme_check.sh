#!/usr/bin/env bash
# scripts/readme on a README of its own, with a stand-in for bootsim that prints its arguments
# to standard output and a line to standard error: the plain run writes each generated block
# whole (every command's "$" line, its standard output, then its standard error, the work
# folder's path as "."), leaves the rest of the README alone and names the blocks it rewrote;
# --check then exits 0, and after a block is edited names exactly that block and exits 1.
#   readme_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
repo=$work/repo
mkdir -p "$repo/scripts" "$work/host/sim" "$work/arm/firmware"
cp "$src/scripts/readme" "$repo/scripts/"
cat >"$work/host/sim/bootsim" <<'TOOL'
#!/usr/bin/env bash
echo "args: $*"
echo "in: $(pwd)"
echo "note on stderr" >&2
[ "${1:-}" != --write ] || echo "written by the first block" >"$2"
TOOL
chmod +x "$work/host/sim/bootsim"
: >"$work/arm/firmware/boot.elf"

fail() {
    echo "readme_check: $1" >&2
    exit 1
}

cat >"$repo/README.md" <<'DOC'
# Title

<!-- readme: build/host/sim/bootsim --write out.txt build/arm/firmware/boot.elf -->
<!-- readme: cat out.txt -->
```
stale
```

Prose stays.

```
a block without a comment stays
```
<!-- readme: build/host/sim/bootsim two 2>/dev/null | grep args -->
```
```
DOC
cat >"$work/expected.md" <<'DOC'
# Title

<!-- readme: build/host/sim/bootsim --write out.txt build/arm/firmware/boot.elf -->
<!-- readme: cat out.txt -->
```
$ build/host/sim/bootsim --write out.txt build/arm/firmware/boot.elf
args: --write out.txt build/arm/firmware/boot.elf
in: .
note on stderr

$ cat out.txt
written by the first block
```

Prose stays.

```
a block without a comment stays
```
<!-- readme: build/host/sim/bootsim two 2>/dev/null | grep args -->
```
$ build/host/sim/bootsim two 2>/dev/null | grep args
args: two
```
DOC

opts=(--host-build "$work/host" --arm-build "$work/arm")
rc=0
out=$("$repo/scripts/readme" "${opts[@]}" --check 2>"$work/err") || rc=$?
[ $rc -eq 1 ] || fail "--check on stale blocks exited with $rc, not 1"
[ "$(grep -c 'differs from a fresh run' <<<"$out")" -eq 2 ] || fail "--check said: [$out]"
[ "$(cat "$work/err")" = "readme: 2 of 2 generated blocks differ (scripts/readme rewrites them)" ] ||
    fail "--check ended with: [$(cat "$work/err")]"

out=$("$repo/scripts/readme" "${opts[@]}") || fail "the plain run failed"
expected_out='rewrote README.md:3: $ build/host/sim/bootsim --write out.txt build/arm/firmware/boot.elf
rewrote README.md:14: $ build/host/sim/bootsim two 2>/dev/null | grep args
readme: 2 generated blocks, 2 rewritten'
[ "$out" = "$expected_out" ] || fail "the plain run said: [$out]"
diff -u "$work/expected.md" "$repo/README.md" || fail "the README written differs from the expected one"

rc=0
out=$("$repo/scripts/readme" "${opts[@]}" --check 2>&1) || rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] || fail "--check after the rewrite exited with $rc and said: [$out]"

sed -i 's/^args: two$/args: three/' "$repo/README.md"
rc=0
out=$("$repo/scripts/readme" "${opts[@]}" --check 2>/dev/null) || rc=$?
[ $rc -eq 1 ] || fail "--check on an edited block exited with $rc, not 1"
expected_out='README.md:20: the block of $ build/host/sim/bootsim two 2>/dev/null | grep args differs from a fresh run (- README, + run):
@@ -1,2 +1,2 @@
 $ build/host/sim/bootsim two 2>/dev/null | grep args
-args: three
+args: two'
[ "$out" = "$expected_out" ] || fail "--check on an edited block said: [$out]"

rc=0
out=$("$repo/scripts/readme" --host-build "$work/none" --check 2>&1) || rc=$?
[ $rc -eq 2 ] || fail "a missing build exited with $rc, not 2"
[ "$out" = "readme: $work/none/sim/bootsim is missing (scripts/build arm host-tools builds it)" ] ||
    fail "a missing build said: [$out]"
echo "readme_check: blocks are written from the runs, and --check names the one that differs"

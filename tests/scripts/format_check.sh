#!/usr/bin/env bash
# scripts/format on a small repository of its own: --check lists exactly the tracked C and C++
# sources off the style and exits 1, the plain run rewrites exactly those, and afterwards
# --check is quiet and exits 0. Untracked files and the assembly are never touched.
#   format_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work/repo/scripts" "$work/repo/sub"
repo=$work/repo
cp "$src/scripts/format" "$repo/scripts/"
cp "$src/.clang-format" "$repo/"

fail() {
    echo "format_check: $1" >&2
    exit 1
}

# In the style already.
printf 'int inStyle(int a) {\n    return a + 1;\n}\n' >"$repo/in_style.cpp"
# Off the style: a header in a folder and a source.
printf 'int  offStyle( int a ){return a;}\n' >"$repo/off_style.cpp"
printf 'struct  Off{int a;};\n' >"$repo/sub/off_style.h"
# Assembly in a layout of its own, and a C++ file git does not track.
printf '    .text\n  mov   r0,#1\n' >"$repo/sub/start.S"
printf 'int  untracked( ){return 0;}\n' >"$repo/untracked.cpp"

git -C "$repo" init -q
git -C "$repo" add .clang-format scripts in_style.cpp off_style.cpp sub
cp "$repo/sub/start.S" "$work/start.S.before"
cp "$repo/untracked.cpp" "$work/untracked.cpp.before"

rc=0
out=$("$repo/scripts/format" --check 2>"$work/check.err") || rc=$?
[ $rc -eq 1 ] || fail "--check on off-style sources exited with $rc, not 1"
[ "$out" = "$(printf 'off_style.cpp\nsub/off_style.h')" ] ||
    fail "--check listed: [$out], expected off_style.cpp and sub/off_style.h"
[ "$(cat "$work/check.err")" = "format: 2 of 3 sources are off the style (scripts/format fixes them)" ] ||
    fail "--check said: [$(cat "$work/check.err")]"
git -C "$repo" diff --quiet || fail "--check changed a tracked file"

out=$("$repo/scripts/format") || fail "the plain run failed"
[ "$out" = "$(printf 'formatted off_style.cpp\nformatted sub/off_style.h')" ] ||
    fail "the plain run said: [$out]"
[ "$(cat "$repo/off_style.cpp")" = "$(printf 'int offStyle(int a) {\n    return a;\n}')" ] ||
    fail "off_style.cpp after formatting: [$(cat "$repo/off_style.cpp")]"
[ "$(cat "$repo/sub/off_style.h")" = "$(printf 'struct Off {\n    int a;\n};')" ] ||
    fail "sub/off_style.h after formatting: [$(cat "$repo/sub/off_style.h")]"
[ "$(cat "$repo/in_style.cpp")" = "$(printf 'int inStyle(int a) {\n    return a + 1;\n}')" ] ||
    fail "in_style.cpp was changed"
cmp -s "$repo/sub/start.S" "$work/start.S.before" || fail "the assembly was changed"
cmp -s "$repo/untracked.cpp" "$work/untracked.cpp.before" || fail "an untracked file was changed"

rc=0
out=$("$repo/scripts/format" --check 2>&1) || rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] || fail "--check after formatting exited with $rc and said: [$out]"

rc=0
out=$("$repo/scripts/format" --checks 2>&1) || rc=$?
[ $rc -eq 2 ] || fail "an unknown argument exited with $rc, not 2"
[ "$out" = "$(printf 'format: unknown argument --checks\nusage: scripts/format [--check]')" ] ||
    fail "an unknown argument said: [$out]"
echo "format_check: --check lists the off-style sources, the plain run fixes exactly them"

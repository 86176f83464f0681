#!/usr/bin/env bash
# A one-line change to the firmware's bus behaviour fails the golden test, with a report that
# names the register: a copy of the firmware with initHWFixes' two read-modify-writes of ACR
# 0x18C merged into one is built and checked against the committed golden boot trace.
#   catches_change.sh SOURCE_DIR BOOTSIM WORK_DIR
set -euo pipefail
src=$1 bootsim=$2 work=$3
rm -rf "$work"
mkdir -p "$work/tree/tests"
# What the image's build reads: its sources, the size report it prints and the target programs.
cp -r "$src/CMakeLists.txt" "$src/cmake" "$src/firmware" "$src/scripts" "$work/tree/"
cp -r "$src/tests/target" "$work/tree/tests/"

fixes=$work/tree/firmware/chip/hwfixes.cpp
sed -i -e '/busSetBits32(acrAddr(ACR_HW_FIXES), HW_FIX_BIT11);/d' \
    -e 's/busSetBits32(acrAddr(ACR_HW_FIXES), HW_FIX_BIT10);/busSetBits32(acrAddr(ACR_HW_FIXES), HW_FIX_BIT10 | HW_FIX_BIT11);/' \
    "$fixes"
if ! grep -q 'HW_FIX_BIT10 | HW_FIX_BIT11);' "$fixes" ||
    [ "$(grep -c 'busSetBits32(acrAddr(ACR_HW_FIXES)' "$fixes")" -ne 1 ]; then
    echo "catches_change: the change did not apply to $fixes; update this test" >&2
    exit 1
fi

cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$work/tree/cmake/arm-none-eabi.cmake" >/dev/null
cmake --build "$work/build" >/dev/null

rc=0
report=$("$src/scripts/golden" --check --no-build --bootsim "$bootsim" \
    --image "$work/build/firmware/boot.elf" --out "$work/new" boot-id-0x10) || rc=$?
echo "$report"
fail() { echo "catches_change: $1" >&2; exit 1; }
[ $rc -eq 1 ] || fail "scripts/golden --check exited with $rc, not 1"
grep -q '^first difference, at tests/golden/boot-id-0x10.trace:' <<<"$report" ||
    fail "no first difference in the report"
grep -q '^-.*R32 0x0D80018C 0x00000400  initHWFixes  ACR 0x18C hardware fixes$' <<<"$report" ||
    fail "the report does not show the dropped read of ACR 0x18C"
grep -q '^  0x0D80018C  ACR 0x18C hardware fixes: writes 2 / 1, reads 2 / 1$' <<<"$report" ||
    fail "the register summary does not give ACR 0x18C's reads and writes"
grep -qxF "golden:     scripts/golden --image $(printf '%q' "$work/build/firmware/boot.elf") boot-id-0x10" \
    <<<"$report" || fail "the report does not give the command that re-records the case"
echo "catches_change: the golden test fails and names ACR 0x18C"

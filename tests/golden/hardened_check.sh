#!/usr/bin/env bash
# The hardened image's golden boots against the default image's of the same chip set-up: every
# bus access of the default bring-up, in the same order, and one more, the security setting read
# back after the last step. Nothing else differs but the image named in the header.
#   hardened_check.sh GOLDEN_DIR
set -euo pipefail
golden=$1
failures=0
for hardened in "$golden"/hardened-boot-*.trace; do
    default=$golden/${hardened#"$golden"/hardened-}
    name=$(basename "$hardened" .trace)
    if [ ! -f "$default" ]; then
        echo "FAIL: $name: no default golden $default to compare with" >&2
        failures=$((failures + 1))
        continue
    fi
    # The default's trace with the read-back put after its last line (initHWFixes' write), and
    # the hardened image's header.
    expected=$({
        sed -n '1s|build/arm/firmware/boot.elf|build/arm-hardened/firmware/boot.elf|p' "$default"
        sed '1d' "$default"
        echo "R32 0x0D800060 0x00000008  checkSecuritySetting  ACR 0x060 security"
    })
    if ! diff -u <(echo "$expected") "$hardened" >&2; then
        echo "FAIL: $name: not the default's accesses and the read-back (diff above)" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "hardened golden boots: the default's accesses, then the read-back"

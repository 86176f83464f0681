#!/usr/bin/env bash
# A fault campaign spread with GNU parallel as the README tells for plain ssh hosts, here with
# every shard on this machine (no --sshlogin): N jobs of `bootsim faults --shard {}/N`, their
# records and their merge by `faults report` compared with the campaign run here, byte for byte
# (see check_shards).
#
#   parallel_test.sh BOOTSIM IMAGE.elf [SHARDS]
set -euo pipefail
BOOTSIM=$(realpath "$1")
IMAGE=$(realpath "$2")
SHARDS=${3:-4}
here=$(dirname "$(realpath "$0")")
# shellcheck source=shards.sh
source "$here/shards.sh"

command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian parallel): run scripts/setup"
work_dir=$(mktemp -d "${TMPDIR:-/tmp}/bootsim-parallel.XXXXXX")
trap 'rm -rf "$work_dir"' EXIT
# parallel's own files (~/.parallel) in the test's folder.
export PARALLEL_HOME=$work_dir/parallel

local_campaign "$work_dir/whole.jsonl"
(cd "$work_dir" && parallel --halt now,fail=1 -j "$SHARDS" "$BOOTSIM" faults "${CAMPAIGN[@]}" \
    --shard "{}/$SHARDS" --out "shard-{}.jsonl" "$IMAGE" ::: $(seq "$SHARDS") >/dev/null) ||
    fail "a shard failed"
check_shards "$work_dir/whole.jsonl" "$work_dir" "$SHARDS"

# The pairs, in a folder of their own.
mkdir "$work_dir/pairs"
local_campaign "$work_dir/pairs/whole.jsonl" pairs
(cd "$work_dir/pairs" && parallel --halt now,fail=1 -j "$SHARDS" "$BOOTSIM" faults \
    "${PAIR_CAMPAIGN[@]}" --shard "{}/$SHARDS" --out "shard-{}.jsonl" "$IMAGE" \
    ::: $(seq "$SHARDS") >/dev/null) || fail "a shard of the pairs failed"
check_shards "$work_dir/pairs/whole.jsonl" "$work_dir/pairs" "$SHARDS"

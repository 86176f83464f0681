# What the cluster tests share: the campaign they spread, run once on this machine, and the check
# that the shards' records are that campaign's. Sourced; BOOTSIM and IMAGE set by the caller.

# The campaign: small, every model, and an exit status of 0 whatever its outcomes, so that a task
# that fails is a failure of the run.
CAMPAIGN=(--range initSecuritySettings --models skip,flip,read,reg --fail-on none)
# And a campaign of pairs of faults, spread the same way.
PAIR_CAMPAIGN=(--order 2 --range initSecuritySettings --models skip --fail-on none)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The whole campaign on this machine into $1: CAMPAIGN's, or with $2 "pairs" PAIR_CAMPAIGN's.
local_campaign() {
    local options=("${CAMPAIGN[@]}")
    [ "${2:-}" = pairs ] && options=("${PAIR_CAMPAIGN[@]}")
    "$BOOTSIM" faults "${options[@]}" --out "$1" "$IMAGE" >/dev/null ||
        fail "the local campaign failed"
}

# Checks shard-1.jsonl .. shard-N.jsonl in folder $2 against the whole campaign's records $1.
# (Its locals hide the callers' globals of the same name from a trap run while it runs: the
# callers name theirs otherwise.)
check_shards() {
    local whole=$1 folder=$2 n=$3 k header
    for ((k = 1; k <= n; k++)); do
        [ -f "$folder/shard-$k.jsonl" ] || fail "shard $k of $n wrote no records ($folder/shard-$k.jsonl)"
    done
    # The rule the records hold: each header the campaign's but for its shard, and the shards'
    # records one after another the campaign's.
    header=$(head -n 1 "$whole")
    case "$header" in *'"shard":"1/1"'*) ;; *) fail "no shard 1/1 in the header: $header" ;; esac
    for ((k = 1; k <= n; k++)); do
        [ "$(head -n 1 "$folder/shard-$k.jsonl")" = "${header/\"shard\":\"1\/1\"/\"shard\":\"$k/$n\"}" ] ||
            fail "the header of shard $k is not the campaign's with shard $k/$n"
    done
    for ((k = 1; k <= n; k++)); do tail -n +2 "$folder/shard-$k.jsonl"; done >"$folder/records.jsonl"
    tail -n +2 "$whole" | cmp - "$folder/records.jsonl" ||
        fail "the shards' records one after another differ from the campaign's"
    # faults report: the shards, given last first, put back together as the campaign wrote it.
    local files=()
    for ((k = n; k >= 1; k--)); do files+=("$folder/shard-$k.jsonl"); done
    "$BOOTSIM" faults report --fail-on none --out "$folder/merged.jsonl" "${files[@]}" >/dev/null ||
        fail "faults report refused the shards"
    cmp "$whole" "$folder/merged.jsonl" || fail "the records faults report merged differ from the campaign's"
    echo "the $n shards, and faults report's merge of them, are the campaign's $(($(wc -l <"$whole") - 1)) records, byte for byte"
}

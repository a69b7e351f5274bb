#!/usr/bin/env bash
# Lookup-table databases: the cost of one key walk per check type, and the
# throughput of a profile with five tables against c-icap's echo service.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
BIN=$ROOT/build/bin
echo "-- key walks"
"$BIN/bench_lookup_table"
echo "-- profile with five hash: tables of 100,000 entries (a miss in each), 204 answers"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "site%d.example/path%d\n", i, i }' > "$DIR/t.txt"
LINES=()
NAMES=""
i=0
for check in host domain url full_url url_simple_check; do
  LINES+=("url_category.LookupTableDB t$i $check hash:$DIR/t.txt")
  NAMES="$NAMES t$i"
  i=$((i + 1))
done
"$BIN/bench_spine" 100000 16 "${LINES[@]}" "url_category.Profile default block$NAMES"

#!/usr/bin/env bash
# Lookup-table databases: the cost of one key walk per check type, and the throughput
# of profiles with big tables against c-icap's echo service on the same server (one
# child, 64 threads, 16 connections, rounds of echo and url_category interleaved).
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
BIN=$ROOT/build/bin
echo "-- key walks"
"$BIN/bench_lookup_table"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

# The profile of five hash: tables over one file (host, domain, url, full_url,
# url_simple_check), each a miss: bench_spine's arguments.
five_tables() {
  local file=$1 i=0 names=""
  for check in host domain url full_url url_simple_check; do
    printf '%s\n' "url_category.LookupTableDB t$i $check hash:$file"
    names="$names t$i"
    i=$((i + 1))
  done
  printf '%s\n' "url_category.Profile default block$names"
}

# A URL of about `length` characters with `segments` path segments and a query.
long_url() {
  awk -v len="$1" -v n="$2" 'BEGIN {
    u = "http://www.example.com"; q = "?id=42&lang=en"
    seg = int((len - length(u) - length(q)) / n) - 1
    for (i = 0; i < n; i++) { s = sprintf("/p%d", i); while (length(s) < seg + 1) s = s "x"; u = u s }
    while (length(u q) < len) q = q "x"
    print u q }'
}
URL500=$(long_url 500 50)
URL5000=$(long_url 5000 50)

awk 'BEGIN { for (i = 0; i < 100000; i++) printf "site%d.example/path%d\n", i, i }' > "$DIR/t100k.txt"
mapfile -t LINES < <(five_tables "$DIR/t100k.txt")
echo "-- five hash: tables of 100,000 entries (a miss in each), 204 answers; short URL"
"$BIN/bench_spine" 100000 16 "${LINES[@]}"
echo "-- the same, 500-character URL with 50 path segments"
BENCH_URL=$URL500 "$BIN/bench_spine" 100000 16 "${LINES[@]}"
echo "-- the same, 5,000-character URL with 50 path segments"
BENCH_URL=$URL5000 "$BIN/bench_spine" 50000 16 "${LINES[@]}"

awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "site%d.example/path%d\n", i, i }' > "$DIR/t1m.txt"
mapfile -t LINES < <(five_tables "$DIR/t1m.txt")
echo "-- five hash: tables of 1,000,000 entries; short URL"
"$BIN/bench_spine" 100000 16 "${LINES[@]}"
echo "-- the same, 500-character URL with 50 path segments"
BENCH_URL=$URL500 "$BIN/bench_spine" 100000 16 "${LINES[@]}"
rm -f "$DIR/t1m.txt"

printf 'evil.example/bad\nevil.example/dir/secret\n' > "$DIR/urls.txt"
printf '127.0.0.9\n' > "$DIR/ips.txt"
echo "-- two small file: tables (url and host), block: the usual policy"
"$BIN/bench_spine" 100000 16 "url_category.LookupTableDB evil url file:$DIR/urls.txt" \
  "url_category.LookupTableDB ip host file:$DIR/ips.txt" "url_category.Profile default block evil ip"

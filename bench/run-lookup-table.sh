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
# Long runs and five rounds: runs of a second or two move by 20 % on a busy machine.
REQUESTS=${BENCH_REQUESTS:-300000}
export BENCH_ROUNDS=${BENCH_ROUNDS:-5}

# The profile of five hash: lines over one file (host, domain, url, full_url,
# url_simple_check; they share one table), each a miss: bench_spine's arguments.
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

# The five lines over a file of `entries` keys: a short URL and a 500-character one with
# 50 path segments (and, with a second argument, one of 5,000 characters).  Like real URL
# lists, the file holds a few long entries too, so that no key of the URLs is longer than
# every key of the table.
five_table_runs() {
  local entries=$1 file="$DIR/t$1.txt"
  awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++) printf "site%d.example/path%d\n", i, i
    for (i = 0; i < 3; i++) { s = sprintf("long%d.example/", i); while (length(s) < 6000) s = s "a"; print s } }' > "$file"
  mapfile -t LINES < <(five_tables "$file")
  echo "-- five hash: lines over one file of $entries entries (a miss in each), 204 answers; short URL"
  "$BIN/bench_spine" $REQUESTS 16 "${LINES[@]}"
  echo "-- the same, 500-character URL with 50 path segments"
  BENCH_URL=$(long_url 500 50) "$BIN/bench_spine" $REQUESTS 16 "${LINES[@]}"
  if (($# > 1)); then
    echo "-- the same, 5,000-character URL with 50 path segments"
    BENCH_URL=$(long_url 5000 50) "$BIN/bench_spine" $REQUESTS 16 "${LINES[@]}"
  fi
  rm -f "$file"
}
five_table_runs 100000 long
five_table_runs 1000000

printf 'evil.example/bad\nevil.example/dir/secret\n' > "$DIR/urls.txt"
printf '127.0.0.9\n' > "$DIR/ips.txt"
echo "-- two small file: tables (url and host), block: the usual policy"
"$BIN/bench_spine" $REQUESTS 16 "url_category.LookupTableDB evil url file:$DIR/urls.txt" \
  "url_category.LookupTableDB ip host file:$DIR/ips.txt" "url_category.Profile default block evil ip"

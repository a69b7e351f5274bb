#!/usr/bin/env bash
# Start-up and reconfigure with big lookup tables: seconds from c-icap's start to the first
# request a file: table of 300,000 and 1,000,000 lines blocks (its last line), and from a
# reconfigure with the file replaced to the first request its new key blocks, each against
# the same lines as a hash: table in the same run; then five LookupTableDB lines over one
# file.  BENCH_OLD_BUILD=DIR (a build folder of an older tree) adds its figures at 100,000
# lines and for the five lines (hash: only: an old file: table of a million lines took half
# an hour to open).
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
BIN=$ROOT/build/bin
ROUNDS=${BENCH_ROUNDS:-3}
echo "-- one table (url), this build"
"$BIN/bench_startup" -r "$ROUNDS" 300000 1000000
echo "-- five lines over one file of 1,000,000 lines, this build"
"$BIN/bench_startup" -r "$ROUNDS" -l 5 1000000
if [[ -n "${BENCH_OLD_BUILD:-}" ]]; then
  OLD=$BENCH_OLD_BUILD/lib/srv_url_category.so
  echo "-- one table (url), 100,000 lines: the old build, then this build"
  "$BIN/bench_startup" -r 1 -p "$OLD" 100000
  "$BIN/bench_startup" -r "$ROUNDS" 100000
  echo "-- five hash: lines over one file of 1,000,000 lines, the old build"
  "$BIN/bench_startup" -r "$ROUNDS" -l 5 -t hash -p "$OLD" 1000000
fi

#!/usr/bin/env bash
# The service spine's figures: request-line parse cost, and url_category's throughput
# through one real c-icap against c-icap's echo service (ratio, same run, same load).
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
BIN=$ROOT/build/bin
PROFILE="url_category.Profile default match ALL"
echo "-- request-line parse"
"$BIN/bench_parse"
echo "-- requests without body (Preview 0, Allow 204): 204 answers"
# Without a profile the service logs one line per request above level 0: DebugLevel 0.
echo "no profile, DebugLevel 0:"
BENCH_DEBUG_LEVEL=0 "$BIN/bench_spine" 200000 16
if "$BIN/bench_spine" 2000 2 "$PROFILE" >/dev/null 2>&1; then
  echo "profile 'default' with one match action on ALL, DebugLevel 1:"
  "$BIN/bench_spine" 200000 16 "$PROFILE"
else
  echo "(profiles are not in this build yet: the profile run is left out)"
fi

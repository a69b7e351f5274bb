#!/usr/bin/env bash
# Regular expressions and key walks: milliseconds per request for the URLs that cost most
# (regex: tables of the usual block-list shapes on 8 KB and 64 KB URLs, one connection and
# 64 at once; what they add to a child's memory; a url walk over a hash: table, a nested
# quantifier, a rewrite that matches every character) beside an ordinary URL, one c-icap
# child of 64 threads, this build beside an older one when BENCH_OLD_BUILD names its build
# folder.  Rows where the older build takes seconds per request run it once or a few times;
# the output says "(once)".
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
OLD=${BENCH_OLD_BUILD:-}
if [[ -n "$OLD" && -f "$OLD/lib/srv_url_category.so" && "$OLD" != "$ROOT/build" ]]; then
  "$ROOT/build/bin/bench_regex" "$OLD"
else
  "$ROOT/build/bin/bench_regex"
fi

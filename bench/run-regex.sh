#!/usr/bin/env bash
# Regular expressions and key walks: milliseconds per request for the URLs that cost most
# (a url walk over a regex: table and a hash: table, a nested quantifier, a rewrite that
# matches every character) beside an ordinary URL, one c-icap child, one connection.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
"$ROOT/build/bin/bench_regex"

#!/usr/bin/env bash
# url-rewrite: nanoseconds per rewrite of a short and an 8 KB URL, c-icap's own matcher
# beside the module's RE2 matcher, same expressions, same run.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
"$ROOT/build/bin/bench_rewrite"

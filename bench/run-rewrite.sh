#!/usr/bin/env bash
# url-rewrite: nanoseconds per rewrite of a short and an 8 KB URL, c-icap's own matcher
# beside the bounded PCRE2 matcher of the module, same expressions, same run.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
"$ROOT/build/bin/bench_rewrite"

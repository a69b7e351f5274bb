#!/usr/bin/env bash
# statist throughput beside gzip on the same files in the same run: 50 MiB of
# generated text and 8 MiB of highly repetitive data (made once, no download).
# Prints MiB/s and the ratio of each statist level to gzip -6 and gzip -1.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
STATIST=$ROOT/build/bin/statist
DATA=$ROOT/build/bench-data
mkdir -p "$DATA"

if [[ ! -s $DATA/statist-text || ! -s $DATA/statist-repetitive ]]; then
  python3 - "$DATA" <<'PY'
import random, sys
d = sys.argv[1]
rnd = random.Random(20261215)
syllables = ["th", "e", "an", "re", "er", "in", "on", "at", "nd", "st", "es", "en", "of", "te",
             "ed", "or", "ti", "hi", "as", "to", "ll", "ve", "ro", "ng", "ly", "ou", "ha", "co"]
words = ["".join(rnd.choice(syllables) for _ in range(rnd.choice([1, 1, 2, 2, 2, 3, 3, 4])))
         for _ in range(20000)]
cumulative, total = [], 0.0
for i in range(len(words)):
    total += 1 / (i + 1)
    cumulative.append(total)
size = 50 << 20
parts, n = [], 0
while n < size:
    line = " ".join(rnd.choices(words, cum_weights=cumulative, k=rnd.randint(6, 16)))
    line = line[0].upper() + line[1:] + ".\n"
    parts.append(line)
    n += len(line)
open(d + "/statist-text", "w").write("".join(parts)[:size])
# A 3,000-byte passage over and over, one byte changed every 4,096 bytes.
passage = "".join(parts[:40])[:3000].encode()
rep = bytearray((passage * ((8 << 20) // len(passage) + 1))[:8 << 20])
for at in range(1000, len(rep), 4096):
    rep[at] = rnd.randrange(32, 127)
open(d + "/statist-repetitive", "wb").write(rep)
PY
fi

# Seconds for one run of a command over a file (output discarded).
seconds() {
  local file=$1; shift
  local start end
  start=$(date +%s%N)
  "$@" <"$file" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( end - start ))"
}

for name in text repetitive; do
  file=$DATA/statist-$name
  mib=$(( $(stat -c %s "$file") >> 20 ))
  g6=$(seconds "$file" gzip -6)
  g1=$(seconds "$file" gzip -1)
  echo "statist on $mib MiB of $name:"
  awk -v n="$mib" -v t="$g6" 'BEGIN { printf "  %-16s %8.1f MiB/s\n", "gzip -6", n / (t / 1e9) }'
  awk -v n="$mib" -v t="$g1" 'BEGIN { printf "  %-16s %8.1f MiB/s\n", "gzip -1", n / (t / 1e9) }'
  for level in "" -gggggg -x; do
    t=$(seconds "$file" "$STATIST" $level)
    awk -v n="$mib" -v t="$t" -v g6="$g6" -v g1="$g1" -v l="statist ${level:-(level 0)}" 'BEGIN {
      printf "  %-16s %8.1f MiB/s  %5.2fx gzip -6  %5.2fx gzip -1\n", l, n / (t / 1e9), g6 / t, g1 / t }'
  done
done

#!/usr/bin/env bash
# Benchmark: whole programming jobs on the in-process simulated segment with real EEPROM timing.
# Prints the write and read stage times the job logs, per run and as a median, for 8- and 4-byte
# reads and with a 2 ms EEPROM write cycle. Usage: bench/write_job.sh [RUNS] [IMAGE]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
image=${2:-examples/sample_sii_2k.bin}
quorvel=${QUORVEL:-build/bin/quorvel}
[[ -x $quorvel ]] || { echo "build first: $quorvel is missing" >&2; exit 1; }

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

for adapter in sim sim:read=4 sim:twr=2000 sim:timing=fast; do
  writes=() reads=()
  for ((i = 0; i < runs; i++)); do
    log=$("$quorvel" write --adapter "$adapter" "$image")
    writes+=("$(sed -n 's/^Total EEPROM write time : \(.*\) ms$/\1/p' <<<"$log")")
    reads+=("$(sed -n 's/^Total EEPROM read time : \(.*\) ms$/\1/p' <<<"$log")")
    grep -q '^Operation terminated successfully.$' <<<"$log" || echo "run $i on $adapter did not verify" >&2
  done
  printf '%-16s write median %9.3f ms   read median %9.3f ms   (%d runs, %s)\n' "$adapter" \
    "$(printf '%s\n' "${writes[@]}" | median)" "$(printf '%s\n' "${reads[@]}" | median)" "$runs" "$image"
done

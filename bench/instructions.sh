#!/usr/bin/env bash
# Instructions per input record, counted by callgrind (repeatable on a busy
# machine), for each program and for the plain stdio version of it in
# bench/plain.cpp, on the same generated inputs.
# Usage: bench/instructions.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
data=$(cd "$(dirname "$0")" && pwd)/data/small
mkdir -p "$data"
gen=$build/bench/gen
[ -s "$data/calls" ] || "$gen" calls 400000 11 > "$data/calls"
[ -s "$data/sites" ] || "$gen" refsites 400000 31 > "$data/sites"
for s in 1 2 3 4 5 6 7 8; do
  [ -s "$data/g$s" ] || "$gen" geno 50000 "$s" > "$data/g$s"
  [ -s "$data/d$s" ] || "$gen" geno6 50000 "$s" > "$data/d$s"
done

count() {  # input command... ; prints the instructions the command ran
  local in=$1 out
  shift
  out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" < "$in" 2>&1 > /dev/null | grep 'Collected' || true)
  echo "${out##* }"
}
printf '%-40s %12s %12s %8s\n' "program (records)" "ours/record" "plain/record" "ratio"
report() {  # name records ours plain
  printf '%-40s %12.0f %12.0f %7.1fx\n' "$1" "$(echo "$3 / $2" | bc -l)" "$(echo "$4 / $2" | bc -l)" \
    "$(echo "$4 / $3" | bc -l)"
}
report "dupsieve (400,000 call lines)" 400000 \
  "$(count "$data/calls" "$build/filters/dupsieve")" "$(count "$data/calls" "$build/bench/plain" dupsieve)"
report "refgate (400,000 site lines)" 400000 \
  "$(count "$data/sites" "$build/filters/refgate" 20)" "$(count "$data/sites" "$build/bench/plain" refgate 20)"
report "lociweave (8 x 50,000 records)" 400000 \
  "$(count /dev/null "$build/merge/lociweave" 8 "$data"/g?)" \
  "$(count /dev/null "$build/bench/plain" lociweave 8 "$data"/g?)"
report "lociweave (8 x 50,000, six random decimals)" 400000 \
  "$(count /dev/null "$build/merge/lociweave" 8 "$data"/d?)" \
  "$(count /dev/null "$build/bench/plain" lociweave 8 "$data"/d?)"
[ -s "$data/table" ] || "$build/merge/lociweave" 8 "$data"/g? > "$data/table"
[ -s "$data/panel" ] || "$gen" panel 100000 41 > "$data/panel"
rows=$(wc -l < "$data/table")
report "panelstamp forward pass ($rows rows)" "$rows" \
  "$(count /dev/null "$build/annotate/panelstamp" 8 "$data/table" "$data/panel")" \
  "$(count /dev/null "$build/bench/plain" panelstamp 8 "$data/table" "$data/panel")"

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

# callsplit's range command as the workflow runs it, on one VCF of a
# caller's shape, against the decompression of the same VCF: what is left
# over it is callsplit's own work.
for shape in "100 20000" "1000 2000"; do
  set -- $shape
  vcf=$data/cohort.$1.$2.vcf.gz
  if [ ! -s "$vcf.tbi" ]; then
    "$build/bench/gencohort" "$1" "$2" --chroms 22 --phasing --seed 7 | bcftools norm -m -any -Oz -o "$vcf" 2> /dev/null
    bcftools index -t "$vcf"
    bcftools query -f '%CHROM\t%POS\n' "$vcf" |
      awk 'BEGIN { srand(7) } $2 != last && rand() < 0.7 { printf "%s %s %.4f\n", $1, $2, rand() ^ 3 } { last = $2 }' \
      > "$data/panel.$1.$2"
    bcftools query -l "$vcf" > "$data/samples.$1.$2"
  fi
  records=$(bgzip -dc "$vcf" | grep -vc '^#')
  ours=$(count /dev/null "$build/vcf/callsplit" --table --panel "$data/panel.$1.$2" -s "$data/samples.$1.$2" "$vcf" \
    -r 22:1 --regions-overlap pos --stats /dev/null)
  floor=$(count "$vcf" bgzip -dc)
  printf '%-40s %12.0f %12.0f %7.2fx (bgzip -dc/record)\n' "callsplit --table --panel ($1 x $records)" \
    "$(echo "$ours / $records" | bc -l)" "$(echo "$floor / $records" | bc -l)" "$(echo "$ours / $floor" | bc -l)"
done

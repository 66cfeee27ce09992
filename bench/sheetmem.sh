#!/usr/bin/env bash
# callsplit --table --panel over a sheet of one-sample VCFs, as one range
# job of the workflow runs it: the peak memory (maximum resident set,
# /usr/bin/time) and the seconds of the whole chromosome and of a range of
# it (its middle third, --regions-overlap pos), best of RUNS on one
# processor. With BASE set to another build, that build's callsplit runs
# in turns with this one, and the tables and counts of both must be equal.
#
# The cohort: a directory of bench/cohort.sh's (default
# bench/data/route/30000.1000) holding one/SAMPLE.vcf.gz, each indexed,
# one/samples.tsv (sample<TAB>vcf, with its header line) and panels/22.txt.
# Usage: bench/sheetmem.sh BUILD_DIR [COHORT_DIR]    (environment: BASE RUNS CPU)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "${2:-$here/data/route/30000.1000}" && pwd)
runs=${RUNS:-3}
cpu=${CPU:-0}
base=${BASE:+$(cd "$BASE" && pwd)}
for tool in /usr/bin/time taskset bcftools; do
  command -v "$tool" > /dev/null || { echo "bench-sheet needs $tool"; exit 1; }
done
[ -s "$data/one/samples.tsv" ] || { echo "$data/one/samples.tsv: no sheet (VCFS=each bench/cohort.sh makes one)"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$data"
tail -n +2 one/samples.tsv > "$scratch/sheet.tsv"
nvcf=$(wc -l < "$scratch/sheet.tsv")
first=$(head -n 1 "$scratch/sheet.tsv" | cut -f2)
read -r chrom from to < <(bcftools query -f '%CHROM\t%POS\n' "$first" | awk 'NR == 1 { c = $1; a = $2 } { b = $2 } END { print c, a, b }')
third=$(((to - from) / 3))
range="$chrom:$((from + third))-$((to - third))"

declare -A secs mem
# timed NAME BUILD ARGS...: one run, its table and counts kept as NAME's.
timed() {
  local name=$1 prog=$2/vcf/callsplit
  shift 2
  taskset -c "$cpu" /usr/bin/time -f '%e %M' -o "$scratch/time" "$prog" --table --panel panels/22.txt \
    --sheet "$scratch/sheet.tsv" --stats "$scratch/$name.stats" "$@" > "$scratch/$name.tsv" 2> "$scratch/$name.err" ||
    { cat "$scratch/$name.err"; exit 1; }
  local s m
  read -r s m < "$scratch/time"
  if [ -z "${secs[$name]:-}" ] || awk -v a="$s" -v b="${secs[$name]}" 'BEGIN { exit !(a < b) }'; then secs[$name]=$s; fi
  if [ -z "${mem[$name]:-}" ] || [ "$m" -gt "${mem[$name]}" ]; then mem[$name]=$m; fi
}
echo "$nvcf one-sample VCFs in $data/one, range $range, best of $runs on CPU $cpu"
for ((i = 0; i < runs; i++)); do
  for what in whole range; do
    args=()
    [ "$what" = range ] && args=(-r "$range" --regions-overlap pos)
    timed "$what" "$build" "${args[@]}"
    [ -n "$base" ] && timed "base-$what" "$base" "${args[@]}"
  done
done
for what in whole range; do
  if [ -n "$base" ]; then
    cmp -s "$scratch/$what.tsv" "$scratch/base-$what.tsv" && cmp -s "$scratch/$what.stats" "$scratch/base-$what.stats" ||
      { echo "$what: the table or counts differ from $base's"; exit 1; }
  fi
  line="$what: $(wc -l < "$scratch/$what.tsv") rows, ${secs[$what]} s, peak $((mem[$what] / 1024)) MB"
  [ -n "$base" ] && line+="; base ${secs[base-$what]} s, peak $((mem[base-$what] / 1024)) MB (tables equal)"
  echo "$line"
done

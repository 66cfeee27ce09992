#!/usr/bin/env bash
# callsplit --table against decompression alone: on one processor, the
# table of a synthetic cohort VCF (bench/gencohort's, bgzipped) written to
# /dev/null, against `bgzip -dc FILE > /dev/null` on the same file; best of
# RUNS runs of each, taken in turns, and the peak memory of the table's run
# (/usr/bin/time -f %M). Then the annotated table: `callsplit --table
# --panel` (and with the QC files besides) against the pipe `callsplit
# --table | panelstamp` it stands for, on the same processor, with a panel
# of every third site of the table. Cohorts (SHAPES, "SAMPLES RECORDS
# CHROMS" each): 100 samples x 300,000 records on four chromosomes, and
# 1,000 samples x 30,000 records on two. The goals: the table within 1.5
# times the decompression, in at most 64 MB.
# Files live in bench/data/table (kept out of git).
# Usage: bench/table.sh BUILD_DIR    (environment: RUNS CPU SHAPES)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-3}
for tool in bgzip /usr/bin/time taskset; do
  command -v "$tool" > /dev/null || { echo "bench-table needs $tool"; exit 1; }
done
for prog in vcf/callsplit annotate/panelstamp bench/gencohort; do
  [ -x "$build/$prog" ] || { echo "bench-table needs $build/$prog: build first"; exit 1; }
done
# The processor: CPU, or the first this shell may use.
cpu=${CPU:-$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')}
data=$here/data/table
mkdir -p "$data"
cd "$data"

# best_of NAME command...: the least wall time of RUNS runs on the processor, and the largest peak in MB
best_of() {
  local name=$1; shift
  local best= peak=0 t m
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f '%e %M' -o time.out taskset -c "$cpu" "$@" > /dev/null 2> run.err || { cat run.err; exit 1; }
    read -r t m < time.out
    best=$(echo "${best:-$t} $t" | awk '{ print ($2 < $1) ? $2 : $1 }')
    peak=$(( m > peak ? m : peak ))
  done
  secs=$best
  mb=$(echo "$peak / 1024" | bc -l | xargs printf '%.1f')
  printf '  %-44s %7.2f s %8s MB\n' "$name" "$secs" "$mb"
}

echo "== callsplit --table against bgzip -dc, processor $cpu, best of $runs"
shapes=("100 300000 1,2,3,4" "1000 30000 1,2")
[ -z "${SHAPES:-}" ] || IFS=';' read -r -a shapes <<< "$SHAPES"
for shape in "${shapes[@]}"; do
  read -r nsamp nrec chroms <<< "$shape"
  vcf=cohort.$nsamp.$nrec.vcf.gz
  if [ ! -s "$vcf" ]; then
    "$build/bench/gencohort" "$nsamp" "$nrec" --chr --chroms "$chroms" --seed 7 | bgzip > "$vcf.tmp"
    mv "$vcf.tmp" "$vcf"
  fi
  echo "$vcf: $(du -m "$vcf" | cut -f1) MB bgzipped, $nsamp samples x $nrec records"
  best_of "bgzip -dc FILE > /dev/null" bgzip -dc "$vcf"
  d=$secs
  best_of "callsplit --table FILE > /dev/null" "$build/vcf/callsplit" --table "$vcf"
  echo "  table / decompression: $(echo "$secs / $d" | bc -l | xargs printf '%.2f') (goal: 1.5 or less); peak $mb MB (goal: 64 or less)"
  panel=panel.$nsamp.$nrec.txt
  if [ ! -s "$panel" ]; then
    "$build/vcf/callsplit" --table "$vcf" 2> /dev/null | awk 'NR % 3 == 1 { print $1, $2, ($2 % 1000) / 1000 }' > "$panel.tmp"
    mv "$panel.tmp" "$panel"
  fi
  best_of "callsplit --table FILE | panelstamp" sh -c '"$1" --table "$2" 2> /dev/null | "$3" "$4" /dev/stdin "$5"' sh \
    "$build/vcf/callsplit" "$vcf" "$build/annotate/panelstamp" "$nsamp" "$panel"
  p=$secs
  best_of "callsplit --table --panel PANEL FILE" "$build/vcf/callsplit" --table --panel "$panel" "$vcf"
  echo "  annotated in the pass / pipe: $(echo "$secs / $p" | bc -l | xargs printf '%.2f');" \
       "/ decompression: $(echo "$secs / $d" | bc -l | xargs printf '%.2f'); peak $mb MB"
  best_of "... --panel, and the QC files" "$build/vcf/callsplit" --table --panel "$panel" --qc-summary qc.summary \
    --qc-samples qc.samples --af-difference 0.2 --qc-flagged qc.flagged --qc-tally qc.tally "$vcf"
  echo "  with the QC files / decompression: $(echo "$secs / $d" | bc -l | xargs printf '%.2f'); peak $mb MB"
done

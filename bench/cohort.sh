#!/usr/bin/env bash
# From a cohort VCF of one chromosome to its annotated table, our way and
# the way a user scripts with bcftools alone (bench/route.sh), side by side
# on the same processors:
#
# - the workflow (workflow/Snakefile by snakemake --cores N), which cuts the
#   chromosome into N ranges and runs callsplit --table | panelstamp on each;
# - the bcftools route as one pipeline over the chromosome, and cut into N
#   ranges (-r 22:FROM-TO, the ranges callsplit --cut gives) run by
#   xargs -P N, the parts concatenated;
# - on one processor, bgzip -dc of the file (the floor of any reading of
#   it) against callsplit --table alone.
#
# Every table must equal the workflow's byte for byte. Beside the seconds
# and the peak memory of the largest process (/usr/bin/time), each line
# shows the bytes the run wrote to files, scratch removed on the way
# included (write_bytes of /proc/PID/io, which takes in every child the run
# waited for), over the bytes of the annotated table.
#
# The cohort: the generator's NSAMP samples and NSITES records on
# chromosome 22, with uncalled, phased and multi-allelic calls, the latter
# split into one record per ALT (so repeated positions); a panel of about
# 70% of its positions. Files live in bench/data/route (kept out of git),
# in the page cache after the first run. Each timed run is taken RUNS
# times in turns and the best kept.
# Usage: bench/cohort.sh BUILD_DIR    (environment: NSAMP NSITES CORES RUNS)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
nsamp=${NSAMP:-100}
nsites=${NSITES:-200000}
cores_list=${CORES:-1 8}
runs=${RUNS:-3}
for tool in bcftools bgzip tabix snakemake /usr/bin/time taskset; do
  command -v "$tool" > /dev/null || { echo "bench-cohort needs $tool"; exit 1; }
done
gencohort=$build/bench/gencohort
[ -x "$gencohort" ] || { echo "bench-cohort needs $gencohort: build first"; exit 1; }
for prog in vcf/callsplit annotate/panelstamp filters/dupsieve merge/lociweave; do
  [ -x "$build/$prog" ] || { echo "bench-cohort needs $build/$prog: build first"; exit 1; }
done
data=$here/data/route/$nsites.$nsamp
mkdir -p "$data"
cd "$data"
export XDG_CACHE_HOME=$data/.cache

# The processors of those this shell may use, idlest first over a second (on a shared machine).
allowed=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' \
  | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) printf "%d ", c }')
busy() { awk '/^cpu[0-9]/ { print substr($1, 4), $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat; }
before=$(busy); sleep 1
idlest=$(busy | awk -v allowed="$allowed" -v before="$before" '
  BEGIN { n = split(before, b, "\n"); for (i = 1; i <= n; i++) { split(b[i], f, " "); u[f[1]] = f[2]; w[f[1]] = f[3] }
          split(allowed, a, " "); for (i in a) ok[a[i]] = 1 }
  $1 in ok { d = $2 - u[$1] + $3 - w[$1]; print (d > 0 ? ($2 - u[$1]) / d : 0), $1 }' | sort -g | awk '{ print $2 }')
on() { echo "$idlest" | head -n "$1" | sort -n | paste -sd,; }

if [ ! -s cohort.vcf.gz.tbi ]; then
  echo "generating a cohort VCF of $nsites records x $nsamp samples on chromosome 22 ..."
  "$gencohort" "$nsamp" "$nsites" --chroms 22 --phasing --seed 7 | bcftools norm -m -any -Oz -o cohort.vcf.gz 2> /dev/null
  bcftools index -t cohort.vcf.gz
  bcftools query -f '%CHROM\t%POS\n' cohort.vcf.gz \
    | awk 'BEGIN { srand(7) } $2 != last && rand() < 0.7 { printf "%s\t%s\t%.4f\n", $1, $2, rand() ^ 3 } { last = $2 }' \
    > panel.tab
  mkdir -p panels && cut -f1-3 panel.tab > panels/22.txt
  bgzip -f panel.tab && tabix -f -s1 -b2 -e2 panel.tab.gz
  bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' > samples.tsv
fi
echo "cohort.vcf.gz: $(du -m cohort.vcf.gz | cut -f1) MB bgzipped, $(bcftools index -n cohort.vcf.gz) records x $nsamp samples"

# measure NAME CPUS command...: the command (or a function of this script, in a bash of its own) on
# the processors CPUS, RUNS times; prints NAME, the best seconds, the peak MB and the bytes written,
# and keeps the seconds in $secs and the bytes in $bytes.
measure() {
  local name=$1 cpus=$2 k t best=
  shift 2
  if declare -F "$1" > /dev/null; then
    set -- bash -c "set -euo pipefail; $(declare -p build src cores); $(declare -f "$1"); $1"
  fi
  for k in $(seq 1 "$runs"); do
    /usr/bin/time -f '%e %M' -o time.out taskset -c "$cpus" \
      bash -c '"$@" > /dev/null 2> run.err; s=$?; awk "/^write_bytes/ { print \$2 }" /proc/$$/io > bytes.out; exit $s' \
      bash "$@" || { cat run.err; exit 1; }
    t=$(cut -d' ' -f1 time.out)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; mem=$(cut -d' ' -f2 time.out); bytes=$(cat bytes.out); fi
  done
  secs=$best
  printf '%-52s %8.2f s %7.0f MB %9.0f MB written\n' "$name" "$secs" "$(echo "$mem / 1024" | bc -l)" \
    "$(echo "$bytes / 1048576" | bc -l)"
}
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

bin="$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc"
for cores in $cores_list; do
  cpus=$(on "$cores")
  [ "$(echo "$cpus" | tr ',' '\n' | wc -l)" -eq "$cores" ] || { echo "fewer than $cores processors to run on"; exit 1; }
  echo "== $cores processor(s): $cpus"
  # The annotated table alone, what the route makes: without the QC step,
  # which bench-workflow times.
  printf 'samples: samples.tsv\nchromosomes: [22]\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: wf\nqc: false\n' \
    "$bin" > config.yaml
  workflow() {
    rm -rf wf .snakemake
    snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores "$cores" wf/annotated/22.txt --quiet
  }
  measure "workflow (snakemake --cores $cores)" "$cpus" workflow
  wf_t=$secs wf_b=$bytes
  table=$(stat -c %s wf/annotated/22.txt)
  echo "  annotated table: $((table / 1048576)) MB; workflow's bytes written / table: $(ratio "$wf_b" "$table") (goal: 2.2 or less)"
  snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores "$cores" wf/annotated/22.txt --quiet > /dev/null 2>&1
  plan() { snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores 1 -n wf/annotated/22.txt --quiet; }
  measure "  snakemake's own share: the run planned, nothing to do" "$cpus" plan

  pipeline() { bash "$src/bench/route.sh" cohort.vcf.gz 22 panel.tab.gz > route.txt; }
  measure "bcftools route, one pipeline" "$cpus" pipeline
  cmp route.txt wf/annotated/22.txt
  echo "  its time / workflow's: $(ratio "$secs" "$wf_t"); bytes written / table: $(ratio "$bytes" "$table")"
  if [ "$cores" -gt 1 ]; then
    "$build/vcf/callsplit" --cut "$cores" -r 22 cohort.vcf.gz > ranges.txt
    ranged() {
      rm -rf parts && mkdir parts
      nl -nrz -w4 ranges.txt | xargs -P "$(wc -l < ranges.txt)" -n 2 sh -c \
        'bash "$0/bench/route.sh" cohort.vcf.gz "$2" panel.tab.gz > parts/$1.txt' "$src"
      cat parts/*.txt > route.txt && rm -rf parts
    }
    measure "bcftools route, $(wc -l < ranges.txt) ranges (xargs -P)" "$cpus" ranged
    cmp route.txt wf/annotated/22.txt
    echo "  its time / workflow's: $(ratio "$secs" "$wf_t"); bytes written / table: $(ratio "$bytes" "$table")"
  fi
done
echo "  every table equal to the workflow's, byte for byte"

echo "== one processor: the floor and callsplit --table alone"
one=$(on 1)
measure "bgzip -dc cohort.vcf.gz" "$one" bgzip -dc cohort.vcf.gz
floor=$secs
measure "callsplit --table cohort.vcf.gz" "$one" "$build/vcf/callsplit" --table cohort.vcf.gz
echo "  callsplit --table / bgzip -dc: $(ratio "$secs" "$floor") (goal: 1.5 or less)"

#!/usr/bin/env bash
# The workflow on one chromosome of a synthetic cohort VCF (gencohort's:
# NSAMP samples, NSITES records on chr1; bgzipped, indexed), run by
# snakemake on 1 and on CORES cores, each run from nothing:
#
# - wall time, and the bytes it wrote to files (write_bytes of the whole
#   process tree, from /proc: the parts and scratch removed later included),
#   over the bytes of the annotated table;
# - the QC step's share: the workflow on CORES cores with it and without it
#   (qc: false), RUNS runs each in turns, nothing left to write back (sync)
#   before each, the best of each kept;
# - snakemake's own share: the workflow on one core against the same jobs'
#   commands scripted one after the other, for that cohort and for sheets
#   of 100, 1,000 and 3,000 samples in one VCF of 1,000 records, with the
#   time of `snakemake -n` (reading the settings, the sheet and the
#   headers, cutting the chromosome, building the jobs).
#
# Files live in bench/data/workflow (kept out of git), in the page cache
# after the first run.
# Usage: bench/workflow.sh BUILD_DIR    (environment: NSITES NSAMP CORES RANGES RUNS)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
nsites=${NSITES:-300000}
nsamp=${NSAMP:-100}
cores=${CORES:-8}
ranges=${RANGES:-16M}
gencohort=$build/bench/gencohort
[ -x "$gencohort" ] || gencohort=$build/vcf/gencohort
for tool in bcftools bgzip snakemake /usr/bin/time /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "bench-workflow needs $tool"; exit 1; }
done
[ -x "$gencohort" ] || { echo "bench-workflow needs gencohort in $build: build first"; exit 1; }
data=$here/data/workflow
mkdir -p "$data"
cd "$data"
export XDG_CACHE_HOME=$data/.cache

cohort() {  # samples records directory
  mkdir -p "$3"
  if [ ! -s "$3/cohort.vcf.gz.tbi" ]; then
    "$gencohort" "$1" "$2" --chr --chroms 1 --seed 7 | bgzip -@ 4 > "$3/cohort.vcf.gz"
    bcftools index -t "$3/cohort.vcf.gz"
    mkdir -p "$3/panels"
    bcftools query -f '%POS\n' "$3/cohort.vcf.gz" \
      | awk 'BEGIN { srand(7) } $1 != last && rand() < 0.7 { printf "1\t%s\t%.4f\n", $1, rand() ^ 3 } { last = $1 }' \
      > "$3/panels/chr1.txt"
    bcftools query -l "$3/cohort.vcf.gz" | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' \
      > "$3/samples.tsv"
  fi
  printf 'samples: samples.tsv\nchromosomes: [chr1]\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: wf\nranges: %s\n' \
    "$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc" "$ranges" > "$3/config.yaml"
}

# measure NAME command...: wall seconds and the bytes written to files by the command and all it started.
measure() {
  local name=$1; shift
  if ! /usr/bin/python3 - "$@" > measure.out <<'PY'
import subprocess, sys, time
def written():
    with open("/proc/self/io") as f:
        return int(dict(line.split(": ") for line in f.read().splitlines())["write_bytes"])
before, start = written(), time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=open("run.err", "w")).returncode
print("%.2f %d" % (time.monotonic() - start, written() - before))
sys.exit(status)
PY
  then cat run.err; exit 1; fi
  read -r secs bytes < measure.out
  printf '%-52s %8.2f s %10.1f MB written\n' "$name" "$secs" "$(echo "$bytes / 1048576" | bc -l)"
}

big=$nsites.$nsamp
cohort "$nsamp" "$nsites" "$big"
cd "$big"
echo "cohort.vcf.gz: $(du -m cohort.vcf.gz | cut -f1) MB bgzipped, $nsites records x $nsamp samples on chr1; ranges: $ranges"
snake=(snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --quiet)
for n in 1 "$cores"; do
  rm -rf wf .snakemake
  measure "workflow, --cores $n" "${snake[@]}" --cores "$n"
  table=$(stat -c %s wf/annotated/chr1.txt)
  echo "  bytes written / annotated table ($((table / 1048576)) MB): $(echo "$bytes / $table" | bc -l | xargs printf '%.2f')"
done

# The QC step's share.
best_false= best_true=
for k in $(seq 1 "${RUNS:-3}"); do
  for qc in false true; do
    rm -rf wf .snakemake
    sync
    measure "workflow, --cores $cores, qc: $qc" "${snake[@]}" --cores "$cores" --config "qc=$qc"
    best=best_$qc
    if [ -z "${!best}" ] || [ "$(echo "$secs < ${!best}" | bc)" = 1 ]; then printf -v "$best" %s "$secs"; fi
  done
done
echo "  the QC step: $(echo "$best_true - $best_false" | bc -l | xargs printf '%.2f') s of $best_true s," \
  "$(echo "100 * ($best_true - $best_false) / $best_true" | bc -l | xargs printf '%.1f')% (best of ${RUNS:-3} each; goal: 10% or less at 1,000 samples)"

# The same commands, one after the other, as the workflow's jobs run them.
scripted() {
  rm -rf sc && mkdir -p sc/parts sc/annotated
  bcftools query -l cohort.vcf.gz > sc/samples.txt
  n=$(wc -l < sc/samples.txt)
  for r in $("$build/vcf/callsplit" --cut "$ranges" -r chr1 cohort.vcf.gz); do
    "$build/vcf/callsplit" --table -s sc/samples.txt -r "$r" --regions-overlap pos cohort.vcf.gz 2> /dev/null \
      | "$build/annotate/panelstamp" "$n" /dev/stdin panels/chr1.txt > "sc/parts/${r#*:}" 2> /dev/null
    echo "sc/parts/${r#*:}" >> sc/order
  done
  xargs cat < sc/order > sc/annotated/chr1.txt
  rm -r sc/parts
}
export build ranges
# share: the workflow on one core without the QC step against the same commands scripted
share() {
  rm -rf wf .snakemake
  measure "workflow, --cores 1, qc: false" "${snake[@]}" --cores 1 --config qc=false
  local wf=$secs
  measure "the same commands scripted, one after the other" bash -c "set -euo pipefail; $(declare -f scripted); scripted"
  cmp sc/annotated/chr1.txt wf/annotated/chr1.txt
  echo "  snakemake's share of the run on one core: $(echo "$wf - $secs" | bc -l | xargs printf '%.2f') s"
}
share
cd ..

for n in 100 1000 3000; do
  echo "== $n samples in one VCF of 1,000 records"
  cohort "$n" 1000 "small.$n"
  (cd "small.$n" && rm -rf .snakemake && measure "snakemake -n" "${snake[@]}" -n --cores "$cores" && share)
done

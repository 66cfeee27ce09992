#!/usr/bin/env bash
# The memory of each job of the workflow as a node holding it to its ask
# counts it: the job's own snakemake process (which reads the Snakefile and
# the run's plan) with every program it starts, in a memory cgroup of its
# own (cgroup v1, as root). snakemake runs the workflow as on a cluster
# (--cluster), one job at a time, and the stand-in submit command below runs
# each job's script on this machine:
#
# - peak: the cgroup's highest charge with no limit, the page cache of the
#   files the job reads and writes included;
# - least: the smallest limit (of memory and swap together, none allowed,
#   as the slurm test's cluster sets it) under which the job still
#   completes, by bisection to STEP MB: what an ask must cover, the cache
#   that the kernel takes back under pressure left out;
# - ask: what the rule asks for at the first attempt.
#
# Cohorts of gencohort, SAMPLESxRECORDS each (one chromosome, one cohort
# VCF, its ranges cut by RANGES), and those of SPLIT also with their samples
# in a VCF each (the rule over several VCFs); every rule runs (keep_tables,
# keep_geno, the QC step). Files live in bench/data/jobmem (kept out of
# git). Per job a line of bench/data/jobmem/NAME.jobs.tsv; per cohort and
# rule the largest of each figure on stdout.
# Usage: bench/jobmem.sh BUILD_DIR    (environment: COHORTS="50x20000 1000x30000" SPLIT=50x20000 RANGES=4 STEP=2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The stand-in sbatch: jobmem.sh submit JOBSCRIPT, with RECORD (the file of
# the lines) and STEP set. It measures the job, runs it once more with no
# limit so that its files and the marker snakemake waits for are made, and
# prints a job id.
if [ "${1:-}" = submit ]; then
  script=$2
  cgroups=/sys/fs/cgroup/memory$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)
  # run LIMIT_MB SCRIPT: the script in a fresh group under LIMIT (0: none); its status, the group's peak in MB.
  run() {
    local status=0 peak group=$cgroups/genochain-jobmem.$BASHPID i
    mkdir "$group"
    if [ "$1" -gt 0 ]; then
      echo $(($1 << 20)) > "$group/memory.limit_in_bytes"
      echo $(($1 << 20)) > "$group/memory.memsw.limit_in_bytes"
    fi
    sh -c 'echo $$ > "$1/cgroup.procs" && exec sh "$2"' sh "$group" "$2" > /dev/null 2>&1 || status=$?
    peak=$(($(cat "$group/memory.memsw.max_usage_in_bytes") >> 20))
    # The group goes once the last of its processes has.
    for ((i = 0; i < 50; i++)); do rmdir "$group" 2> /dev/null && break; sleep 0.1; done
    echo "$status $peak"
  }
  props=$(sed -n 's/^# properties = //p' "$script")
  what=$(python3 -c 'import json, sys; p = json.loads(sys.argv[1]); print(p["rule"], ",".join("%s=%s" % kv for kv in p["wildcards"].items()) or "-", p["resources"]["mem_mb"])' "$props")
  # The job alone, without the marker it leaves for snakemake.
  sed 's/ && touch .*jobfinished.*$//' "$script" > "$script.bare"
  read -r status peak < <(run 0 "$script.bare")
  [ "$status" -eq 0 ] || { echo "jobmem: the job $what failed with no limit" >&2; exit 1; }
  lo=0 hi=$peak
  while [ $((hi - lo)) -gt "$STEP" ]; do
    mid=$(((lo + hi) / 2))
    read -r status _ < <(run "$mid" "$script.bare")
    if [ "$status" -eq 0 ]; then hi=$mid; else lo=$mid; fi
  done
  read -r status _ < <(run 0 "$script")
  rm -f "$script.bare"
  echo "$what $peak $hi" | tr ' ' '\t' >> "$RECORD"
  echo $$
  exit "$status"
fi

build=$(cd "${1:-build}" && pwd)
src=$(cd "$here/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "bench-jobmem makes memory cgroups: run it as root"; exit 1; }
[ -f "/sys/fs/cgroup/memory$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)/memory.memsw.limit_in_bytes" ] \
  || { echo "bench-jobmem needs cgroup v1's memory controller with swap accounted"; exit 1; }
for tool in bcftools bgzip snakemake python3; do
  command -v "$tool" > /dev/null || { echo "bench-jobmem needs $tool"; exit 1; }
done
gencohort=$build/bench/gencohort
[ -x "$gencohort" ] || { echo "bench-jobmem needs gencohort in $build: build first"; exit 1; }
data=$here/data/jobmem
mkdir -p "$data"
export XDG_CACHE_HOME=$data/.cache STEP=${STEP:-2}
measured=()

cohort() {  # samples records directory: the cohort VCF, its panel and sheet
  mkdir -p "$3/panels"
  if [ ! -s "$3/cohort.vcf.gz.tbi" ]; then
    "$gencohort" "$1" "$2" --chr --chroms 1 --seed 7 | bgzip -@ 4 > "$3/cohort.vcf.gz"
    bcftools index -t "$3/cohort.vcf.gz"
    bcftools query -f '%POS\n' "$3/cohort.vcf.gz" \
      | awk 'BEGIN { srand(7) } $1 != last && rand() < 0.7 { printf "1\t%s\t%.4f\n", $1, rand() ^ 3 } { last = $1 }' \
      > "$3/panels/chr1.txt"
  fi
  bcftools query -l "$3/cohort.vcf.gz" | awk '{ print $1 "\tcohort.vcf.gz" }' > "$3/samples.tsv"
}

# A VCF of each sample of the cohort in DIR, in DIR/split.
split() {  # directory
  mkdir -p "$1/split"
  local s
  for s in $(bcftools query -l "$1/cohort.vcf.gz"); do
    [ -s "$1/split/$s.vcf.gz.tbi" ] && continue
    bcftools view -s "$s" -Oz -o "$1/split/$s.vcf.gz" "$1/cohort.vcf.gz"
    bcftools index -t "$1/split/$s.vcf.gz"
  done
  bcftools query -l "$1/cohort.vcf.gz" | awk '{ print $1 "\tsplit/" $1 ".vcf.gz" }' > "$1/samples.split.tsv"
}

measure() {  # name directory sheet
  local dir=$2
  printf 'samples: %s\nchromosomes: [chr1]\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: out.%s\nranges: %s\nkeep_tables: true\nkeep_geno: true\n' \
    "$3" "$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc" "$1" "${RANGES:-4}" > "$dir/$1.yaml"
  rm -rf "$dir/out.$1" "$dir/.snakemake"
  export RECORD=$data/$1.jobs.tsv
  : > "$RECORD"
  (cd "$dir" && snakemake -s "$src/workflow/Snakefile" --configfile "$1.yaml" --jobs 1 --latency-wait 5 \
    --cluster "bash $here/jobmem.sh submit" > "$1.log" 2>&1) || { tail -n 30 "$dir/$1.log"; exit 1; }
  measured+=("$RECORD")
}

for c in ${COHORTS:-50x20000 1000x30000}; do
  dir=$data/$c
  cohort "${c%x*}" "${c#*x}" "$dir"
  measure "$c" "$dir" samples.tsv
  if [[ " ${SPLIT-50x20000} " == *" $c "* ]]; then
    split "$dir"
    measure "$c.split" "$dir" samples.split.tsv
  fi
done
echo "per cohort and rule, the largest of its jobs (MB); each job in $data/COHORT.jobs.tsv"
awk -F'\t' '{ c = FILENAME; sub(/.*\//, "", c); sub(/\.jobs\.tsv$/, "", c); $0 = c "\t" $0 }
  { k = $1 "\t" $2; n[k]++; if ($4 > a[k]) a[k] = $4; if ($5 > p[k]) p[k] = $5; if ($6 > l[k]) l[k] = $6
                     if (!(k in seen)) { seen[k] = 1; order[++m] = k } }
  END { printf "%-22s %-16s %4s %8s %8s %8s\n", "cohort", "rule", "jobs", "ask", "peak", "least"
        for (i = 1; i <= m; i++) { k = order[i]; split(k, f, "\t")
          printf "%-22s %-16s %4d %8d %8d %8d\n", f[1], f[2], n[k], a[k], p[k], l[k] } }' "${measured[@]}"

#!/usr/bin/env bash
# The slurm profile's status command on a one-node SLURM cluster that keeps
# no accounting and forgets each ended job 2 s after its end (MinJobAge=2),
# started here (tests/slurm_cluster.sh):
# - the workflow through the profile, 21 jobs, with snakemake's rounds of
#   10 s, in which most jobs end and are forgotten before they are asked
#   about: the run completes, no job is reported failed, and the tables
#   equal a local run's;
# - jobs of the profile's job script that end well, fail or are cancelled,
#   each asked about only once the controller has forgotten it: success for
#   those that ended well, failed for the others.
# Skipped (status 77) where it cannot run: not root, or SLURM, munge,
# snakemake or bcftools missing; in CI that is a failure.
# Usage: slurm_status_test.sh SOURCE_DIR BUILD_DIR    (KEEP=1 keeps its directory)
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
. "$src/tests/slurm_setup.sh" snakemake bcftools tabix python3
MIN_JOB_AGE=2 bash "$src/tests/slurm_cluster.sh" start "$cluster" > /dev/null
export SLURM_CONF=$cluster/slurm.conf
sacct > /dev/null 2>&1 && fail "the cluster keeps accounting"
# snakemake's own rounds, of 10 s (CI=true makes them 1 s).
unset CI

"$build/bench/gencohort" 12 40000 --chr --chroms 1,2 --seed 5 | bgzip > cohort.vcf.gz
tabix -p vcf cohort.vcf.gz
mkdir -p panels
bcftools query -f '%CHROM %POS\n' cohort.vcf.gz | awk '{ c = $1; sub(/^chr/, "", c); print c, $2, 0.25 > ("panels/" $1 ".txt") }'
bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' > samples.tsv
for out in local slurm; do
  printf 'samples: samples.tsv\nchromosomes: [chr1, chr2]\nranges: 8\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: out.%s\n' \
    "$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc" "$out" > "$out.yaml"
done
snakemake -s "$src/workflow/Snakefile" --configfile local.yaml --cores 4 > local.log 2>&1 \
  || { cat local.log; fail "the local run failed"; }

# The workflow through the profile, while the jobs the controller lists are
# noted every half second.
touch sampling
(while [ -e sampling ]; do echo "$(date +%s.%N) $(squeue -h --states=all -o %i | tr '\n' ' ')"; sleep 0.5; done > listed.txt) &
sampler=$!
snakemake -s "$src/workflow/Snakefile" --configfile slurm.yaml --profile "$src/workflow/profiles/slurm" > slurm.log 2>&1 \
  || { cat slurm.log; fail "the run through the profile failed"; }
rm sampling
wait "$sampler"
jobs=$(grep -c "^Submitted job .* with external jobid" slurm.log)
[ "$jobs" -ge 20 ] || fail "the run made $jobs SLURM jobs, not 21"
! grep -E "^slurm status: .*(taken as failed|ended )" slurm.log || fail "a job was reported failed"
for c in chr1 chr2; do
  cmp out.local/annotated/$c.txt out.slurm/annotated/$c.txt || fail "the annotated table of $c differs"
done
# The jobs that the controller had forgotten (listed last over a second
# before) when snakemake took them as finished.
forgotten=$(python3 - slurm.log listed.txt <<'PY'
import re, sys, time
log = open(sys.argv[1]).read()
slurm = dict(re.findall(r"Submitted job (\d+) with external jobid '(\d+)'", log))
finished = {slurm[j]: time.mktime(time.strptime(t, "%a %b %d %H:%M:%S %Y"))
            for t, j in re.findall(r"^\[(.*)\]\nFinished job (\d+)\.", log, re.M) if j in slurm}
last = {}
for line in open(sys.argv[2]):
    at, *ids = line.split()
    for i in ids:
        last[i] = float(at)
print(sum(1 for i, t in finished.items() if i in last and last[i] + 1 < t))
PY
)
[ "$forgotten" -gt 0 ] || fail "no job was forgotten before snakemake took it as finished: the run tried nothing"

# Jobs asked about once forgotten: 6 end well, 3 fail, 3 are cancelled running.
mkdir -p direct
cd direct
python3 - "$src/workflow/profiles/slurm/jobscript.sh" <<'PY'
import sys
text = open(sys.argv[1]).read()
for name, command in (("ok", "sleep 1"), ("bad", "sleep 1; exit 3"), ("long", "sleep 600")):
    with open(name + ".sh", "w") as f:
        f.write(text.format(properties="{}", exec_job=command))
PY
declare -A want
cancel=()
for kind in ok ok ok ok ok ok bad bad bad long long long; do
  id=$(sbatch --parsable --mem=10 --output=/dev/null "$kind.sh")
  case $kind in ok) want[$id]=success ;; *) want[$id]=failed ;; esac
  [ "$kind" != long ] || cancel+=("$id")
done
for ((i = 0; i < 60; i++)); do
  [ "$(squeue -h -t RUNNING -j "$(IFS=,; echo "${cancel[*]}")" 2> /dev/null | wc -l)" -eq 3 ] && break
  sleep 0.5
done
scancel "${cancel[@]}"
for ((i = 0; i < 240; i++)); do
  [ -z "$(squeue -h --states=all -o %i)" ] && break
  sleep 0.5
done
[ -z "$(squeue -h --states=all -o %i)" ] || { squeue --states=all; fail "the controller did not forget its jobs"; }
for id in "${!want[@]}"; do
  got=$("$src/workflow/profiles/slurm/status.py" --latency-wait 0 "$id" 2>> status.err)
  [ "$got" = "${want[$id]}" ] || { cat status.err; fail "job $id, forgotten: $got, not ${want[$id]}"; }
done

echo "slurm_status: the run's $jobs jobs ($forgotten forgotten by the controller before snakemake learnt of their end) and 12 jobs asked about once forgotten, on a cluster with MinJobAge=2 and no accounting: 0 false failures"

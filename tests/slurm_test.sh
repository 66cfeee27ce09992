#!/usr/bin/env bash
# The workflow through workflow/profiles/slurm on a one-node SLURM cluster
# started here (tests/slurm_cluster.sh), on a synthetic multi-sample cohort
# VCF: every job must be a SLURM job, asking for its rule's resources, and
# the annotated tables must equal a local run's byte for byte. Then faults:
# - a running job cancelled (scancel) fails the run, naming the job and its
#   rule; a plain rerun completes with equal tables;
# - snakemake killed (SIGKILL) at random points: no table is left that
#   snakemake would take as complete and that differs from the local run's,
#   whether the killed run's jobs are still running or have ended; after
#   --unlock, --rerun-incomplete completes with equal tables;
# - the disk holding the annotated tables full (a small tmpfs): the jobs
#   writing there fail with panelstamp's diagnostic in their logs and leave
#   no table behind; with room again, a rerun completes with equal tables.
# The programs are reached through wrappers that note each run's SLURM job
# id; where GC_PAUSE is set, the programs that write the tables (lociweave,
# panelstamp) write their first 4 KiB, pause that many seconds, then write
# the rest: a window in which jobs run and tables are half written.
# Skipped (status 77) where it cannot run: not root, or SLURM, munge,
# snakemake or bcftools missing.
# Usage: slurm_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: the SLURM daemons run as root"; exit 77; }
for tool in slurmctld slurmd munged sbatch snakemake bcftools python3 setsid; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x "$build/vcf/gencohort" ] || { echo "no $build/vcf/gencohort: build it first"; exit 1; }
work=$(mktemp -d)
# munged wants the directories above its socket searchable by all.
chmod 755 "$work"
cluster=$work/cluster
mounted=""
cleanup() {
  [ -z "$mounted" ] || umount "$mounted" || true
  bash "$src/tests/slurm_cluster.sh" stop "$cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export XDG_CACHE_HOME=$work/.cache HOME=$work
fail() { echo "FAIL: $*"; exit 1; }
bash "$src/tests/slurm_cluster.sh" start "$cluster" > /dev/null
export SLURM_CONF=$cluster/slurm.conf
# snakemake asks for its jobs' states every second instead of every ten.
export CI=true

bin=$work/bin
mkdir -p "$bin"
for prog in vcf/callsplit filters/dupsieve merge/lociweave annotate/panelstamp; do
  case $prog in */lociweave | */panelstamp) table=1 ;; *) table="" ;; esac
  cat > "$bin/${prog#*/}" <<SH
#!/usr/bin/env bash
set -o pipefail
echo "\${SLURM_JOB_ID:-none} ${prog#*/}" >> $work/runs.log
if [ -n "$table" ] && [ -n "\${GC_PAUSE:-}" ]; then
  "$build/$prog" "\$@" | { head -c 4096; sleep "\$GC_PAUSE"; cat; }
  exit
fi
exec "$build/$prog" "\$@"
SH
  chmod +x "$bin/${prog#*/}"
done

# 16 samples on two chromosomes; a panel of about 70% of the positions.
"$build/vcf/gencohort" 16 40000 --chr --chroms 1,2 --seed 11 | bgzip > cohort.vcf.gz
bcftools index -t cohort.vcf.gz
mkdir -p panels
bcftools query -f '%CHROM\t%POS\n' cohort.vcf.gz \
  | awk 'BEGIN { srand(3) } $2 != last && rand() < 0.7 { c = $1; sub(/^chr/, "", c); printf "%s %s %.4f\n", c, $2, rand() > "panels/" $1 ".txt" } { last = $2 }'
bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' > samples.tsv
config() {  # name
  printf 'samples: samples.tsv\nchromosomes: [chr1, chr2]\npanel: "panels/{chrom}.txt"\nbin: "%s"\noutdir: out.%s\n' \
    "$bin" "$1" > "$1.yaml"
}
chroms="chr1 chr2"
# The cluster runs; the killed runs' jobs wait at most this long for their files.
slurm() {  # name options...; snakemake's output goes to NAME.log
  local name=$1
  shift
  snakemake -s "$src/workflow/Snakefile" --configfile "$name.yaml" --profile "$src/workflow/profiles/slurm" \
    --latency-wait 5 "$@" >> "$name.log" 2>&1
}
same() {  # name what
  local c
  for c in $chroms; do
    [ -s "out.$1/annotated/$c.txt" ] || fail "$2: no annotated table of $c"
    cmp "out.local/annotated/$c.txt" "out.$1/annotated/$c.txt" || fail "$2: the annotated table of $c differs"
  done
}
# Waits until the cluster has no job left, at most a minute.
drain() {
  local i
  for ((i = 0; i < 120; i++)); do
    [ -z "$(squeue -h -o %i)" ] && return 0
    sleep 0.5
  done
  squeue
  fail "the cluster's jobs did not end"
}

config local
snakemake -s "$src/workflow/Snakefile" --configfile local.yaml --cores 4 > local.log 2>&1 \
  || { cat local.log; fail "the local run failed"; }
rm -f runs.log

# Every job through the scheduler, with its rule's resources; its length
# bounds the moments at which snakemake is killed below.
config slurm
started=$(date +%s%N)
GC_PAUSE=2 slurm slurm || { cat slurm.log; fail "the run through the profile failed"; }
took=$((($(date +%s%N) - started) / 10000000))
same slurm "through the profile"
python3 - slurm.log runs.log <<'PY' || { cat slurm.log; fail "not every job went through the scheduler as asked"; }
import re, subprocess, sys
log = open(sys.argv[1]).read()
# snakemake's own account: each job's rule, resources and external id.
jobs, ext = {}, {}
for block in re.split(r"\n(?=\[[^\]]+\]\n)", log):
    m = re.search(r"^(local)?rule (\S+):\n(?:.*\n)*?    jobid: (\d+)\n(?:.*\n)*?    resources: (.*)", block, re.M)
    if m and not m.group(1):
        jobs[m.group(3)] = (m.group(2), dict(kv.split("=", 1) for kv in m.group(4).split(", ")))
for job, slurm in re.findall(r"Submitted job (\d+) with external jobid '(\d+)'", log):
    ext[job] = slurm
total = int(re.search(r"^total +(\d+) ", log, re.M).group(1))
problems = []
if set(jobs) != set(ext) or len(ext) != total - 1:
    problems.append("%d jobs besides 'all', %d described, %d submitted" % (total - 1, len(jobs), len(ext)))
ran = {line.split()[0] for line in open(sys.argv[2])}
if ran != set(ext.values()):
    problems.append("the programs ran in jobs %s, snakemake submitted %s" % (sorted(ran), sorted(ext.values())))
for job, (rule, res) in jobs.items():
    out = subprocess.run(["scontrol", "show", "job", "--oneliner", ext.get(job, "0")],
                         capture_output=True, text=True).stdout
    got = dict(re.findall(r"(?:^| )(JobState|MinMemoryNode|TimeLimit|CPUs/Task)=(\S+)", out))
    h, m = divmod(int(res["runtime"]), 60)
    want = {"JobState": "COMPLETED", "MinMemoryNode": res["mem_mb"] + "M",
            "TimeLimit": "%02d:%02d:00" % (h, m), "CPUs/Task": res["cpus"]}
    if got != want:
        problems.append("job %s (%s, SLURM %s): asked %s, SLURM has %s" % (job, rule, ext.get(job), want, got))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY
[ -n "$(ls "$work"/.snakemake/slurm_logs/*/*.log)" ] || fail "no SLURM job logs in .snakemake/slurm_logs"

# A running job cancelled by the scheduler.
config cancel
GC_PAUSE=4 slurm cancel &
pid=$!
victim=""
for ((i = 0; i < 120; i++)); do
  victim=$(squeue -h -t RUNNING -o '%i %j' | shuf -n 1)
  [ -z "$victim" ] || break
  sleep 0.25
done
[ -n "$victim" ] || fail "scancel: no job ran"
scancel "${victim% *}"
if wait "$pid"; then fail "scancel: the run succeeded with job ${victim% *} cancelled"; fi
rule=$(echo "${victim#* }" | cut -d. -f2)
grep -q "^Error in rule $rule:" cancel.log || { cat cancel.log; fail "scancel: no error for rule $rule"; }
grep -qF "external: ${victim% *}," cancel.log || { cat cancel.log; fail "scancel: SLURM job ${victim% *} not named"; }
grep -qF "job ${victim% *} (${victim#* }) ended CANCELLED" cancel.log || { cat cancel.log; fail "scancel: no state"; }
drain
slurm cancel || { cat cancel.log; fail "scancel: the rerun failed"; }
same cancel "after scancel"

# snakemake killed at random points. The tables are looked at while the
# killed run's jobs still run (rounds 1 to 3, the rerun started at once) or
# after they have ended (round 4). Meanwhile no two jobs of one name (one
# rule and wildcards: the same files) may run at once.
config kill
midrun=0
for round in 1 2 3 4; do
  rm -rf out.kill
  GC_PAUSE=2 slurm kill &
  pid=$!
  # A moment within the undisturbed run's length, in hundredths of a second.
  sleep "$(shuf -i 10-"$took" -n 1 | sed 's/^.$/0&/; s/..$/.&/')"
  if kill -KILL "$pid" 2> /dev/null; then midrun=$((midrun + 1)); fi
  wait "$pid" || true
  touch sampling
  (while [ -e sampling ]; do squeue -h -t RUNNING -o %j | sort | uniq -d; sleep 0.2; done > twins.txt) &
  sampler=$!
  [ "$round" -lt 4 ] || drain
  slurm kill --unlock
  # The tables there now (a job that has not started yet makes none before
  # the dry run), then what snakemake takes as incomplete.
  tables=$(ls out.kill/tables/*.txt out.kill/annotated/*.txt 2> /dev/null || true)
  snakemake -s "$src/workflow/Snakefile" --configfile kill.yaml --dry-run > dry.log 2>&1 || true
  incomplete=$(sed -n '/^Incomplete files:/,/^$/p' dry.log | tail -n +2)
  for f in $tables; do
    case $f in */tables/*) ref=out.local/tables/${f##*/} ;; *) ref=out.local/annotated/${f##*/} ;; esac
    cmp -s "$f" "$ref" || grep -qxF "$f" <<< "$incomplete" \
      || { cat kill.log dry.log; fail "kill round $round: $f differs from the local run's and is not marked incomplete"; }
  done
  slurm kill --rerun-incomplete || { cat kill.log; fail "kill round $round: the rerun failed"; }
  rm sampling
  wait "$sampler"
  [ ! -s twins.txt ] || { cat twins.txt; fail "kill round $round: two jobs of one name ran at once"; }
  same kill "kill round $round"
  : > kill.log
done

# A full disk under the annotated tables: the tables of the undisturbed run
# made again on a tmpfs of 64 KiB.
rm -f out.slurm/annotated/*.txt
: > slurm.log
mount -t tmpfs -o size=64k tmpfs out.slurm/annotated
mounted=$work/out.slurm/annotated
if slurm slurm; then fail "full disk: the run succeeded"; fi
grep -q "^Error in rule panelstamp:" slurm.log || { cat slurm.log; fail "full disk: no failed panelstamp job"; }
grep -lF "panelstamp: write error: No space left on device" out.slurm/logs/panelstamp.*.log > /dev/null \
  || { cat out.slurm/logs/panelstamp.*.log; fail "full disk: no diagnostic from panelstamp"; }
[ -z "$(ls out.slurm/annotated)" ] || { ls -l out.slurm/annotated; fail "full disk: output left behind"; }
mount -o remount,size=64m "$mounted"
drain
slurm slurm || { cat slurm.log; fail "full disk: the rerun failed"; }
same slurm "after the full disk"

echo "slurm: every job of the run through the profile was a SLURM job with its rule's resources, and the tables equal the local run's; so do they after a job cancelled, four kills of snakemake ($midrun before the run's end) and a full disk"

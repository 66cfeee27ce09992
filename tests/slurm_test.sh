#!/usr/bin/env bash
# The workflow through workflow/profiles/slurm on a one-node SLURM cluster
# started here (tests/slurm_cluster.sh), on a synthetic multi-sample cohort
# VCF: every job must be a SLURM job, complete at its first attempt on a
# cluster that holds each job to the memory it asks for, and the annotated
# tables must equal a local run's byte for byte; no job may cut a range or
# read an index for the checks (the run's plan holds both). The same for a
# cohort of 1,000 samples x 30,000 records, whose jobs are larger. A job
# given too little memory on purpose (GENOCHAIN_TEST_FIRST_MB, a setting for
# tests only) is killed for it, retried with more, and the tables are the
# same. Then faults:
# - a running job cancelled (scancel) fails the run, naming the job and its
#   rule; a plain rerun completes with equal tables;
# - snakemake killed (SIGKILL) at random points: no table is left that
#   snakemake would take as complete and that differs from the local run's,
#   whether the killed run's jobs are still running or have ended; after
#   --unlock, --rerun-incomplete completes with equal tables;
# - the disk under the ranges' parts full (a small tmpfs): the jobs writing
#   there fail with panelstamp's diagnostic in their logs and leave no part
#   or table behind; with room again, a rerun completes with equal tables.
# Besides: the profile's status command on a job SLURM does not know
# (failed) and with the controller down (running), and the cluster script's
# second start over a first one and its stop.
# The programs are reached through wrappers that note each run's SLURM job
# id; where GC_PAUSE is set, the programs that write the tables (lociweave,
# panelstamp) write their first 4 KiB, pause that many seconds (and on while
# a file "hold" is there), then write the rest: a window in which jobs run
# and tables are half written.
# Skipped (status 77) where it cannot run: not root, or SLURM, munge,
# snakemake or bcftools missing; in CI that is a failure.
# Usage: slurm_test.sh SOURCE_DIR BUILD_DIR    (KEEP=1 keeps its directory)
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
. "$src/tests/slurm_setup.sh" snakemake bcftools python3 setsid
mounted=""
trap '[ -z "$mounted" ] || umount "$mounted" || true; cleanup' EXIT
# A second start in the same directory stops the first one's daemons.
daemons() { cat "$cluster"/munged.pid "$cluster"/slurmctld.pid "$cluster"/slurmd.pid 2> /dev/null; }
bash "$src/tests/slurm_cluster.sh" start "$cluster" > /dev/null
first=$(daemons)
bash "$src/tests/slurm_cluster.sh" start "$cluster" > /dev/null
for p in $first; do [ ! -e "/proc/$p" ] || fail "a second start left daemon $p of the first running"; done
export SLURM_CONF=$cluster/slurm.conf
# snakemake asks for its jobs' states every second instead of every ten.
export CI=true

bin=$work/bin
mkdir -p "$bin"
for prog in vcf/callsplit filters/dupsieve merge/lociweave annotate/panelstamp qc/freqgauge; do
  case $prog in */lociweave | */panelstamp) table=1 ;; *) table="" ;; esac
  cat > "$bin/${prog#*/}" <<SH
#!/usr/bin/env bash
set -o pipefail
printf '%s\\n' "\${SLURM_JOB_ID:-none} ${prog#*/} \$*" >> $work/runs.log
if [ -n "$table" ] && [ -n "\${GC_PAUSE:-}" ]; then
  "$build/$prog" "\$@" | { head -c 4096; sleep "\$GC_PAUSE"; while [ -e $work/hold ]; do sleep 0.1; done; cat; }
  exit
fi
exec "$build/$prog" "\$@"
SH
  chmod +x "$bin/${prog#*/}"
done

# bcftools, which the checks run to read the indexes, on PATH through a wrapper alike.
mkdir -p "$work/wrap"
cat > "$work/wrap/bcftools" <<SH
#!/bin/sh
# printf, not sh's echo, which would turn a query's \\n into a line of its own.
printf '%s\\n' "\${SLURM_JOB_ID:-none} bcftools \$*" >> $work/runs.log
exec $(command -v bcftools) "\$@"
SH
chmod +x "$work/wrap/bcftools"
export PATH=$work/wrap:$PATH

# 16 samples on two chromosomes, each cut into 4 ranges; a panel of about
# 70% of the positions.
"$build/bench/gencohort" 16 40000 --chr --chroms 1,2 --seed 11 | bgzip > cohort.vcf.gz
bcftools index -t cohort.vcf.gz
mkdir -p panels
bcftools query -f '%CHROM\t%POS\n' cohort.vcf.gz \
  | awk 'BEGIN { srand(3) } $2 != last && rand() < 0.7 { c = $1; sub(/^chr/, "", c); printf "%s %s %.4f\n", c, $2, rand() > "panels/" $1 ".txt" } { last = $2 }'
bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' > samples.tsv
config() {  # name
  printf 'samples: samples.tsv\nchromosomes: [chr1, chr2]\nranges: 4\npanel: "panels/{chrom}.txt"\nbin: "%s"\noutdir: out.%s\n' \
    "$bin" "$1" > "$1.yaml"
}
chroms="chr1 chr2"
# The cluster runs; the killed runs' jobs wait at most this long for their files.
through=(-s "$src/workflow/Snakefile" --profile "$src/workflow/profiles/slurm" --latency-wait 5)
slurm() {  # name options...; snakemake's output goes to NAME.log
  local name=$1
  shift
  snakemake "${through[@]}" --configfile "$name.yaml" "$@" >> "$name.log" 2>&1
}
same() {  # name what
  local c
  for c in $chroms; do
    [ -s "out.$1/annotated/$c.txt" ] || fail "$2: no annotated table of $c"
    cmp "out.local/annotated/$c.txt" "out.$1/annotated/$c.txt" || fail "$2: the annotated table of $c differs"
    cmp "out.local/annotated/$c.samples" "out.$1/annotated/$c.samples" || fail "$2: the samples of $c differ"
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
# jobs NAME [RULE]: every job of the run NAME.log (the programs' runs in
# runs.log) went through the scheduler and completed at its first attempt;
# with RULE, that rule's jobs asked for too little at first: each was killed
# for memory, then completed at its second attempt. No job cut a range or
# ran bcftools.
jobs() {
  python3 - "$1.log" "$work/runs.log" "${2:-}" <<'PY' || { cat "$1.log"; fail "$1: not every job went through the scheduler and fitted its ask"; }
import os, re, subprocess, sys
log = open(sys.argv[1]).read()
undersized = sys.argv[3]
# snakemake's own account: each job's rule and its SLURM ids, one an attempt.
jobs, local, ext = {}, set(), {}
for block in re.split(r"\n(?=\[[^\]]+\]\n)", log):
    m = re.search(r"^(local)?rule (\S+):\n(?:.*\n)*?    jobid: (\d+)\n", block, re.M)
    if m and m.group(1):
        local.add(m.group(3))
    elif m:
        jobs[m.group(3)] = m.group(2)
for job, slurm in re.findall(r"Submitted job (\d+) with external jobid '(\d+)'", log):
    ext.setdefault(job, []).append(slurm)
total = int(re.search(r"^total +(\d+) ", log, re.M).group(1))
problems = []
if set(jobs) != set(ext) or len(jobs) + len(local) != total:
    problems.append("%d jobs, %d local, %d described, %d submitted" % (total, len(local), len(jobs), len(ext)))
runs = [line.rstrip("\n").split(" ", 2) + [""] for line in open(sys.argv[2])]
ids = {i for attempts in ext.values() for i in attempts}
# Outside the jobs only the run itself cuts the ranges and checks the data.
outside = [" ".join(r) for r in runs if r[0] not in ids and not r[2].startswith("--cut ") and r[1] != "bcftools"]
if outside:
    problems.append("programs ran outside the run's SLURM jobs: %s" % outside[:5])
planned = [" ".join(r) for r in runs if r[0] in ids and (r[1] == "bcftools" or r[2].startswith("--cut "))]
if planned:
    problems.append("%d cuts and index reads inside jobs: %s" % (len(planned), planned[:5]))
for job, rule in jobs.items():
    attempts = ext.get(job, [])
    states = []
    for i in attempts:
        out = subprocess.run(["scontrol", "show", "job", "--oneliner", i], capture_output=True, text=True).stdout
        states.append((re.findall(r"JobState=(\S+)", out) or ["unknown"])[0])
    # A cluster that samples the job's memory ends it FAILED, slurmstepd saying why in the job's log.
    for n, i in enumerate(attempts):
        path = ".snakemake/slurm_logs/%s/%s.log" % (rule, i)
        if states[n] == "FAILED" and os.path.isfile(path) and "Exceeded job memory limit" in open(path).read():
            states[n] = "OUT_OF_MEMORY"
    want = ["OUT_OF_MEMORY", "COMPLETED"] if rule == undersized else ["COMPLETED"]
    if states != want:
        problems.append("job %s (%s, SLURM %s): attempts ended %s, not %s" % (job, rule, attempts, states, want))
    if rule == "range_annotated" and attempts[-1:] and attempts[-1] not in {r[0] for r in runs}:
        problems.append("job %s (%s, SLURM %s) ran no program" % (job, rule, attempts[-1]))
    if not all(os.path.isfile(".snakemake/slurm_logs/%s/%s.log" % (rule, i)) for i in attempts):
        problems.append("job %s (%s, SLURM %s) left no log in .snakemake/slurm_logs" % (job, rule, attempts))
if undersized and undersized not in jobs.values():
    problems.append("no job of %s ran" % undersized)
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY
}
jobs slurm

# A job given too little memory: range_annotated's jobs ask for 20 MB at
# first, in which their snakemake cannot even start; they pause half-way,
# so that a cluster sampling their memory every second sees them too.
config small
rm -f runs.log
GC_PAUSE=3 GENOCHAIN_TEST_FIRST_MB=range_annotated:20 slurm small || { cat small.log; fail "undersized: the run failed"; }
same small "undersized, retried"
jobs small range_annotated

status() { "$src/workflow/profiles/slurm/status.py" "$@"; }
[ "$(status --latency-wait 0 99999 2> status.err)" = failed ] && grep -qF "job 99999 is known neither" status.err \
  || { cat status.err; fail "status of a job unknown to SLURM: not failed"; }

# A running job cancelled by the scheduler, with no retry.
config cancel
GC_PAUSE=4 slurm cancel --restart-times 0 &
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

# snakemake killed at random points (in rounds 1 and 2 while jobs run). The
# tables are looked at while the killed run's jobs still run (rounds 1 to 3:
# they are held half-way until the rerun has submitted its own) or after
# they have ended (round 4).
# Meanwhile no two jobs of one name (one rule and wildcards: the same files)
# may run at once.
config kill
midrun=0
for round in 1 2 3 4; do
  rm -rf out.kill
  # A command alone in the background: its pid is snakemake's own.
  GC_PAUSE=2 snakemake "${through[@]}" --configfile kill.yaml >> kill.log 2>&1 &
  pid=$!
  # Rounds 1 and 2: a moment while jobs run (they pause 2 s half-way);
  # then a moment within the undisturbed run's length.
  if [ "$round" -le 2 ]; then
    for ((i = 0; i < 200 && $(squeue -h -t RUNNING | wc -l) == 0; i++)); do sleep 0.05; done
    sleep "$(shuf -i 0-150 -n 1 | sed 's/^.$/0&/; s/..$/.&/')"
  else
    sleep "$(shuf -i 10-"$took" -n 1 | sed 's/^.$/0&/; s/..$/.&/')"
  fi
  touch hold
  if kill -KILL "$pid" 2> /dev/null; then midrun=$((midrun + 1)); fi
  wait "$pid" || true
  [ ! -e "/proc/$pid" ] || fail "kill round $round: snakemake ($pid) outlived SIGKILL"
  touch sampling
  (while [ -e sampling ]; do squeue -h -t RUNNING -o %j | sort | uniq -d; sleep 0.2; done > twins.txt) &
  sampler=$!
  [ "$round" -lt 4 ] || { rm hold && drain; }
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
  before=$(grep -c "^Submitted job" kill.log || true)
  GC_PAUSE=2 slurm kill --rerun-incomplete &
  pid=$!
  # The held jobs go on once the rerun has submitted its first job, and
  # that job has had the time to start.
  for ((i = 0; i < 100; i++)); do
    [ "$(grep -c "^Submitted job" kill.log)" -gt "$before" ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  sleep 2
  rm -f hold
  wait "$pid" || { cat kill.log; fail "kill round $round: the rerun failed"; }
  rm sampling
  wait "$sampler"
  [ ! -s twins.txt ] || { cat twins.txt; fail "kill round $round: two jobs of one name ran at once"; }
  same kill "kill round $round"
  : > kill.log
done

# A full disk where panelstamp writes the ranges' parts: the tables of the
# undisturbed run made again with a tmpfs of 64 KiB under its parts.
rm -f out.slurm/annotated/*
mkdir -p out.slurm/parts
mount -t tmpfs -o size=64k tmpfs out.slurm/parts || fail "full disk: cannot mount a tmpfs"
mounted=$work/out.slurm/parts
: > slurm.log
if slurm slurm; then fail "full disk: the run succeeded"; fi
grep -q "^Error in rule range_annotated:" slurm.log || { cat slurm.log; fail "full disk: no failed range job"; }
grep -lE "(callsplit|panelstamp): write error: No space left on device" out.slurm/logs/*.log > /dev/null \
  || { cat out.slurm/logs/*.log; fail "full disk: no diagnostic from the range jobs"; }
[ -z "$(find out.slurm/parts out.slurm/annotated -type f)" ] \
  || { find out.slurm/parts out.slurm/annotated -type f; fail "full disk: output left behind"; }
mount -o remount,size=64m "$mounted"
drain
slurm slurm || { cat slurm.log; fail "full disk: the rerun failed"; }
same slurm "after the full disk"

# A cohort of 1,000 samples x 30,000 records on one chromosome in 8 ranges,
# whose jobs hold larger rows and panels: each fits its first ask.
mkdir -p big/panels
cd big
"$build/bench/gencohort" 1000 30000 --chr --chroms 1 --seed 13 | bgzip -@ 4 > cohort.vcf.gz
bcftools index -t cohort.vcf.gz
bgzip -dc cohort.vcf.gz | grep -v '^#' | cut -f 2 \
  | awk 'BEGIN { srand(5) } $1 != last && rand() < 0.7 { printf "1 %s %.4f\n", $1, rand() } { last = $1 }' > panels/chr1.txt
bcftools query -l cohort.vcf.gz | awk '{ print $1 "\tcohort.vcf.gz" }' > samples.tsv
for name in local big; do
  printf 'samples: samples.tsv\nchromosomes: [chr1]\nranges: 8\npanel: "panels/{chrom}.txt"\nbin: "%s"\noutdir: out.%s\n' \
    "$bin" "$name" > "$name.yaml"
done
snakemake -s "$src/workflow/Snakefile" --configfile local.yaml --cores 8 > local.log 2>&1 \
  || { cat local.log; fail "1,000 samples: the local run failed"; }
rm -f "$work/runs.log"
slurm big || { cat big.log; fail "1,000 samples: the run through the profile failed"; }
chroms=chr1 same big "1,000 samples"
jobs big
cd "$work"

# stop ends the daemons it started, and the cluster's jobs with them.
last=$(daemons)
[ "$(echo "$last" | wc -w)" -eq 3 ] || fail "the cluster runs $(echo "$last" | wc -w) daemons, not 3"
bash "$src/tests/slurm_cluster.sh" stop "$cluster"
for p in $last; do [ ! -e "/proc/$p" ] || fail "stop left daemon $p running"; done
# A controller that does not answer: the job is taken as still running.
[ "$(status 99998 2> status.err)" = running ] && grep -qF "does not answer about job 99998" status.err \
  || { cat status.err; fail "status with the controller down: not running"; }

echo "slurm: every job of the run through the profile was a SLURM job that fitted its first memory ask on a cluster holding it there, cut no range and read no index, and the tables equal the local run's; so do they with a job given too little memory (killed, then retried), after a job cancelled, four kills of snakemake ($midrun before the run's end) and a full disk, and for 1,000 samples x 30,000 records"

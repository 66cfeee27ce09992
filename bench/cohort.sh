#!/usr/bin/env bash
# From a cohort VCF of one chromosome to its annotated table, our way and
# by the fastest route we know with bcftools and mawk alone
# (bench/route.sh), side by side on the same processors:
#
# - the workflow (workflow/Snakefile by snakemake --cores N, qc: false
#   unless QC=1),
#   which cuts the chromosome into ranges and runs callsplit --table |
#   panelstamp on each;
# - on one processor, the route as one pipeline over the chromosome; on N,
#   cut into N ranges (-r 22:FROM-TO, the ranges callsplit --cut gives) run
#   by xargs -P N, the parts concatenated;
# - on one processor, bgzip -dc and igzip -dc of the file (the latter the
#   floor of any reading of it: callsplit inflates with the same ISA-L)
#   against callsplit --table alone.
#
# With VCFS=each the samples come in a VCF each (bcftools view -s of the
# cohort), the sheet names them, and the route is bench/route.sh --merge,
# bcftools merge first.
#
# With COMPRESS=1 the workflow runs with compress: true as well, in turns
# with the rest: its time against the plain run's, and the bytes of its
# table on disk against the text's (its text must equal the plain table).
# QC=1 runs both with the QC step (qc: true), whose files must be equal.
#
# Every ratio is the route's time over the workflow's, taken in one run:
# each timed command runs RUNS times in turns with the others and the best
# time is kept. Every table must equal the workflow's byte for byte. Beside
# the seconds and the peak memory of the largest process (/usr/bin/time),
# each line shows the bytes the run wrote to files, scratch removed on the
# way included (write_bytes of /proc/PID/io, which takes in every child the
# run waited for), over the bytes of the annotated table.
#
# The cohort: the generator's NSAMP samples and NSITES records on
# chromosome 22, with uncalled, phased and multi-allelic calls, the latter
# split into one record per ALT (so repeated positions); a panel of about
# 70% of its positions. Files live in bench/data/route (kept out of git),
# in the page cache after the first run. Before any timing,
# bench/route/check.sh holds the route to a hand-read fixture.
# Usage: bench/cohort.sh BUILD_DIR    (environment: NSAMP NSITES CORES RUNS VCFS COMPRESS QC)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
nsamp=${NSAMP:-100}
nsites=${NSITES:-200000}
cores_list=${CORES:-1 8}
runs=${RUNS:-3}
vcfs=${VCFS:-one}
case $vcfs in one | each) ;; *) echo "VCFS is one or each, not '$vcfs'"; exit 2 ;; esac
compress=${COMPRESS:-0}
case $compress in 0 | 1) ;; *) echo "COMPRESS is 0 or 1, not '$compress'"; exit 2 ;; esac
case ${QC:-0} in 0) qc=false ;; 1) qc=true ;; *) echo "QC is 0 or 1, not '$QC'"; exit 2 ;; esac
for tool in bcftools bgzip igzip tabix snakemake mawk /usr/bin/time taskset; do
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
bash "$here/route/check.sh" "$build"

# VCFS=each: a VCF per sample (one/SAMPLE.vcf.gz), the sheet and the merge's list naming them in order.
if [ "$vcfs" = each ]; then
  if [ ! -s one/list.txt ]; then
    echo "writing a VCF per sample ..."
    mkdir -p one
    bcftools query -l cohort.vcf.gz | xargs -P "$(echo "$idlest" | wc -l)" -I{} sh -c \
      'bcftools view -s "$1" -Oz -o "one/$1.vcf.gz" cohort.vcf.gz && bcftools index -t "one/$1.vcf.gz"' sh {}
    bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tone/" $1 ".vcf.gz" }' > one/samples.tsv
    bcftools query -l cohort.vcf.gz | awk '{ print "one/" $1 ".vcf.gz" }' > one/list.txt.new && mv one/list.txt.new one/list.txt
  fi
  echo "a VCF per sample: $(du -cm one/*.vcf.gz | tail -1 | cut -f1) MB bgzipped in all"
  sheet=one/samples.tsv route=(--merge one/list.txt) cutvcf=$(head -n 1 one/list.txt) label=" (merge)"
else
  sheet=samples.tsv route=(cohort.vcf.gz) cutvcf=cohort.vcf.gz label=
fi

# The VCFs the run reads, one a line.
list_vcfs() { if [ "$vcfs" = each ]; then cat one/list.txt; else echo cohort.vcf.gz; fi; }

# timed NAME CPUS command...: one run of the command (or of a function of this script, in a bash of its
# own) on the processors CPUS; keeps the best seconds of NAME in secs[NAME], with its peak memory in
# mem[NAME] and the bytes it wrote in bytes[NAME].
declare -A secs mem bytes
timed() {
  local name=$1 cpus=$2 t
  shift 2
  if declare -F "$1" > /dev/null; then
    set -- bash -c "set -euo pipefail; $(declare -p build src cores sheet route cutvcf qc vcfs); $(declare -f list_vcfs "$1"); $1"
  fi
  # What the commands before wrote goes to disk first, outside the timing: a command would
  # otherwise pay for the write-back of another's files (a table is a GB).
  sync
  /usr/bin/time -f '%e %M' -o time.out taskset -c "$cpus" \
    bash -c '"$@" > /dev/null 2> run.err; s=$?; awk "/^write_bytes/ { print \$2 }" /proc/$$/io > bytes.out; exit $s' \
    bash "$@" || { cat run.err; exit 1; }
  t=$(cut -d' ' -f1 time.out)
  if [ -z "${secs[$name]:-}" ] || [ "$(echo "$t < ${secs[$name]}" | bc)" = 1 ]; then
    secs[$name]=$t mem[$name]=$(cut -d' ' -f2 time.out) bytes[$name]=$(cat bytes.out)
  fi
}
# fresh PATH: the output of a run before removed, with snakemake's state, before a run is timed.
fresh() { rm -rf "$1" .snakemake; }
# report NAME LABEL: the best run of NAME.
report() {
  printf '%-52s %8.2f s %7.0f MB %9.0f MB written\n' "$2" "${secs[$1]}" "$(echo "${mem[$1]} / 1024" | bc -l)" \
    "$(echo "${bytes[$1]} / 1048576" | bc -l)"
}
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

bin="$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc"
for cores in $cores_list; do
  cpus=$(on "$cores")
  [ "$(echo "$cpus" | tr ',' '\n' | wc -l)" -eq "$cores" ] || { echo "fewer than $cores processors to run on"; exit 1; }
  echo "== $cores processor(s): $cpus"
  # The annotated table alone, what the route makes: without the QC step
  # (unless QC=1), which bench-workflow times.
  printf 'samples: %s\nchromosomes: [22]\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: wf\nqc: %s\n' \
    "$sheet" "$bin" "$qc" > config.yaml
  # The outputs of the run before are removed outside the timings (fresh()): a first run has
  # none, and the route's table is removed as well.
  workflow() {
    snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores "$cores" \
      $([ "$qc" = true ] || echo wf/annotated/22.txt) --quiet
  }
  sed 's/^outdir: wf$/outdir: wfgz/' config.yaml > packed.yaml && echo "compress: true" >> packed.yaml
  packed() {
    snakemake -s "$src/workflow/Snakefile" --configfile packed.yaml --cores "$cores" \
      $([ "$qc" = true ] || echo wfgz/annotated/22.txt.gz) --quiet
  }
  if [ "$cores" -eq 1 ]; then
    wayname="bcftools route$label, one pipeline"
    way() { bash "$src/bench/route.sh" "${route[@]}" 22 panel.tab.gz > route.txt; }
  else
    "$build/vcf/callsplit" --cut "$cores" -r 22 "$cutvcf" > ranges.txt
    wayname="bcftools route$label, $(wc -l < ranges.txt) ranges (xargs -P)"
    way() {
      rm -rf parts && mkdir parts
      nl -nrz -w4 ranges.txt | xargs -P "$(wc -l < ranges.txt)" -n 2 sh -c \
        'args=$1; shift; bash "$0/bench/route.sh" $args "$2" panel.tab.gz > "parts/$1.txt"' "$src" "${route[*]}"
      cat parts/*.txt > route.txt && rm -rf parts
    }
  fi
  secs=() mem=() bytes=()
  for k in $(seq 1 "$runs"); do
    fresh wf && timed workflow "$cpus" workflow
    fresh route.txt && timed way "$cpus" way
    cmp route.txt wf/annotated/22.txt
    if [ "$compress" = 1 ]; then
      fresh wfgz && timed packed "$cpus" packed
      bgzip -dc wfgz/annotated/22.txt.gz | cmp - wf/annotated/22.txt
      [ "$qc" = false ] || diff -r wf/qc wfgz/qc
    fi
  done
  report workflow "workflow (snakemake --cores $cores)"
  table=$(stat -c %s wf/annotated/22.txt)
  echo "  annotated table: $((table / 1048576)) MB; workflow's bytes written / table: $(ratio "${bytes[workflow]}" "$table") (goal: 2.2 or less)"
  if [ "$compress" = 1 ]; then
    report packed "workflow, compress: true"
    gz=$(stat -c %s wfgz/annotated/22.txt.gz)
    echo "  its time / plain's: $(ratio "${secs[packed]}" "${secs[workflow]}"); table on disk: $((gz / 1048576)) MB," \
      "$(ratio "$gz" "$table") of the text's bytes; bytes written / text: $(ratio "${bytes[packed]}" "$table")"
  fi
  report way "$wayname"
  echo "  route's time / workflow's: $(ratio "${secs[way]}" "${secs[workflow]}"); bytes written / table: $(ratio "${bytes[way]}" "$table")"
  plan() { snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores 1 -n wf/annotated/22.txt --quiet; }
  timed plan "$cpus" plan
  report plan "  snakemake's own share: the run planned, nothing to do"
  # The floor of any run of this shape: snakemake started on a Snakefile of no rule of ours, then the
  # VCF text decompressed and nothing else done with it, on the same processors.
  # Its collections frozen as the workflow's are (workflow/Snakefile): else the floor would pay
  # the collections at exit that the workflow does not.
  printf 'import atexit, gc\ngc.freeze()\natexit.register(gc.freeze)\nrule all:\n    input: []\n' > empty.smk
  bare() { snakemake -s empty.smk --cores "$cores" --quiet; }
  # The text inflated by igzip (ISA-L, as callsplit inflates it): on N processors one VCF is cut
  # at block edges into N parts of equal packed bytes, each a run of whole gzip members, and
  # VCFs per sample are inflated whole, N at a time.
  if [ "$cores" -eq 1 ]; then
    text() { for v in $(list_vcfs); do igzip -dc "$v"; done > /dev/null; }
    textname="the VCF text decompressed (igzip -dc)"
  elif [ "$vcfs" = each ]; then
    text() { list_vcfs | xargs -P "$cores" -n 1 igzip -dc > /dev/null; }
    textname="the VCF text decompressed, $cores VCFs at a time (igzip -dc)"
  else
    python3 "$src/bench/parts.py" "$cores" cohort.vcf.gz > parts.txt
    text() {
      xargs -P "$cores" -n 2 sh -c 'tail -c +$(($0 + 1)) cohort.vcf.gz | head -c "$1" | igzip -dc' < parts.txt > /dev/null
    }
    textname="the VCF text decompressed, $cores parts (igzip -dc)"
  fi
  secs[bare]= secs[text]=
  for k in $(seq 1 "$runs"); do
    timed bare "$cpus" bare
    timed text "$cpus" text
  done
  report bare "  floor: snakemake on an empty Snakefile (collections frozen)"
  report text "  floor: $textname"
  floor=$(echo "${secs[bare]} + ${secs[text]}" | bc -l)
  echo "  floor of the workflow: $(printf '%.2f' "$floor") s; route's time / floor: $(ratio "${secs[way]}" "$floor")" \
    "(no run of this shape can lead the route by more)"
done
echo "  every table equal to the workflow's, byte for byte (best of $runs in turns)"

[ "$vcfs" = one ] || exit 0
echo "== one processor: the floor, callsplit --table alone, and the workflow end to end"
one=$(on 1)
cores=1
secs=() mem=() bytes=()
for k in $(seq 1 "$runs"); do
  timed bgzip "$one" bgzip -dc cohort.vcf.gz
  timed igzip "$one" igzip -dc cohort.vcf.gz
  timed table "$one" "$build/vcf/callsplit" --table cohort.vcf.gz
  fresh wf && timed workflow "$one" workflow
done
report bgzip "bgzip -dc cohort.vcf.gz"
report igzip "igzip -dc cohort.vcf.gz"
report table "callsplit --table cohort.vcf.gz"
report workflow "workflow (snakemake --cores 1)"
echo "  callsplit --table / bgzip -dc: $(ratio "${secs[table]}" "${secs[bgzip]}") (goal: 1.5 or less)"
echo "  callsplit --table / igzip -dc: $(ratio "${secs[table]}" "${secs[igzip]}")"
echo "  workflow / bgzip -dc: $(ratio "${secs[workflow]}" "${secs[bgzip]}") (goal on 100 x 1M: 1.6 or less);" \
  "workflow / igzip -dc: $(ratio "${secs[workflow]}" "${secs[igzip]}")"

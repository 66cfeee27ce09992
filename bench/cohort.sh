#!/usr/bin/env bash
# From a synthetic cohort VCF (bench/gencohort's: NSAMP samples, NSITES
# records over chr1..chrNCHROM; bgzipped, indexed) to annotated tables,
# two ways on the same CORES processors:
#
# - the workflow: workflow/Snakefile run by snakemake (each chromosome cut
#   into ranges of 16 MB, a job per range running callsplit --table into
#   panelstamp, then the parts put together per chromosome), and the same
#   commands scripted with xargs -P, which shows what the scheduling of
#   snakemake's jobs costs;
# - the bcftools route, the road the README keeps beside callsplit:
#   bench/bcftools-route.smk run by snakemake with the same --cores, a job
#   per sample and chromosome running the README's per-sample recipe
#     bcftools view -r CHROM -s SAMPLE -Ou | bcftools view -m2 -M2 -i 'GT!="mis"' -Ou
#       | bcftools query -f '%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n' | dupsieve
#   into the sample's genotype file, then lociweave and panelstamp per
#   chromosome as the workflow runs them. Each of its NSAMP x NCHROM jobs
#   reads its chromosome of the VCF through the index. Its annotated tables
#   must equal the workflow's byte for byte, and its time over the
#   workflow's is the ratio the workflow is judged by.
#
# As a reference only, per chromosome in parallel,
#     bcftools view -r CHROM -m2 -M2 | bcftools annotate -a panel.tab.gz -c CHROM,POS,INFO/PAF
#       | bcftools query -f '%CHROM %POS[ %GT %GQ] %INFO/PAF\n'
# the cheapest bcftools table of every sample's genotype and quality beside
# the panel's frequency: one pass over the cohort VCF per chromosome. It
# does less than either route (it leaves uncalled, phased and half-called
# genotypes in the table, keeps repeated positions and writes no per-sample
# files), so it is no measure of the goal.
#
# Then, on one processor, callsplit over the whole VCF against one
# bcftools query pass that prints every sample's GT:AD:DP:GQ:PL (RUNS times
# each, in turns, the best of each kept: one run is at the mercy of the
# machine's other work), and against
# the per-sample recipe (subset, filter, query), timed on RECIPE_SAMPLES
# samples and scaled to NSAMP, since each sample's run reads the whole VCF.
#
# Both paths run under taskset on the CORES processors that were idlest when
# the script started, the one-processor runs on the first of them.
# Wall time and peak memory come from /usr/bin/time -f '%e %M': the peak is
# that of the largest single process, not the sum over a pipeline or the
# workflow's jobs. Files live in bench/data/cohort (kept out of git), in the
# page cache after the first run.
# Usage: bench/cohort.sh BUILD_DIR    (environment: NSITES NSAMP NCHROM CORES RECIPE_SAMPLES RUNS)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
nsites=${NSITES:-300000}
nsamp=${NSAMP:-100}
nchrom=${NCHROM:-4}
cores=${CORES:-4}
recipe_samples=${RECIPE_SAMPLES:-3}
runs=${RUNS:-3}
for tool in bcftools bgzip tabix snakemake /usr/bin/time taskset; do
  command -v "$tool" > /dev/null || { echo "bench-cohort needs $tool"; exit 1; }
done
for prog in vcf/callsplit bench/gencohort filters/dupsieve merge/lociweave annotate/panelstamp; do
  [ -x "$build/$prog" ] || { echo "bench-cohort needs $build/$prog: build first"; exit 1; }
done
data=$here/data/cohort/$nsites.$nsamp.$nchrom
mkdir -p "$data"
cd "$data"
export XDG_CACHE_HOME=$data/.cache
# The CORES processors of those this shell may use that were idlest over a
# second (on a shared machine), for both paths, and the first of them alone.
allowed=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' \
  | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) printf "%d ", c }')
busy() { awk '/^cpu[0-9]/ { print substr($1, 4), $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat; }
before=$(busy); sleep 1
cpus=$(busy | awk -v allowed="$allowed" -v before="$before" '
  BEGIN { n = split(before, b, "\n"); for (i = 1; i <= n; i++) { split(b[i], f, " "); u[f[1]] = f[2]; w[f[1]] = f[3] }
          split(allowed, a, " "); for (i in a) ok[a[i]] = 1 }
  $1 in ok { d = $2 - u[$1] + $3 - w[$1]; print (d > 0 ? ($2 - u[$1]) / d : 0), $1 }' \
  | sort -g | head -n "$cores" | awk '{ print $2 }' | sort -n | paste -sd,)
one=${cpus%%,*}
[ "$(echo "$cpus" | tr ',' '\n' | wc -l)" -eq "$cores" ] || { echo "fewer than $cores processors to run on"; exit 1; }

chroms=()
for k in $(seq 1 "$nchrom"); do chroms+=("chr$k"); done
if [ ! -s cohort.vcf.gz.tbi ]; then
  echo "generating a cohort VCF of $nsites sites x $nsamp samples on $nchrom chromosomes ..."
  "$build/bench/gencohort" "$nsamp" "$nsites" --chr --chroms "$(seq -s, 1 "$nchrom")" --seed 7 \
    | bgzip -@ "$cores" > cohort.vcf.gz
  bcftools index -t cohort.vcf.gz
  # A panel of about 70% of the VCF's positions, each once.
  bcftools query -f '%CHROM\t%POS\n' cohort.vcf.gz \
    | awk 'BEGIN { srand(7) } $2 != last && rand() < 0.7 { printf "%s\t%s\t%.4f\n", $1, $2, rand() ^ 3 } { last = $2 }' \
    > panel.tab
  mkdir -p panels
  for c in "${chroms[@]}"; do awk -v c="$c" '$1 == c { sub(/^chr/, "", $1); print }' panel.tab > "panels/$c.txt"; done
  bgzip -f panel.tab && tabix -f -s1 -b2 -e2 panel.tab.gz
  printf '##INFO=<ID=PAF,Number=1,Type=Float,Description="Panel allele frequency">\n' > paf.hdr
  bcftools query -l cohort.vcf.gz | awk 'BEGIN { print "sample\tvcf" } { print $1 "\tcohort.vcf.gz" }' > samples.tsv
fi
printf 'samples: samples.tsv\nchromosomes: [%s]\npanel: "panels/{chrom}.txt"\nbin: [%s]\noutdir: wf\n' \
  "$(IFS=,; echo "${chroms[*]}")" "$build/vcf, $build/filters, $build/merge, $build/annotate" > config.yaml
samples=($(bcftools query -l cohort.vcf.gz))
echo "cohort.vcf.gz: $(du -m cohort.vcf.gz | cut -f1) MB bgzipped, $nsites sites x $nsamp samples; $cores processors"

# time_of NAME CPUS command...: runs the command (or a function of this script, in a bash of its
# own) on the processors CPUS, prints NAME, seconds and peak MB, and keeps the seconds in $secs
time_of() {
  local name=$1 on=$2; shift 2
  if declare -F "$1" > /dev/null; then
    set -- bash -c "set -euo pipefail; $(declare -p build chroms samples cores nsamp recipe_samples); $(declare -f "$1"); $1"
  fi
  /usr/bin/time -f '%e %M' -o time.out taskset -c "$on" "$@" > /dev/null 2> run.err || { cat run.err; exit 1; }
  secs=$(cut -d' ' -f1 time.out)
  printf '%-58s %9.2f s %8.0f MB\n' "$name" "$secs" "$(echo "$(cut -d' ' -f2 time.out) / 1024" | bc -l)"
}
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.1f'; }

echo "== from the cohort VCF to annotated tables, on processors $cpus"
workflow() {  # snakemake options...
  rm -rf wf .snakemake
  time_of "workflow (snakemake --cores $cores${*:+ $*})" "$cpus" \
    snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores "$cores" --quiet "$@"
}
workflow
wf_t=$secs
workflow --scheduler greedy
wfg_t=$secs

scripted() {
  rm -rf sc && mkdir -p sc/parts sc/annotated
  printf '%s\n' "${samples[@]}" > sc/samples.txt
  for c in "${chroms[@]}"; do "$build/vcf/callsplit" --cut 16M -r "$c" cohort.vcf.gz; done > sc/ranges
  xargs -P "$cores" -I{} sh -c '"$0"/vcf/callsplit --table -s sc/samples.txt -r {} --regions-overlap pos cohort.vcf.gz \
    2> /dev/null | "$0"/annotate/panelstamp $1 /dev/stdin panels/${2%%:*}.txt > sc/parts/{}' "$build" "$nsamp" {} < sc/ranges
  for c in "${chroms[@]}"; do grep "^$c:" sc/ranges | sed 's|^|sc/parts/|' | xargs cat > "sc/annotated/$c.txt"; done
}
time_of "the same commands scripted (xargs -P $cores)" "$cpus" scripted
sc_t=$secs
for c in "${chroms[@]}"; do cmp sc/annotated/$c.txt wf/annotated/$c.txt; done

route() {
  rm -rf route .snakemake
  time_of "bcftools route (snakemake --cores $cores, $((nsamp * ${#chroms[@]})) recipe jobs)" "$cpus" \
    snakemake -s "$here/bcftools-route.smk" --configfile config.yaml --config outdir=route --cores "$cores" --quiet
}
route
rt_t=$secs
for c in "${chroms[@]}"; do cmp route/annotated/$c.txt wf/annotated/$c.txt; done
echo "  annotated tables equal to the workflow's, byte for byte"
echo "  bcftools route's time / workflow's: $(ratio "$rt_t" "$wf_t") (greedy scheduler: $(ratio "$rt_t" "$wfg_t"), scripted: $(ratio "$rt_t" "$sc_t")); goal: 5 or more"

bcftools_path() {
  mkdir -p bt
  printf '%s\n' "${chroms[@]}" | xargs -P "$cores" -I{} sh -c \
    'bcftools view -r {} -m2 -M2 -Ou cohort.vcf.gz | bcftools annotate -a panel.tab.gz -c CHROM,POS,INFO/PAF -h paf.hdr -Ou \
     | bcftools query -f "%CHROM %POS[ %GT %GQ] %INFO/PAF\n" > bt/{}.txt'
}
time_of "reference, less work: view | annotate | query, xargs -P $cores" "$cpus" bcftools_path
bt_t=$secs
echo "  its time / workflow's: $(ratio "$bt_t" "$wf_t"), for a table that does less (no per-sample filter, no files)"

echo "== every sample's call lines from the whole VCF, one processor, best of $runs runs taken in turns"
least() { if [ -z "$1" ]; then echo "$2"; else echo "$1 $2" | awk '{ print ($2 < $1) ? $2 : $1 }'; fi; }
cs_t= q_t=
for k in $(seq 1 "$runs"); do
  rm -rf split && mkdir split
  time_of "callsplit -o DIR cohort.vcf.gz" "$one" "$build/vcf/callsplit" -o split cohort.vcf.gz
  cs_t=$(least "$cs_t" "$secs")
  time_of "bcftools query, every sample's fields" "$one" \
    bcftools query -f '%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n' -o query.txt cohort.vcf.gz
  q_t=$(least "$q_t" "$secs")
done
printf '%-58s %9.2f s\n' "  callsplit, best" "$cs_t" "  bcftools query, best" "$q_t"
recipe() {
  local s
  # --no-update: the generator's AC and AN are no counts of its genotypes, which bcftools would check.
  for s in "${samples[@]:0:$recipe_samples}"; do
    bcftools view -s "$s" --no-update -Ou cohort.vcf.gz | bcftools view -m2 -M2 -i 'GT!="mis"' -Ou \
      | bcftools query -f '%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n' > "recipe.$s.txt"
  done
}
time_of "per-sample recipe, $recipe_samples samples" "$one" recipe
r_t=$(echo "$secs * $nsamp / $recipe_samples" | bc -l)
printf '%-58s %9.2f s\n' "  the same scaled to $nsamp samples" "$r_t"
echo "  bcftools query's time / callsplit's: $(ratio "$q_t" "$cs_t") (goal: 5 or more); the per-sample recipe's: $(ratio "$r_t" "$cs_t") (goal: 20 or more)"

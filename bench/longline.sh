#!/usr/bin/env bash
# callsplit --table on a VCF of one long record (its INFO 50, 100 and 200
# MB long), plain text against the same file bgzipped: best of RUNS runs of
# each, taken in turns. Reading a line costs time linear in its length
# either way; the goal: the plain file within 3 times the bgzipped one.
# Files live in bench/data/longline (kept out of git).
# Usage: bench/longline.sh BUILD_DIR    (environment: RUNS)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-3}
command -v bgzip > /dev/null || { echo "bench-longline needs bgzip"; exit 1; }
[ -x "$build/vcf/callsplit" ] || { echo "bench-longline needs $build/vcf/callsplit: build first"; exit 1; }
data=$here/data/longline
mkdir -p "$data"
cd "$data"

# best NAME FILE: the least wall time of RUNS runs, in seconds
best() {
  local b= t
  for _ in $(seq 1 "$runs"); do
    local s e
    s=$(date +%s%N)
    "$build/vcf/callsplit" --table "$2" > /dev/null 2> run.err || { cat run.err; exit 1; }
    e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    b=$(( ${b:-$t} < t ? ${b:-$t} : t ))
  done
  secs=$(echo "$b / 1000" | bc -l | xargs printf '%.2f')
}

printf '%-8s %10s %10s %8s\n' "INFO" "plain" "bgzipped" "ratio"
for mb in 50 100 200; do
  vcf=long.$mb.vcf
  if [ ! -s "$vcf.gz" ]; then
    {
      printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n1\t100\t.\tA\tC\t50\tPASS\tX='
      head -c $((mb << 20)) /dev/zero | tr '\0' 'a'
      printf '\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\n'
    } > "$vcf"
    bgzip -c "$vcf" > "$vcf.gz"
  fi
  best plain "$vcf"
  p=$secs
  best bgzipped "$vcf.gz"
  printf '%-8s %8s s %8s s %7.2fx\n' "$mb MB" "$p" "$secs" "$(echo "$p / $secs" | bc -l)"
done

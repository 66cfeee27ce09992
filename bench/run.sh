#!/usr/bin/env bash
# Benchmarks every program on generated inputs and prints one table:
# best wall time of RUNS runs, MB/s and records/s, peak memory, the ratio
# to `wc -l` over the same input, and the time of the plain stdio version in
# bench/plain.cpp (best of PLAIN_RUNS). Every command runs on one processor,
# as in a workflow whose every core runs a job.
# Usage: bench/run.sh BUILD_DIR
set -euo pipefail
# One processor for the whole run (the first this shell may use, or CPU):
# every command started below inherits it.
if [ -z "${BENCH_ONE_CPU:-}" ] && command -v taskset > /dev/null; then
  cpu=${CPU:-$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')}
  BENCH_ONE_CPU=$cpu exec taskset -c "$cpu" bash "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
runs=${RUNS:-5}
plain_runs=${PLAIN_RUNS:-1}
mkdir -p "$data"
gen=$build/bench/gen

make_data() {  # file command...
  local f=$data/$1; shift
  [ -s "$f" ] || "$@" > "$f"
}
for s in 1 2 3 4 5 6 7 8; do make_data "s$s.geno" "$gen" geno 400000 "$s"; done

timeit=$build/bench/timeit
# best wall time in seconds of RUNS runs of "$@", standard input from IN
best() {  # IN command...
  local in=$1; shift
  local r; r=$("$timeit" "$runs" "$in" "$@"); echo "${r% *}"
}
plain() {  # IN command...; the plain version's best time, to three places
  local in=$1; shift
  local r; r=$("$timeit" "$plain_runs" "$in" "$build/bench/plain" "$@"); printf '%.3f' "${r% *}"
}
peak_kb() {  # IN command...
  local in=$1; shift
  local r; r=$("$timeit" 1 "$in" "$@"); echo "${r#* }"
}

printf '%-32s %8s %8s %11s %8s %7s %8s\n' "benchmark" "seconds" "MB/s" "records/s" "peak MB" "x wc -l" "plain"
row() {  # name records bytes wc_seconds plain_seconds IN command...
  local name=$1 recs=$2 bytes=$3 wc=$4 plain=$5 in=$6; shift 6
  local t rss
  t=$(best "$in" "$@")
  rss=$(peak_kb "$in" "$@")
  printf '%-32s %8.3f %8.1f %11.0f %8.1f %7.1f %8s\n' "$name" "$t" \
    "$(echo "$bytes / $t / 1000000" | bc -l)" "$(echo "$recs / $t" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$t / $wc" | bc -l)" "$plain"
}

genos=("$data"/s[1-8].geno)
bytes=$(cat "${genos[@]}" | wc -c)
wc_t=$(best - wc -l "${genos[@]}")
plain_t=$(plain - lociweave 8 "${genos[@]}")
row "lociweave 8 x 400,000 records" 3200000 "$bytes" "$wc_t" "$plain_t" - "$build/merge/lociweave" 8 "${genos[@]}"

# A wide cohort: 1,000 samples of 20,000 records each.
mkdir -p "$data/wide"
for s in $(seq 1 1000); do make_data "wide/s$s.geno" "$gen" geno 20000 "$s"; done
wide=("$data"/wide/s{1..1000}.geno)
bytes=$(cat "${wide[@]}" | wc -c)
wc_t=$(best - wc -l "${wide[@]}")
plain_t=$(plain - lociweave 1000 "${wide[@]}")
row "lociweave 1,000 x 20,000 records" 20000000 "$bytes" "$wc_t" "$plain_t" - "$build/merge/lociweave" 1000 "${wide[@]}"
# The least any merge that checks its files first must spend on them (bench/floor.cpp).
floor_read=$(best - "$build/bench/floor" read "${wide[@]}")
floor_map=$(best - "$build/bench/floor" map "${wide[@]}")
printf '  two readings with no number read (floor): %.3f s by read(2), %.3f s mapped; 40x plain is %.3f s\n' \
  "$floor_read" "$floor_map" "$(echo "$plain_t / 40" | bc -l)"

make_data calls.txt "$gen" calls 2000000 11
bytes=$(wc -c < "$data/calls.txt")
wc_t=$(best "$data/calls.txt" wc -l)
plain_t=$(plain "$data/calls.txt" dupsieve)
row "dupsieve 2,000,000 call lines" 2000000 "$bytes" "$wc_t" "$plain_t" "$data/calls.txt" "$build/filters/dupsieve"
pipe_t=$(best - sh -c "cat '$data/calls.txt' | '$build/filters/dupsieve'")
cat_t=$(best - sh -c "cat '$data/calls.txt' | wc -l")
printf '  the same through a pipe: %.3f s (cat | wc -l: %.3f s)\n' "$pipe_t" "$cat_t"

make_data refsites.txt "$gen" refsites 2000000 31
bytes=$(wc -c < "$data/refsites.txt")
wc_t=$(best "$data/refsites.txt" wc -l)
plain_t=$(plain "$data/refsites.txt" refgate 20)
row "refgate 2,000,000 site lines" 2000000 "$bytes" "$wc_t" "$plain_t" "$data/refsites.txt" "$build/filters/refgate" 20

# panelstamp: a lociweave table of 400,000 rows against a panel of 700,000
# records, in order (the forward pass) and out of order in three ways (the
# index), beside a plain hash join of the same files, whose output each
# run must equal.
make_data panel700k.txt "$gen" panel 700000 41
make_data table400k.txt sh -c "'$build/merge/lociweave' 8 ${genos[*]} | head -n 400000"
# 1% of the records moved to random places; sorted as text; two halves one after the other.
make_data panel700k.shuffled sh -c "awk 'BEGIN { srand(7) }
  { k = rand() < 0.01 ? int(rand() * 700000) : NR; print k \"\t\" \$0 }' '$data/panel700k.txt' |
  sort -s -n -k1,1 | cut -f2-"
make_data panel700k.textsorted env LC_ALL=C sort "$data/panel700k.txt"
make_data panel700k.concatenated sh -c "awk 'NR % 2' '$data/panel700k.txt'; awk 'NR % 2 == 0' '$data/panel700k.txt'"
for kind in txt shuffled textsorted concatenated; do
  panel=$data/panel700k.$kind
  bytes=$(cat "$data/table400k.txt" "$panel" | wc -c)
  wc_t=$(best - wc -l "$data/table400k.txt" "$panel")
  plain_t=$(plain - panelstamp 8 "$data/table400k.txt" "$panel")
  label=${kind/txt/ordered}
  name="panelstamp ${label:0:8} 400k x 700k"
  row "$name" 400000 "$bytes" "$wc_t" "$plain_t" - "$build/annotate/panelstamp" 8 "$data/table400k.txt" "$panel" 2> /dev/null
  "$build/annotate/panelstamp" 8 "$data/table400k.txt" "$panel" 2> /dev/null > "$data/annotated.ours"
  "$build/bench/plain" panelstamp 8 "$data/table400k.txt" "$panel" > "$data/annotated.join"
  cmp -s "$data/annotated.ours" "$data/annotated.join" || echo "  $name: output differs from the hash join"
done
rm -f "$data/annotated.ours" "$data/annotated.join"

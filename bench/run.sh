#!/usr/bin/env bash
# Benchmarks every program on generated inputs and prints one table:
# best wall time of RUNS runs, MB/s and records/s, peak memory, the ratio
# to `wc -l` over the same input, the time on one processor, and the time
# of the plain stdio version in bench/plain.cpp (best of PLAIN_RUNS).
# Usage: bench/run.sh BUILD_DIR
set -euo pipefail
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
# One processor (the first this shell may use): the programs spread their
# work over the processors they may run on.
one=()
if command -v taskset > /dev/null; then one=(taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')"); fi

printf '%-32s %8s %8s %11s %8s %7s %9s %8s\n' "benchmark" "seconds" "MB/s" "records/s" "peak MB" "x wc -l" \
  "1 thread" "plain"
row() {  # name records bytes wc_seconds plain_seconds IN command...
  local name=$1 recs=$2 bytes=$3 wc=$4 plain=$5 in=$6; shift 6
  local t t1="-" rss
  t=$(best "$in" "$@")
  [ ${#one[@]} -gt 0 ] && t1=$(printf '%.3f' "$(best "$in" "${one[@]}" "$@")")
  rss=$(peak_kb "$in" "$@")
  printf '%-32s %8.3f %8.1f %11.0f %8.1f %7.1f %9s %8s\n' "$name" "$t" \
    "$(echo "$bytes / $t / 1000000" | bc -l)" "$(echo "$recs / $t" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$t / $wc" | bc -l)" "$t1" "$plain"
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

make_data calls.txt "$gen" calls 2000000 11
bytes=$(wc -c < "$data/calls.txt")
wc_t=$(best "$data/calls.txt" wc -l)
plain_t=$(plain "$data/calls.txt" dupsieve)
row "dupsieve 2,000,000 call lines" 2000000 "$bytes" "$wc_t" "$plain_t" "$data/calls.txt" "$build/filters/dupsieve"
pipe_t=$(best - sh -c "cat '$data/calls.txt' | '$build/filters/dupsieve'")
cat_t=$(best - sh -c "cat '$data/calls.txt' | wc -l")
printf '  the same through a pipe: %.3f s (cat | wc -l: %.3f s)\n' "$pipe_t" "$cat_t"

# The rescan of an unordered panel (one record out of order at its end):
# each row's site is absent, so every lookup reads the whole panel. Beside
# it a plain fscanf rescan of the same rows.
make_data panel1m.txt sh -c "'$gen' panel 1000000 21; echo '1 1 0.5'"
awk 'NR <= 50 { print $1, $2 + 1000000000, $3, $4, $5 }' "$data/s1.geno" > "$data/absent.table"
bytes=$(( $(wc -c < "$data/panel1m.txt") * 51 ))
wc_t=$(best - wc -l "$data/panel1m.txt")
plain_t=$(plain - panelstamp 1 "$data/absent.table" "$data/panel1m.txt")
row "panelstamp rescan 50 rows x 1M" 50 "$bytes" "$(echo "$wc_t * 51" | bc -l)" "$plain_t" - \
  "$build/annotate/panelstamp" 1 "$data/absent.table" "$data/panel1m.txt"

make_data refsites.txt "$gen" refsites 2000000 31
bytes=$(wc -c < "$data/refsites.txt")
wc_t=$(best "$data/refsites.txt" wc -l)
plain_t=$(plain "$data/refsites.txt" refgate 20)
row "refgate 2,000,000 site lines" 2000000 "$bytes" "$wc_t" "$plain_t" "$data/refsites.txt" "$build/filters/refgate" 20

# The forward pass: a lociweave table of 400,000 rows against an ordered
# panel of 700,000 records, beside a hash join of the same files in awk.
make_data panel700k.txt "$gen" panel 700000 41
make_data table400k.txt sh -c "'$build/merge/lociweave' 8 ${genos[*]} | head -n 400000"
bytes=$(cat "$data/table400k.txt" "$data/panel700k.txt" | wc -c)
wc_t=$(best - wc -l "$data/table400k.txt" "$data/panel700k.txt")
row "panelstamp forward 400k x 700k" 400000 "$bytes" "$wc_t" - - \
  "$build/annotate/panelstamp" 8 "$data/table400k.txt" "$data/panel700k.txt"
fwd_t=$(best - "$build/annotate/panelstamp" 8 "$data/table400k.txt" "$data/panel700k.txt")
awk_t=$(best - awk 'NR == FNR { k = $1 " " $2; if (!(k in f)) f[k] = $3; next }
  { k = $1 " " $2; printf "%s %.3f\n", $0, (k in f) ? f[k] : 0 }' "$data/panel700k.txt" "$data/table400k.txt")
printf '  hash join in awk of the same files: %.3f s; the forward pass is %.1fx faster\n' "$awk_t" \
  "$(echo "$awk_t / $fwd_t" | bc -l)"
# The rescan on a slice of the same table, from its middle, against the same
# panel with one record out of order at its end (which forces the rescan).
{ cat "$data/panel700k.txt"; echo "1 1 0.5"; } > "$data/panel700k.unordered"
sed -n '200001,200200p' "$data/table400k.txt" > "$data/slice200.txt"
slice_t=$(best - "$build/annotate/panelstamp" 8 "$data/slice200.txt" "$data/panel700k.unordered")
printf '  the rescan of 200 rows of it: %.3f s, some %.0f s for the whole table\n' "$slice_t" \
  "$(echo "$slice_t * 2000" | bc -l)"

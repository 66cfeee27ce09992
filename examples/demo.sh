#!/bin/sh
# The example chain on the bundled files in examples/data:
#   call lines -> dupsieve -> per-sample files -> lociweave -> table
#   -> panelstamp (with the panel) -> annotated table;  refgate beside.
# Usage: sh examples/demo.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
data=$(cd "$(dirname "$0")/data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for s in NA00001 NA00002 NA00003; do
  echo "== dupsieve < $s.calls > $s.geno"
  # NA00002 holds an uncalled genotype: dupsieve reports the line and exits 1.
  "$build/filters/dupsieve" < "$data/$s.calls" > "$work/$s.geno" || echo "(dupsieve exit status $?)"
  cat "$work/$s.geno"
done

echo "== lociweave 3 NA00001.geno NA00002.geno NA00003.geno > chr1.table"
"$build/merge/lociweave" 3 "$work/NA00001.geno" "$work/NA00002.geno" "$work/NA00003.geno" > "$work/chr1.table"
cat "$work/chr1.table"

echo "== panelstamp 3 chr1.table panel.chr1.txt"
"$build/annotate/panelstamp" 3 "$work/chr1.table" "$data/panel.chr1.txt"

echo "== refgate 20 < NA00001.refsites"
"$build/filters/refgate" 20 < "$data/NA00001.refsites"

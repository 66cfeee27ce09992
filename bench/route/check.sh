#!/usr/bin/env bash
# bench/route.sh against what it stands for, before any timing:
# - fixture.vcf (three samples: repeated positions of split and unsplit
#   records, a record without ALT, phased, haploid, half-called and triploid
#   calls, missing AD, DP, GQ and PL, panel frequencies that round up from their
#   digits) against expected.txt, a reading of the file by hand; over the VCF
#   and, with --merge, over a VCF per sample;
# - a generated cohort in one piece and in ranges, and over a VCF per sample,
#   against callsplit --table | panelstamp of the same cohort: one without
#   repeated positions, and one whose multi-allelic sites are split where
#   callsplit drops a position held by two or more records (where it reads
#   the fixture as the hand does; else its table of the VCF without them).
# Usage: bench/route/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
route=$here/../route.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# index VCF PANEL.tab: VCF.gz and PANEL.tab.gz beside their indexes, in this directory.
index() {
  bgzip -c "$1" > "$(basename "$1" .vcf).vcf.gz" && bcftools index -t "$(basename "$1" .vcf).vcf.gz"
  bgzip -c "$2" > panel.tab.gz && tabix -f -s1 -b2 -e2 panel.tab.gz
}
# one_each VCF.gz [OPTION...]: a VCF per sample (bcftools view -s SAMPLE OPTION...), their names in
# list.txt in the VCF's order.
one_each() {
  local vcf=$1 s
  shift
  rm -f list.txt
  for s in $(bcftools query -l "$vcf"); do
    bcftools view -s "$s" "$@" -Oz -o "one.$s.vcf.gz" "$vcf" && bcftools index -t "one.$s.vcf.gz"
    echo "one.$s.vcf.gz" >> list.txt
  done
}
# same WHAT EXPECTED ACTUAL
same() { cmp -s "$2" "$3" || { echo "route check: $1 differs:"; diff "$2" "$3" | head -5; exit 1; }; }

index "$here/fixture.vcf" "$here/panel.tab"
bash "$route" fixture.vcf.gz 22 panel.tab.gz > route.txt
same "the route over fixture.vcf" "$here/expected.txt" route.txt
one_each fixture.vcf.gz
bash "$route" --merge list.txt 22 panel.tab.gz > route.txt
same "the merge route over fixture.vcf's samples" "$here/expected.txt" route.txt
"$build/vcf/callsplit" --table fixture.vcf.gz 2> /dev/null | "$build/annotate/panelstamp" 3 /dev/stdin "$here/panel.tab" > table.txt
split=0
cmp -s "$here/expected.txt" table.txt && split=1

for norm in 0 1; do
  "$build/bench/gencohort" 30 4000 --chroms 22 --phasing --seed 3 > cohort.vcf
  [ "$norm" = 0 ] || { bcftools norm -m -any -Ov -o split.vcf cohort.vcf 2> /dev/null && mv split.vcf cohort.vcf; }
  bcftools query -f '%CHROM\t%POS\n' cohort.vcf | awk '$2 != last && NR % 3 { printf "%s\t%s\t0.%04d\n", $1, $2, NR % 10000 } { last = $2 }' > panel.tab
  index cohort.vcf panel.tab
  what="a cohort of $(bcftools index -n cohort.vcf.gz) records$([ "$norm" = 0 ] || echo ", multi-allelic sites split")"
  # Where callsplit keeps a position of two records, its table of the VCF without them is the one.
  if [ "$split" = 1 ]; then cp cohort.vcf.gz held.vcf.gz
  else awk -F'\t' 'NR == FNR { if (!/^#/) n[$2]++; next } /^#/ || n[$2] == 1' cohort.vcf cohort.vcf | bgzip > held.vcf.gz
  fi
  "$build/vcf/callsplit" --table held.vcf.gz 2> /dev/null | "$build/annotate/panelstamp" 30 /dev/stdin panel.tab > table.txt
  bash "$route" cohort.vcf.gz 22 panel.tab.gz > route.txt
  same "the route over $what" table.txt route.txt
  for r in $("$build/vcf/callsplit" --cut 4 -r 22 cohort.vcf.gz); do bash "$route" cohort.vcf.gz "$r" panel.tab.gz; done > route.txt
  same "the route in ranges over $what" table.txt route.txt
  # The generator writes two depths for an uncalled sample at a multi-allelic site, which merge
  # refuses; unsplit, such a record is a call for no one.
  if [ "$norm" = 0 ]; then one_each cohort.vcf.gz -M2; else one_each cohort.vcf.gz; fi
  bash "$route" --merge list.txt 22 panel.tab.gz > route.txt
  same "the merge route over $what, a VCF per sample" table.txt route.txt
done
echo "route check: the route equals the hand reading of fixture.vcf and callsplit's tables$([ "$split" = 1 ] || echo " (of the split cohort without its repeated positions: this callsplit keeps a position of two records)")"

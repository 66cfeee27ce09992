#!/usr/bin/env bash
# The annotated table of one region by bcftools and mawk alone, the fastest
# route we know that a user scripts without our programs:
#   - a sample's genotype set to missing where AD, DP or PL is missing
#     (`filter -S .`; `|` judges each sample, `||` would judge the record),
#     and taken as no call by mawk where it is uncalled, half-called, phased
#     or other than a/b, or GQ is missing;
#   - the panel's frequency from a tabix-indexed CHROM<TAB>POS<TAB>AF file,
#     taken as text so that it is rounded from its own digits;
#   - every record printed, its ALT with it: a position held by two or more
#     records is dropped for every sample, and of the rest only records with
#     one ALT are calls; a genotype other than a/b is no call;
#   - a row where some sample keeps a call, "0 0" and -1.0000 for the others,
#     qualities to four decimals, the frequency to three (0.000 where the
#     panel lacks the site).
# Over a sheet of VCFs, one sample or more each (--merge, LIST the VCFs one a
# line in the sheet's order), `bcftools merge -m none` puts the records of a
# position together first; there a position is dropped for the samples of a
# VCF that holds it in two or more records. merge leaves a sample without a
# record at a line as `./.` with no GQ: such a column is not counted as held.
# A record whose POS lies in REGION belongs to it (--regions-overlap pos), so
# the tables of the ranges of a cut, one after another, are the whole one.
# Usage: bench/route.sh VCF REGION PANEL.tab.gz            (the table on standard output)
#        bench/route.sh --merge LIST REGION PANEL.tab.gz
set -euo pipefail
merge=0
if [ "${1:-}" = --merge ]; then merge=1; shift; fi
[ $# -eq 3 ] || { echo "usage: route.sh [--merge] VCF|LIST REGION PANEL.tab.gz" >&2; exit 2; }
input=$1 region=$2 panel=$3
chrom=${region%%:*} chrom=${chrom#chr}
hdr=$(mktemp)
trap 'rm -f "$hdr"' EXIT
printf '##INFO=<ID=PAF,Number=1,Type=String,Description="Panel allele frequency">\n' > "$hdr"
# What the query prints mawk judges itself: the filter would take longer.
drop='FMT/AD="." | FMT/DP="." | FMT/PL="."'
first=$input
[ "$merge" = 0 ] || first=$(head -n 1 "$input")
if [ "$merge" = 1 ]; then
  bcftools merge -m none -r "$region" --regions-overlap pos -l "$input" -Ou | bcftools filter -S . -e "$drop" -Ou
else
  bcftools filter -r "$region" --regions-overlap pos -S . -e "$drop" -Ou "$input"
fi |
  bcftools annotate -a "$panel" -c CHROM,POS,INFO/PAF -h "$hdr" -Ou |
  bcftools query -f '%POS\t%ALT\t%PAF\t[ %GT]\t[ %GT:%GQ{0}.0000]\n' |
  mawk -v chrom="$chrom" -v merge="$merge" \
    -v intgq="$(bcftools view -h "$first" | grep -c '^##FORMAT=<ID=GQ,.*Type=Integer' || true)" '
    BEGIN { FS = "\t" }
    function paf(f) { return f == "." ? "0.000" : sprintf("%.3f", f) }
    # The row of the one record at a position: most rows by substitution
    # alone, where every genotype is 0/0, 0/1, 1/0, 1/1, ./. or phased and
    # GQ an integer (its four decimals written by the query, where {0} ends
    # the name of the key).
    function one(   g, q) {
      if ($2 ~ /[,.]/ || $4 !~ /[0-9]/) return ""
      if (!intgq) return slow()
      g = $4; q = $5
      if (index(g, "|")) { gsub(/ [0-9]+\|[0-9]+/, " ./.", g); gsub(/ [0-9]+\|[0-9]+:[^ ]*/, " ./.:", q) }
      if (g !~ /^( [01]\/[01]| \.\/\.)+$/) return slow()
      if (g !~ /[01]/) return ""
      gsub(/ \.\/\.:[^ ]*/, " -1.0000", q)
      if (index(q, ":..0000")) return slow()
      gsub(/ [01]\/[01]:/, " ", q)
      gsub(/\//, " ", g)
      gsub(/\./, "0", g)
      return chrom " " $1 g q " " paf($3)
    }
    # call(T): whether the GT:GQ token T is a call; its pair and quality then in pair and qual.
    function call(t,   f) {
      if (t !~ /^[0-9]+\/[0-9]+:/) return 0
      split(t, f, ":"); sub(/\.0000$/, "", f[2])
      if (f[2] !~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/) return 0
      pair = f[1]; sub(/\//, " ", pair); qual = sprintf("%.4f", f[2])
      return 1
    }
    # row(T, N, PAF): the row of the tokens T[1..N], "" where none is a call.
    function row(t, n, p,   i, r, quals, any) {
      r = chrom " " pos; quals = ""
      for (i = 1; i <= n; i++) {
        if (call(t[i])) { r = r " " pair; quals = quals " " qual; any = 1 }
        else { r = r " 0 0"; quals = quals " -1.0000" }
      }
      return any ? r quals " " paf(p) : ""
    }
    function slow(   t) { return row(t, split($5, t, " "), $3) }
    # Two or more records at a position: over one VCF none counts; over a
    # merge, a sample keeps its call where its VCF held one record there.
    function many(   i, j, n, f, q, held, t) {
      if (!merge) return ""
      for (j = 1; j <= nl; j++) {
        split(line[j], f, "\t"); n = split(f[5], q, " ")
        for (i = 1; i <= n; i++) {
          if (j == 1) { held[i] = 0; t[i] = "" }
          if (q[i] !~ /^\.(\/\.)?:\.\.0000$/) { held[i]++; t[i] = f[2] ~ /[,.]/ ? "" : q[i] }
        }
      }
      for (i = 1; i <= n; i++) if (held[i] != 1) t[i] = ""
      return row(t, n, f[3])
    }
    function flush(   r) {
      r = nl == 1 ? kept : many()
      if (r != "") print r
    }
    $1 != pos { if (nl) flush(); pos = $1; nl = 0 }
    { if (++nl == 1) kept = one(); if (merge) line[nl] = $0 }
    END { if (nl) flush() }'

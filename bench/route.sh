#!/usr/bin/env bash
# The annotated table of one region by bcftools and mawk alone, the fastest
# route we know that a user scripts without our programs:
#   - a sample's genotype set to missing where it is uncalled, half-called
#     or phased, or AD, DP, GQ or PL is missing (`filter -S .`; `|` judges
#     each sample, `||` would judge the record);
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
drop='GT="mis" | GT~"[|]" | FMT/GQ="." | FMT/AD="." | FMT/DP="." | FMT/PL="."'
first=$input
[ "$merge" = 0 ] || first=$(head -n 1 "$input")
if [ "$merge" = 1 ]; then
  bcftools merge -m none -r "$region" --regions-overlap pos -l "$input" -Ou | bcftools filter -S . -e "$drop" -Ou
else
  bcftools filter -r "$region" --regions-overlap pos -S . -e "$drop" -Ou "$input"
fi |
  bcftools annotate -a "$panel" -c CHROM,POS,INFO/PAF -h "$hdr" -Ou |
  bcftools query -f '%POS\t%ALT\t%PAF\t[ %GT]\t[ %GT:%GQ=]\n' |
  mawk -v chrom="$chrom" -v merge="$merge" \
    -v intgq="$(bcftools view -h "$first" | grep -c '^##FORMAT=<ID=GQ,.*Type=Integer' || true)" '
    BEGIN { FS = "\t" }
    # The row of the one record at a position: most rows by substitution
    # alone, where every genotype is a/b or ./. and GQ an integer.
    function one(   g, q) {
      if ($2 ~ /[,.]/ || $4 !~ /[0-9]/) return ""
      g = $4
      if (!intgq || g !~ /^( ([0-9]+\/[0-9]+|\.\/\.))+$/) return slow()
      q = $5
      gsub(/ \.\/\.:[^ ]*/, " -1.0000", q)
      gsub(/ [0-9]+\/[0-9]+:/, " ", q)
      gsub(/=/, ".0000", q)
      gsub(/\//, " ", g)
      gsub(/\./, "0", g)
      return chrom " " $1 g q " " ($3 == "." ? "0.000" : sprintf("%.3f", $3))
    }
    function slow(   i, n, g, q, t, row, quals, any) {
      n = split($4, g, " "); split($5, q, " ")
      row = chrom " " $1; quals = ""
      for (i = 1; i <= n; i++) {
        if (g[i] ~ /^[0-9]+\/[0-9]+$/) {
          t = q[i]; sub(/^[^:]*:/, "", t); sub(/=$/, "", t)
          sub(/\//, " ", g[i]); row = row " " g[i]; quals = quals sprintf(" %.4f", t); any = 1
        } else { row = row " 0 0"; quals = quals " -1.0000" }
      }
      return any ? row quals " " ($3 == "." ? "0.000" : sprintf("%.3f", $3)) : ""
    }
    # Two or more records at a position: over one VCF none counts; over a
    # merge, a sample keeps its call where its VCF held one record there.
    function many(   i, j, n, f, g, q, t, row, quals, any) {
      if (!merge) return ""
      for (j = 1; j <= nl; j++) {
        split(line[j], f, "\t"); alt[j] = f[2]; n = split(f[5], q, " ")
        for (i = 1; i <= n; i++) {
          if (j == 1) { held[i] = 0; tok[i] = "" }
          if (q[i] !~ /^\.(\/\.)?:\.=$/) { held[i]++; tok[i] = alt[j] ~ /[,.]/ ? "" : q[i] }
        }
      }
      row = chrom " " pos; quals = ""
      for (i = 1; i <= n; i++) {
        if (held[i] == 1 && tok[i] ~ /^[0-9]+\/[0-9]+:/) {
          split(tok[i], g, ":"); sub(/=$/, "", g[2]); sub(/\//, " ", g[1])
          row = row " " g[1]; quals = quals sprintf(" %.4f", g[2]); any = 1
        } else { row = row " 0 0"; quals = quals " -1.0000" }
      }
      return any ? row quals " " (f[3] == "." ? "0.000" : sprintf("%.3f", f[3])) : ""
    }
    function flush(   r) {
      r = nl == 1 ? kept : many()
      if (r != "") print r
    }
    $1 != pos { if (nl) flush(); pos = $1; nl = 0 }
    { if (++nl == 1) kept = one(); if (merge) line[nl] = $0 }
    END { if (nl) flush() }'

#!/usr/bin/env bash
# The annotated table of one region of a cohort VCF by bcftools and awk
# alone, the route a user scripts without our programs:
#   - records with one ALT whose POS lies in the region;
#   - a sample's genotype set to missing where it is uncalled, half-called
#     or phased, or AD, DP, GQ or PL is missing (`|` judges each sample;
#     `||` would judge the record);
#   - the panel's frequency from a tabix-indexed CHROM<TAB>POS<TAB>AF file;
#   - per sample, a position held by two or more of its calls is dropped;
#     a row where some sample keeps a call, "0 0" and -1.0000 for the others,
#     qualities to four decimals, the frequency to three (0.000 where the
#     panel lacks the site).
# Usage: bench/route.sh VCF REGION PANEL.tab.gz    (the table on standard output)
set -euo pipefail
vcf=$1 region=$2 panel=$3
hdr=$(mktemp)
trap 'rm -f "$hdr"' EXIT
printf '##INFO=<ID=PAF,Number=1,Type=Float,Description="Panel allele frequency">\n' > "$hdr"
bcftools view -r "$region" --regions-overlap pos -m2 -M2 -Ou "$vcf" |
  bcftools filter -S . -e 'GT="mis" | GT~"\\|" | FMT/AD="." | FMT/DP="." | FMT/GQ="." | FMT/PL="."' -Ou |
  bcftools annotate -a "$panel" -c CHROM,POS,INFO/PAF -h "$hdr" -Ou |
  bcftools query -f '%CHROM %POS %INFO/PAF[ %GT %GQ]\n' |
  awk '
    function flush(   i, line, q, any) {
      if (key == "") return
      line = chrom " " pos; q = ""
      for (i = 1; i <= n; i++) {
        if (cnt[i] == 1) { line = line " " a[i] " " b[i]; q = q " " sprintf("%.4f", g[i]); any = 1 }
        else { line = line " 0 0"; q = q " -1.0000" }
      }
      if (any) print line q " " (paf == "." ? "0.000" : sprintf("%.3f", paf))
    }
    {
      k = $1 " " $2
      if (k != key) { flush(); key = k; chrom = $1; sub(/^chr/, "", chrom); pos = $2; paf = $3; n = (NF - 3) / 2; delete cnt }
      for (i = 1; i <= n; i++) {
        gt = $(2 + 2 * i)
        if (gt ~ /^[0-9]+\/[0-9]+$/) { split(gt, ab, "/"); cnt[i]++; a[i] = ab[1]; b[i] = ab[2]; g[i] = $(3 + 2 * i) }
      }
    }
    END { flush() }'

#!/bin/sh
# Remakes the example cohort that config/config.yaml and `make demo` run on:
# cohort.vcf.gz (bgzipped, with its .tbi), 10 samples on chr1 and chr2 as a
# caller writes them (uncalled, phased and multi-allelic calls among them),
# and panels/chr1.txt, panels/chr2.txt, the panel's frequencies.
#
# The panel stands for a larger population the cohort was drawn from: at
# each biallelic site the cohort's own frequency (AC/AN) moved by a normal
# draw of sd 0.03, kept within 0.0005..0.9995; 2% of the sites are given
# 1 - that (alleles swapped against the cohort, which the QC step flags)
# and 3% are left out (sites the panel does not hold). Multi-allelic
# positions are left out, as a panel file made from a panel VCF leaves them.
# awk's random numbers differ between awks: the files are kept in git.
#
# Usage: sh examples/data/make-cohort.sh BUILD_DIR   (bgzip, tabix and bcftools on PATH)
set -eu
build=$(cd "${1:?usage: make-cohort.sh BUILD_DIR}" && pwd)
cd "$(dirname "$0")"
"$build/bench/gencohort" 10 1000 --chr --chroms 1,2 --phasing --seed 28 | bgzip > cohort.vcf.gz
tabix -f -p vcf cohort.vcf.gz
mkdir -p panels
rm -f panels/chr1.txt panels/chr2.txt
bcftools query -i 'N_ALT==1 && AN>0' -f '%CHROM %POS %AC %AN\n' cohort.vcf.gz | awk '
  BEGIN { srand(28) }
  function normal() { return sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand()) }
  {
    u = rand()
    if (u < 0.03) next
    p = $3 / $4 + 0.03 * normal()
    p = p < 0.0005 ? 0.0005 : p > 0.9995 ? 0.9995 : p
    if (u < 0.05) p = 1 - p
    c = $1; sub(/^chr/, "", c)
    printf "%s %s %.4f\n", c, $2, p > ("panels/" $1 ".txt")
  }'

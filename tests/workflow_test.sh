#!/usr/bin/env bash
# The workflow end to end on a tiny cohort made with bcftools (three
# samples, two chromosomes named without "chr"), compared with the same
# chain run by hand. Skipped (status 77) where snakemake or bcftools is missing.
# Usage: workflow_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for tool in snakemake bcftools; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
bin=$work/bin
mkdir -p "$bin"
ln -s "$build/filters/dupsieve" "$build/merge/lociweave" "$build/annotate/panelstamp" "$bin/"
export XDG_CACHE_HOME=$work/.cache HOME=$work

vcf() {  # sample, then records as "CHROM POS REF ALT GT:AD:DP:GQ:PL"
  local s=$1; shift
  {
    printf '##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n##contig=<ID=2,length=100000>\n'
    printf '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
    printf '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n'
    printf '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
    printf '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">\n'
    printf '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Likelihoods">\n'
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n' "$s"
    for r in "$@"; do
      set -- $r
      printf '%s\t%s\t.\t%s\t%s\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t%s\n' "$1" "$2" "$3" "$4" "$5"
    done
  } > "$s.vcf"
  bcftools view -Oz -o "$s.vcf.gz" "$s.vcf"
  bcftools index "$s.vcf.gz"
}

# S1 has a repeated position (both records dropped), S2 an uncalled genotype
# and a multi-allelic site (both left out by bcftools), S3 no calls on 2.
vcf S1 "1 752 A G 0/1:5,3:8:99:120,0,150" "1 761 C T 1/1:0,12:12:45:400,36,0" "1 761 C T 0/1:6,6:12:37:210,0,190" \
       "1 802 G A 0/0:7,0:7:21:0,21,250" "2 100 T C 0/1:4,4:8:30:90,0,90" "2 250 A C 1/1:0,9:9:60:300,27,0"
vcf S2 "1 780 A T 0/1:3,3:6:40:90,0,90" "1 802 G A 1/1:0,9:9:55:300,27,0" "1 834 C G ./.:0,0:0:0:0,0,0" \
       "1 900 T A,C 1/2:0,4,4:8:18:100,90,80,0,70,60" "2 100 T C 1/1:0,7:7:33:200,21,0"
vcf S3 "1 752 A G 0/0:9,0:9:35:0,27,300" "1 834 C G 1/1:0,14:14:70:420,42,0"
printf 'sample\tvcf\nS1\tS1.vcf.gz\nS2\tS2.vcf.gz\nS3\tS3.vcf.gz\n' > samples.tsv
mkdir -p panels
printf '1 752 0.1437\n1 780 0.0312\n1 802 0.0208\n1 834 0.25\n' > panels/1.txt
printf '2 100 0.5\n2 250 0.125\n' > panels/2.txt
cat > config.yaml <<CONF
samples: samples.tsv
chromosomes: [1, 2]
panel: "panels/{chrom}.txt"
add_chr: true
bin: "$bin"
outdir: results
CONF

snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores 2 -d "$work" --quiet > snakemake.log 2>&1 \
  || { cat snakemake.log; exit 1; }

# The same chain by hand.
for c in 1 2; do
  for s in S1 S2 S3; do
    bcftools view -r "$c" -s "$s" -m2 -M2 -i 'GT!="mis"' "$s.vcf.gz" \
      | bcftools query -f 'chr%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n' | "$bin/dupsieve" > "hand.$s.$c"
  done
  "$bin/lociweave" 3 "hand.S1.$c" "hand.S2.$c" "hand.S3.$c" > "hand.table.$c"
  "$bin/panelstamp" 3 "hand.table.$c" "panels/$c.txt" > "hand.annotated.$c"
  cmp "hand.table.$c" "results/tables/$c.txt"
  cmp "hand.annotated.$c" "results/annotated/$c.txt"
done

# And what the chain should have made of it.
expected1='1 752 0 1 0 0 0 0 99.0000 -1.0000 35.0000 0.144
1 780 0 0 0 1 0 0 -1.0000 40.0000 -1.0000 0.031
1 802 0 0 1 1 0 0 21.0000 55.0000 -1.0000 0.021
1 834 0 0 0 0 1 1 -1.0000 -1.0000 70.0000 0.250'
expected2='2 100 0 1 1 1 0 0 30.0000 33.0000 -1.0000 0.500
2 250 1 1 0 0 0 0 60.0000 -1.0000 -1.0000 0.125'
[ "$(cat results/annotated/1.txt)" = "$expected1" ] || { echo "chromosome 1:"; cat results/annotated/1.txt; exit 1; }
[ "$(cat results/annotated/2.txt)" = "$expected2" ] || { echo "chromosome 2:"; cat results/annotated/2.txt; exit 1; }
echo "workflow: the annotated tables of 2 chromosomes match the chain run by hand"

#!/usr/bin/env bash
# The workflow end to end on a four-sample cohort VCF made with bcftools
# (uncalled, half-called and phased genotypes, a multi-allelic site, missing
# fields, a FORMAT in another order, a repeated position, a deletion, chrX),
# in both naming styles, every sample pointing at the cohort VCF and then
# each at a VCF of its own. Each chromosome is cut into ranges chosen here:
# a boundary just behind the repeated position, another inside the
# deletion's reference bases, a range without a record, a last range that
# ends before the last record. The results are
# checked against tests/workflow_model.py's reading of the VCF text, against
# the bcftools route run by hand, against rows written out here, and against
# the workflow's own results uncut and cut by callsplit; callsplit must run
# once per VCF and range, and leave no call lines or parts behind. Then
# settings that must fail before any job runs, a chromosome without a call,
# and a dupsieve that fails. Skipped (status 77) where snakemake, bcftools
# or bgzip is missing.
# Usage: workflow_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for tool in snakemake bcftools bgzip python3; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x "$build/vcf/callsplit" ] || { echo "no $build/vcf/callsplit: build it first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CACHE_HOME=$work/.cache HOME=$work
model() { python3 "$src/tests/workflow_model.py" "$@"; }
fail() { echo "FAIL: $*"; exit 1; }

# bin/callsplit notes each run in runs.log before it starts the program,
# and answers the workflow's --cut N -r CHROM with the ranges in cut.CHROM
# where there is such a file; realbin holds the programs themselves.
bin=$work/bin realbin=$work/realbin
mkdir -p "$bin" "$realbin"
ln -s "$build/filters/dupsieve" "$build/merge/lociweave" "$build/annotate/panelstamp" "$build/qc/freqgauge" "$bin/"
ln -s "$build/filters/dupsieve" "$build/merge/lociweave" "$build/annotate/panelstamp" "$build/vcf/callsplit" \
  "$build/qc/freqgauge" "$realbin/"
cat > "$bin/callsplit" <<SH
#!/bin/sh
if [ "\$1" = --cut ]; then [ -f "$work/cut.\$4" ] && exec cat "$work/cut.\$4"; else echo "\$@" >> "$work/runs.log"; fi
exec "$build/vcf/callsplit" "\$@"
SH
chmod +x "$bin/callsplit"
for pre in "" chr; do
  # The last range ends before the last record, as a ##contig length short of the records makes it.
  printf "$pre%s\n" 1:1-761 1:762-800 1:801-801 1:802-1100 1:1101-1150 > "cut.${pre}1"
  printf "$pre%s\n" 2:1-250 2:251-100000 > "cut.${pre}2"
done
ranges=7  # in all, on the two chromosomes

# The cohort, with @ for "" or "chr"; the chr style names its contigs
# (chr22 has no record), the bare style leaves that to the index. No
# genotype of chromosome 3 makes a call line.
cohort() {  # prefix file
  {
    printf '##fileformat=VCFv4.2\n'
    [ -z "$1" ] || printf '##contig=<ID=chr%s,length=100000>\n' 1 2 3 X 22
    printf '##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' GT 1 String genotype AD R Integer depths \
      DP 1 Integer depth GQ 1 Integer quality PL G Integer likelihoods
    printf '#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT A B C D\n'
    sed "s/^@/$1/" <<'VCF'
@1 752 . A G 50 PASS . GT:AD:DP:GQ:PL 0/1:5,3:8:99:120,0,150 0/0:9,0:9:35:0,27,300 ./.:0,0:0:0:0,0,0 1/1:0,8:8:24:200,24,0
@1 761 . C T 50 PASS . GT:AD:DP:GQ:PL 1/1:0,12:12:45:400,36,0 ./1:0,5:5:10:90,9,0 0/1:6,6:12:37:210,0,190 0|1:4,4:8:30:90,0,90
@1 761 . C G 50 PASS . GT:AD:DP:GQ:PL 0/1:6,6:12:37:210,0,190 0/0:10,0:10:30:0,30,300 ./. 0/1:3,3:6:20:60,0,60
@1 780 . A T 50 PASS . GT:AD:DP:GQ:PL . 0/1:3,3:6:40:90,0,90 0/1:2,2:4:.:50,0,50 1/1:0,9:9:55:300,27,0
@1 802 . G A 50 PASS . GT:DP:AD:PL:GQ 0/0:7:7,0:0,21,250:21 1/1:9:0,9:300,27,0:55 0/1:8:4,4:100,0,100:60 0/1:5:3,2
@1 900 . T A,C 50 PASS . GT:AD:DP:GQ:PL 1/2:0,4,4:8:18:100,90,80,0,70,60 0/1:5,3,0:8:30:90,0,90,100,100,100 0/0:8,0,0:8:40:0,24,240,24,240,240 0/2:4,0,4:8:25:90,90,90,0,90,90
@1 950 . G T 50 PASS . GT:AD:DP:PL 0/1:4,4:8:90,0,90 0/1:4,4:8:90,0,90 1/1:0,8:8:240,24,0 0/0:8,0:8:0,24,240
@1 1000 . A C 50 PASS . GT:AD:DP:GQ:PL 0/1:5,5:10:50:100,0,100 1/1:0,11:11:33:330,33,0 0/1:6,5:11:48:110,0,120 0/0:12,0:12:36:0,36,360
@1 1100 . TA T 50 PASS . GT:AD:DP:GQ:PL 0/1:5,5:10:40:100,0,100 ./. ./. ./.
@1 1200 . T G 50 PASS . GT:AD:DP:GQ:PL 0/0:10,0:10:30:0,30,300 0/1:5,6:11:70:130,0,120 ./.:.:.:.:. 1|1:0,9:9:27:270,27,0
@2 100 . T C 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4:8:30:90,0,90 1/1:0,7:7:33:200,21,0 ./. 0/0:6,0:6:18:0,18,200
@2 250 . A C 50 PASS . GT:AD:DP:GQ:PL 1/1:0,9:9:60:300,27,0 ./.:0,0:0:0:0,0,0 0/1:5,4:9:41:120,0,140 0|0:7,0:7:21:0,21,210
@2 400 . G A 50 PASS . GT:AD:DP:GQ:PL 0/1:3,4:7:35:100,0,90 0/0:.:.:.:. 1/1:0,6:6:18:180,18,0 0/1:5,5:10:62:140,0,130
@3 50 . A G 50 PASS . GT:AD:DP:GQ:PL ./. 0/1:.:.:.:. 0|1:4,4:8:30:90,0,90 ./1:0,4:4:12:90,12,0
@X 500 . A G 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90
VCF
  } | tr ' ' '\t' > "${2%.gz}"
  bcftools view -Oz -o "$2" "${2%.gz}" 2> /dev/null
}
mkdir -p bare chr
cohort "" bare/cohort.vcf.gz
bcftools index -t bare/cohort.vcf.gz
cohort chr chr/cohort.vcf.gz
bcftools index chr/cohort.vcf.gz
for s in A B C D; do
  bcftools view -s "$s" -Oz -o "chr/$s.vcf.gz" chr/cohort.vcf.gz && bcftools index "chr/$s.vcf.gz"
done
mkdir -p panels
printf '1 752 0.1437\n1 780 0.0312\n1 802 0.0208\n1 1000 0.25\n' > panels/1.txt
printf '2 100 0.5\n2 250 0.125\n' > panels/2.txt
cp panels/1.txt panels/chr1.txt && cp panels/2.txt panels/chr2.txt

# The rows of an annotated table whose cohort frequency differs from the
# panel's by more than 0.2, on sites the panel holds, with freqgauge's figures.
qc_flagged() {  # panel annotated
  printf 'chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n'
  awk 'NR == FNR { held[$1 " " $2] = 1; next }
    { n = (NF - 3) / 3; called = 0; alt = 0
      for (k = 0; k < n; k++) if ($(3 + 2 * n + k) != -1) { called++; alt += ($(3 + 2 * k) != 0) + ($(4 + 2 * k) != 0) }
      if (called == 0 || !(($1 " " $2) in held)) next
      # In thousandths of an allele, exactly: alt / (2 called) - panel past 0.2 either way.
      e = 1000 * alt - 2 * called * sprintf("%.0f", $NF * 1000); d = sprintf("%.4f", alt / (2 * called) - $NF)
      if (e > 400 * called || e < -400 * called) printf "%d\t%d\t%d\t%d\t%.4f\t%.3f\t%s\n", $1, $2, called, alt, alt / (2 * called), $NF, d }' "$@"
}

sheet() {  # file vcf-of-A vcf-of-B vcf-of-C vcf-of-D
  printf 'sample\tvcf\nA\t%s\nB\t%s\nC\t%s\nD\t%s\n' "${@:2}" > "$1"
}
config() {  # file sheet chromosomes [setting...]
  printf 'samples: %s\nchromosomes: %s\npanel: "panels/{chrom}.txt"\nbin: "%s"\noutdir: out.%s\n' \
    "$2" "$3" "$bin" "$1" > "$1"
  printf '%s\n' "${@:4}" >> "$1"
}
run() {  # config; snakemake's output goes to CONFIG.log
  rm -f runs.log
  snakemake -s "$src/workflow/Snakefile" --configfile "$1" --cores 4 -d "$work" > "$1.log" 2>&1
}

# A run of the workflow in the ranges of cut.* against the model and the
# bcftools route, its tables and genotype files kept; callsplit runs once per
# VCF and range, and once per VCF and chromosome for the genotype files.
# Then the same uncut, and cut by callsplit itself: the same annotated
# tables, and no tables or genotype files where none were asked for.
check() {  # name chr-prefix number-of-vcfs sheet
  local name=$1 pre=$2 vcfs=$3 sheetf=$4 c s vcf
  local add=chr; [ -z "$pre" ] || add=""
  config "$name.yaml" "$sheetf" "[${pre}1, ${pre}2]" "keep_tables: true" "keep_geno: true"
  run "$name.yaml" || { cat "$name.yaml.log"; fail "$name: the workflow failed"; }
  [ "$(grep -c -- '--regions-overlap pos' runs.log)" -eq $((vcfs * ranges)) ] && [ "$(wc -l < runs.log)" -eq $((vcfs * (ranges + 2))) ] \
    || { cat runs.log; fail "$name: callsplit ran $(wc -l < runs.log) times for $vcfs VCFs x $ranges ranges and 2 chromosomes"; }
  local out=out.$name.yaml samples=()
  for s in A B C D; do samples+=("$(awk -v s="$s" '$1 == s { print $2 }' "$sheetf")=$s"); done
  for c in ${pre}1 ${pre}2; do
    for s in "${samples[@]}"; do
      vcf=${s%=*} s=${s#*=}
      model geno "$vcf" "$c" "$s" | cmp - "$out/geno/$c/$s.txt" || fail "$name: genotype file of $s on $c"
      # The bcftools route: positions of two or more records out, subset, then filter.
      bcftools query -r "$c" -f '%CHROM\t%POS\n' "$vcf" | uniq -d > repeated.tsv
      bcftools view -r "$c" -s "$s" $([ -s repeated.tsv ] && echo "-T ^repeated.tsv") -Ou "$vcf" \
        | bcftools view -m2 -M2 -i 'GT!="mis"' -Ou \
        | bcftools query -f "$add%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n" | { "$bin/dupsieve" 2> /dev/null || true; } \
        | cmp - "$out/geno/$c/$s.txt" || fail "$name: the bcftools route differs for $s on $c"
    done
    model table "${samples[0]%=*}" "$c" "${samples[@]}" | cmp - "$out/tables/$c.txt" || fail "$name: table of $c"
    model annotated "panels/$c.txt" "${samples[0]%=*}" "$c" "${samples[@]}" | cmp - "$out/annotated/$c.txt" \
      || fail "$name: annotated table of $c"
    for t in annotated tables; do
      printf '%s\n' A B C D | cmp - "$out/$t/$c.samples" || fail "$name: $t/$c.samples"
    done
    qc_flagged "panels/$c.txt" "$out/annotated/$c.txt" | cmp - "$out/qc/$c.flagged.tsv" \
      || fail "$name: flagged rows of $c"
    grep -qF "<section id=\"chrom-$c\">" "$out/qc/report.html" || fail "$name: no $c in the report"
  done
  [ "$(grep -o 'src="data:image/png;base64,' "$out/qc/report.html" | wc -l)" -eq 2 ] \
    || fail "$name: the report has not a picture per chromosome"
  [ -z "$(find "$out" -name '*.calls' -o -path "$out/parts*" -o -path "$out/scratch*")" ] \
    || fail "$name: call lines, parts or scratch left in $out"
  # Cut in 4, without the QC step: the annotated tables alone.
  for cut in 1 4; do
    config "$name.$cut.yaml" "$sheetf" "[${pre}1, ${pre}2]" "ranges: $cut" "qc: $([ "$cut" = 4 ] && echo false || echo true)"
    sed -i "s|^bin: .*|bin: \"$realbin\"|" "$name.$cut.yaml"
    run "$name.$cut.yaml" || { cat "$name.$cut.yaml.log"; fail "$name, ranges: $cut: the workflow failed"; }
    for c in ${pre}1 ${pre}2; do
      cmp "$out/annotated/$c.txt" "out.$name.$cut.yaml/annotated/$c.txt" || fail "$name, ranges: $cut: another table of $c"
    done
    [ ! -e "out.$name.$cut.yaml/tables" ] && [ ! -e "out.$name.$cut.yaml/geno" ] \
      || fail "$name, ranges: $cut: tables or genotype files written unasked"
    if [ "$cut" = 4 ]; then
      [ ! -e "out.$name.$cut.yaml/qc" ] && ! ls out.$name.$cut.yaml/logs/freqgauge.* > /dev/null 2>&1 \
        || fail "$name, ranges: $cut: the QC step ran with qc: false"
    else
      for c in ${pre}1 ${pre}2; do
        cmp "$out/qc/$c.flagged.tsv" "out.$name.$cut.yaml/qc/$c.flagged.tsv" || fail "$name, ranges: $cut: other flagged rows of $c"
      done
    fi
  done
}
sheet bare.tsv bare/cohort.vcf.gz bare/cohort.vcf.gz bare/cohort.vcf.gz bare/cohort.vcf.gz
check bare "" 1 bare.tsv
# One VCF however its path is spelt.
sheet chr.tsv chr/cohort.vcf.gz ./chr/cohort.vcf.gz chr/cohort.vcf.gz chr//cohort.vcf.gz
check chr chr 1 chr.tsv
sheet own.tsv chr/A.vcf.gz chr/B.vcf.gz chr/C.vcf.gz ./chr/D.vcf.gz
check own chr 4 own.tsv
# Two samples in the cohort VCF, two in VCFs of their own.
sheet mixed.tsv chr/cohort.vcf.gz chr/cohort.vcf.gz chr/C.vcf.gz chr/D.vcf.gz
check mixed chr 3 mixed.tsv

# What the chain makes of the cohort, worked out by hand; 761, a position
# of two records, is left out for every sample.
expected1='1 752 0 1 0 0 0 0 1 1 99.0000 35.0000 -1.0000 24.0000 0.144
1 780 0 0 0 1 0 0 1 1 -1.0000 40.0000 -1.0000 55.0000 0.031
1 802 0 0 1 1 0 1 0 0 21.0000 55.0000 60.0000 -1.0000 0.021
1 1000 0 1 1 1 0 1 0 0 50.0000 33.0000 48.0000 36.0000 0.250
1 1100 0 1 0 0 0 0 0 0 40.0000 -1.0000 -1.0000 -1.0000 0.000
1 1200 0 0 0 1 0 0 0 0 30.0000 70.0000 -1.0000 -1.0000 0.000'
expected2='2 100 0 1 1 1 0 0 0 0 30.0000 33.0000 -1.0000 18.0000 0.500
2 250 1 1 0 0 0 1 0 0 60.0000 -1.0000 41.0000 -1.0000 0.125
2 400 0 1 0 0 1 1 0 1 35.0000 -1.0000 18.0000 62.0000 0.000'
for run in bare/ chr/chr own/chr; do
  out=out.${run%/*}.yaml pre=${run#*/}
  [ "$(cat "$out/annotated/${pre}1.txt")" = "$expected1" ] || { cat "$out/annotated/${pre}1.txt"; fail "$run: chromosome 1"; }
  [ "$(cat "$out/annotated/${pre}2.txt")" = "$expected2" ] || { cat "$out/annotated/${pre}2.txt"; fail "$run: chromosome 2"; }
done

# dupsieve's manual page cuts a sample's calls as the route above does:
# none of the sample's uncalled genotypes reaches dupsieve (C's 752 and 761).
sed -n '/^\.EX/,/^\.EE/{/^\.E[XE]/d;p}' "$src/man/dupsieve.1" | sed 's/\\-/-/g; s/\\e/\\/g' \
  | sed 's|calls\.vcf\.gz|bare/cohort.vcf.gz|; s/NA00001/C/g' > example.sh
PATH=$bin:$PATH bash example.sh 2> example.err || true
[ -s C.chr1.geno ] || { cat example.sh example.err; fail "dupsieve's example wrote nothing"; }
! grep -E "\\\\t(\.[/|:']|[0-9]+[/|]\.)" example.err || fail "dupsieve's example lets uncalled genotypes through"
cmp C.chr1.geno out.bare.yaml/geno/1/C.txt || fail "dupsieve's example: another genotype file than the workflow's"

# Columns follow the sheet: the sheet put in another order remakes the
# tables in it on the next run, and the column order beside them.
printf 'sample\tvcf\nD\t./chr/D.vcf.gz\nB\tchr/B.vcf.gz\nC\tchr/C.vcf.gz\nA\tchr/A.vcf.gz\n' > own.tsv
run own.yaml || { cat own.yaml.log; fail "reordered sheet: the workflow failed"; }
for c in chr1 chr2; do
  model table chr/A.vcf.gz "$c" chr/D.vcf.gz=D chr/B.vcf.gz=B chr/C.vcf.gz=C chr/A.vcf.gz=A \
    | cmp - "out.own.yaml/tables/$c.txt" || fail "reordered sheet: table of $c"
  printf '%s\n' D B C A | cmp - "out.own.yaml/annotated/$c.samples" || fail "reordered sheet: annotated/$c.samples"
done

# Names are data: samples and a VCF path with braces, blanks, quotes,
# dots and shell syntax give the same tables, and no command runs.
mkdir -p odd
sed $'/^#CHROM/s/\tA\tB\tC\tD$/\tA }{\tB $(touch pwned)\t"C\'\t-D.1 \303\251/' chr/cohort.vcf > odd/cohort.vcf
bcftools view -Oz -o 'odd/}{ x.vcf.gz' odd/cohort.vcf 2> /dev/null && bcftools index 'odd/}{ x.vcf.gz'
printf '%s\todd/}{ x.vcf.gz\n' 'A }{' 'B $(touch pwned)' "\"C'" $'-D.1 \303\251' > odd.tsv
config odd.yaml odd.tsv "[chr1, chr2]" "keep_geno: true"
run odd.yaml || { cat odd.yaml.log; fail "odd names: the workflow failed"; }
[ ! -e pwned ] || fail "odd names: a sample name ran as a command"
cut -f1 odd.tsv | cmp - out.odd.yaml/annotated/chr1.samples || fail "odd names: annotated/chr1.samples"
cmp out.odd.yaml/geno/chr1/'B $(touch pwned).txt' out.chr.yaml/geno/chr1/B.txt || fail "odd names: a genotype file"
[ "$(cat out.odd.yaml/annotated/chr1.txt)" = "$expected1" ] || fail "odd names: chromosome 1"
[ "$(cat out.odd.yaml/annotated/chr2.txt)" = "$expected2" ] || fail "odd names: chromosome 2"
# One chromosome may be named without a list.
sheet cohort.tsv chr/cohort.vcf.gz chr/cohort.vcf.gz chr/cohort.vcf.gz chr/cohort.vcf.gz
config one.yaml cohort.tsv chr1
run one.yaml || { cat one.yaml.log; fail "chromosomes: chr1: the workflow failed"; }
[ "$(cat out.one.yaml/annotated/chr1.txt)" = "$expected1" ] || fail "chromosomes: chr1"

# Killed with all its jobs while a table and the genotype files are written
# (cat stops after the first part, dupsieve after a line), the run leaves
# no table or genotype file short of rows; rerun, it makes them and leaves
# no scratch.
slowbin=$work/slowbin
mkdir -p "$slowbin/path"
ln -s "$bin/callsplit" "$build/merge/lociweave" "$build/annotate/panelstamp" "$build/qc/freqgauge" "$slowbin/"
printf '#!/bin/sh\ncase "$*" in */parts/*) /bin/cat "$1"; touch %s/stalled.cat; exec sleep 600;; esac\nexec /bin/cat "$@"\n' \
  "$work" > "$slowbin/path/cat"
printf '#!/bin/sh\nhead -n 1\ntouch %s/stalled.dupsieve\nexec sleep 600\n' "$work" > "$slowbin/dupsieve"
chmod +x "$slowbin/path/cat" "$slowbin/dupsieve"
config killed.yaml cohort.tsv "[chr1]" "ranges: 3" "keep_geno: true"
sed -i "s|^bin: .*|bin: \"$slowbin\"|" killed.yaml
PATH=$slowbin/path:$PATH setsid snakemake -s "$src/workflow/Snakefile" --configfile killed.yaml --cores 2 --set-threads geno=1 -d "$work" \
  > killed.yaml.log 2>&1 &
pid=$!
for _ in $(seq 300); do [ -e stalled.cat ] && [ -e stalled.dupsieve ] || sleep 0.1; done
kill -9 -- -$pid
wait $pid 2> /dev/null || true
[ -e stalled.cat ] && [ -e stalled.dupsieve ] || { cat killed.yaml.log; fail "killed run: the table or genotype files were never written"; }
[ ! -e out.killed.yaml/annotated/chr1.txt ] || fail "killed run: a table of $(wc -l < out.killed.yaml/annotated/chr1.txt) rows left"
[ -z "$(find out.killed.yaml/geno -type f 2> /dev/null)" ] || fail "killed run: genotype files left"
sed -i "s|^bin: .*|bin: \"$bin\"|" killed.yaml
snakemake -s "$src/workflow/Snakefile" --configfile killed.yaml -d "$work" --unlock > /dev/null 2>&1
snakemake -s "$src/workflow/Snakefile" --configfile killed.yaml --cores 2 -d "$work" --rerun-incomplete \
  > killed.yaml.log 2>&1 || { cat killed.yaml.log; fail "killed run: the rerun failed"; }
[ "$(cat out.killed.yaml/annotated/chr1.txt)" = "$expected1" ] || fail "killed run: chromosome 1 after the rerun"
diff -r out.chr.yaml/geno/chr1 out.killed.yaml/geno/chr1 || fail "killed run: genotype files after the rerun"
[ -z "$(find out.killed.yaml -path '*/parts*' -o -path '*/scratch*')" ] || fail "killed run: parts left after the rerun"

# Jobs that parse the workflow again, as on a cluster node, take the checks
# of the run that started them as made: bcftools reads the index once.
mkdir -p pbin
printf '#!/bin/sh\necho "$*" >> %s/bcftools.log\nexec %s "$@"\n' "$work" "$(command -v bcftools)" > pbin/bcftools
chmod +x pbin/bcftools
config cluster.yaml cohort.tsv "[chr1, chr2]"
PATH=$work/pbin:$PATH snakemake -s "$src/workflow/Snakefile" --configfile cluster.yaml --cluster sh --jobs 4 \
  -d "$work" > cluster.yaml.log 2>&1 || { cat cluster.yaml.log; fail "jobs as on a cluster: the workflow failed"; }
[ "$(grep -c '^index -s' bcftools.log)" -eq 1 ] || { cat bcftools.log; fail "jobs as on a cluster: the checks ran again"; }
[ "$(cat out.cluster.yaml/annotated/chr1.txt)" = "$expected1" ] || fail "jobs as on a cluster: chromosome 1"
[ "$(cat out.cluster.yaml/annotated/chr2.txt)" = "$expected2" ] || fail "jobs as on a cluster: chromosome 2"

# Every job a cluster would run asks for its memory, time and cores.
config asks.yaml mixed.tsv "[chr1, chr2]" "keep_tables: true" "keep_geno: true"
snakemake -s "$src/workflow/Snakefile" --configfile asks.yaml -d "$work" -n > asks.yaml.log 2>&1 \
  || { cat asks.yaml.log; fail "resources: the dry run failed"; }
awk '/^rule / { r = $2 } /^localrule / { r = "" } r && /^ *resources:/ && !(/mem_mb=[0-9]/ && /runtime=[0-9]/ && /cpus=[0-9]/) { print r; bad = 1 }
     END { exit bad }' asks.yaml.log || fail "resources: a rule above asks for no mem_mb, runtime or cpus"
[ "$(grep -c '^rule ' asks.yaml.log)" -gt 0 ] || { cat asks.yaml.log; fail "resources: no job in the dry run"; }

# Settings that do not fit the data fail before any job, naming the setting.
# A FORMAT without PL; a sample known to its VCF by a longer name.
grep -v '^##FORMAT=<ID=PL' chr/cohort.vcf | bgzip > chr/nopl.vcf.gz && bcftools index chr/nopl.vcf.gz
printf 'A\tNA12878@1099927697\n' > renamed.txt
bcftools reheader -s renamed.txt -o chr/renamed.vcf.gz chr/A.vcf.gz && bcftools index chr/renamed.vcf.gz
printf 'A\tchr/nopl.vcf.gz\nNA12878\tchr/renamed.vcf.gz\n' > named.tsv
sheet stray.tsv chr/cohort.vcf.gz chr/cohort.vcf.gz chr/cohort.vcf.gz chr/cohort.vcf.gz
printf 'E\tchr/cohort.vcf.gz\n' >> stray.tsv
sheet unindexed.tsv chr/cohort.vcf chr/A.vcf.gz chr/A.vcf.gz chr/A.vcf.gz
sheet wildcard.tsv chr/cohort.vcf.gz chr/cohort.vcf.gz chr/cohort.vcf.gz 'chr/{x}.vcf.gz'
printf 'E{chrom}\tchr/cohort.vcf.gz\n' >> wildcard.tsv
printf 'sample\tvcf\nM\374ller\tchr/cohort.vcf.gz\n' > latin1.tsv
# The fourth field edits the config (a sed script).
while IFS='|' read -r sheetf chroms message edit; do
  config bad.yaml "$sheetf" "$chroms"
  [ -z "$edit" ] || sed -i "$edit" bad.yaml
  if run bad.yaml; then fail "$sheetf $chroms $edit: the workflow ran"; fi
  grep -qF -- "$message" bad.yaml.log || { cat bad.yaml.log; fail "$sheetf $chroms $edit: no message '$message'"; }
  [ ! -e runs.log ] && [ ! -e out.bad.yaml ] || fail "$sheetf $chroms $edit: a job ran"
done <<'CASES'
cohort.tsv|[22]|chromosomes: chromosome 22 is not in chr/cohort.vcf.gz, which names chr22
cohort.tsv|22|chromosomes: chromosome 22 is not in chr/cohort.vcf.gz, which names chr22
cohort.tsv|[]|chromosomes: none given
cohort.tsv||chromosomes: none given
bare.tsv|"12"|chromosomes: chromosome 12 is not in bare/cohort.vcf.gz, which names 1, 2, 3, X
bare.tsv|[chr1]|chromosomes: chromosome chr1 is not in bare/cohort.vcf.gz, which names 1
bare.tsv|[1, 5]|chromosomes: chromosome 5 is not in bare/cohort.vcf.gz, which names 1, 2, 3, X
own.tsv|[chr1, chrX]|chromosomes: chrX has no number
stray.tsv|[chr1]|samples: sample E is not in chr/cohort.vcf.gz, whose samples are A, B, C, D
unindexed.tsv|[chr1]|samples: chr/cohort.vcf has no index
wildcard.tsv|[chr1]|samples: wildcard.tsv: E{chrom} holds a {name} in braces, which snakemake reads as a wildcard
wildcard.tsv|[chr1]|samples: wildcard.tsv: chr/{x}.vcf.gz holds a {name} in braces
latin1.tsv|[chr1]|samples: latin1.tsv:2: the sample sheet is not UTF-8 text
cohort.tsv|[chr1, chr22]|chromosomes: chromosome chr22 has no record in chr/cohort.vcf.gz, whose index names chr1, chr2, chr3, chrX
cohort.tsv|[chr1, chr2, chr3]|panel: panels/chr3.txt, the panel of chromosome chr3, is not a file
named.tsv|[chr1]|samples: chr/nopl.vcf.gz has no ##FORMAT line for PL: callsplit makes call lines only of records with GT, AD, DP, GQ and PL
named.tsv|[chr1]|samples: sample NA12878 is not in chr/renamed.vcf.gz, whose samples NA12878@1099927697 start with its name
cohort.tsv|[chr1]|0 is less than the minimum of 1|$a ranges: 0
cohort.tsv|[chr1]|'2X' does not match|$a ranges: 2X
cohort.tsv|[chr1]|'yes please' is not of type 'boolean'|$a keep_tables: yes please
cohort.tsv|[chr1]|('rangs' was unexpected)|$a rangs: 3
cohort.tsv|[chr1]|'panel' is a required property|/^panel:/d
cohort.tsv|[chr1]|'much' is not of type 'number'|$a af_difference: much
cohort.tsv|[chr1]|1.5 is greater than the maximum of 1|$a af_difference: 1.5
cohort.tsv|[chr1]|af_difference: 0.0000000000000000001 has more than 18 decimals|$a af_difference: 1.0e-19
CASES

# No outdir is no setting for the root directory.
for empty in '""' ''; do
  config noout.yaml cohort.tsv "[chr1]"
  sed -i "s|^outdir: .*|outdir: $empty|" noout.yaml
  if run noout.yaml; then fail "outdir: $empty: the workflow ran"; fi
  grep -qF "outdir: no directory given" noout.yaml.log || { cat noout.yaml.log; fail "outdir: $empty: no message"; }
  [ ! -e runs.log ] || fail "outdir: $empty: a job ran"
done

# A chromosome without a call line fails, by name, however it is cut.
cp panels/1.txt panels/chr3.txt
for sheetf in cohort.tsv own.tsv; do
  config empty.yaml "$sheetf" "[chr1, chr3]" "ranges: 3"
  if run empty.yaml; then fail "$sheetf chr3: the workflow ran to its end"; fi
  grep -qF "chromosome chr3: no sample has a call on it" empty.yaml.log || { cat empty.yaml.log; fail "$sheetf chr3: no message"; }
done

# A dupsieve that fails fails its job, naming the sample; here it refuses
# the lines of sample A on chr1 (the only ones with PL 120,0,150), which
# shares its VCF with B.
failbin=$work/failbin
mkdir -p "$failbin"
ln -s "$bin/callsplit" "$build/merge/lociweave" "$build/annotate/panelstamp" "$build/qc/freqgauge" "$failbin/"
{
  cat <<'SH'
#!/bin/sh
in=$(mktemp)
cat > "$in"
if grep -q '120,0,150' "$in"; then rm -f "$in"; echo "dupsieve: refused" >&2; exit 1; fi
exec < "$in"
rm -f "$in"
SH
  echo "exec '$build/filters/dupsieve'"
} > "$failbin/dupsieve"
chmod +x "$failbin/dupsieve"
config fail.yaml mixed.tsv "[chr1, chr2]"
sed -i "s|^bin: .*|bin: \"$failbin\"|" fail.yaml
if run fail.yaml; then fail "dupsieve's failure: the workflow ran to its end"; fi
log=out.fail.yaml/logs/dupsieve.chr1.1-761.log
message="dupsieve failed (status 1) on sample A, range chr1:1-761: its diagnostics are in $log"
grep -qF "$message" fail.yaml.log || { cat fail.yaml.log; fail "dupsieve's failure: no message naming sample A"; }
! grep -q "on sample [BCD]" fail.yaml.log || fail "dupsieve's failure: other samples named"
grep -qF "A: dupsieve: refused" "$log" || fail "dupsieve's failure: its diagnostic lost"
[ -z "$(find out.fail.yaml -name '*.calls')" ] || fail "dupsieve's failure: call lines left"

echo "workflow: 4 runs in ranges (cohort VCF in both naming styles, a VCF per sample, two samples in a VCF beside two of their own) match the model, the bcftools route, the rows by hand and their own runs uncut and cut by callsplit, and so do odd names, one chromosome without a list, jobs run as on a cluster (which check nothing again) and what they ask for, a sheet put in another order and dupsieve's manual example; 26 bad settings fail; the QC step's flagged rows match a reading of the annotated tables; a chromosome without a call fails by name; a failing dupsieve fails its job by name"

#!/bin/sh
# make demo's run: the workflow on the example cohort of examples/data (10
# samples on chr1 and chr2, bgzipped and indexed, and the panel of each
# chromosome), as config/config.yaml and config/samples.tsv describe it, to
# the annotated tables and the QC page in results/. From the top of the
# clone, after the build:
#   sh examples/demo.sh BUILD_DIR [CORES]
set -eu
[ -f config/config.yaml ] && [ -f workflow/Snakefile ] || { echo "demo.sh: run it from the top of the clone" >&2; exit 2; }
build=${1:-build}
cores=${2:-4}
echo "demo: the workflow on examples/data/cohort.vcf.gz (config/config.yaml), the programs of $build, $cores cores"
# Without the rules' and the progress's lines; a fault is still told. (A bare --quiet takes
# a word after it: "--quiet all" would silence everything, errors too.)
snakemake -s workflow/Snakefile --cores "$cores" --quiet rules progress \
  --config "bin=[$build/vcf, $build/filters, $build/merge, $build/annotate, $build/qc]"
echo "demo: the annotated tables: $PWD/results/annotated/chr1.txt and chr2.txt (their samples in chr1.samples, chr2.samples)"
echo "demo: the QC page: $PWD/results/qc/report.html (and per chromosome results/qc/chr1.*, chr2.*)"

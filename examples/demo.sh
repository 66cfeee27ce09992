#!/bin/sh
# The example chain on the bundled files in examples/data.
# Usage: sh examples/demo.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(dirname "$0")
data=$here/data

echo "== lociweave 3 sample1.geno sample2.geno sample3.geno"
"$build/merge/lociweave" 3 "$data/sample1.geno" "$data/sample2.geno" "$data/sample3.geno"

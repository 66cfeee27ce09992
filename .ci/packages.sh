#!/bin/sh
# The Debian packages the project needs, by what needs them, and the one
# install step: what is missing is installed with apt-get where this runs as
# root; elsewhere it is named, with the command to run as root, and the
# status is 1.
#
#   packages.sh [--check] GROUP...
#
#   build     cmake, the compilers, htslib, GoogleTest: make
#   workflow  snakemake, bcftools, bgzip, matplotlib: the workflow, its QC page
#   test      groff, pytest: the man pages' and the README's tests
#   slurm     munge and SLURM: the one-node cluster and its test
#   ci        clang, its sanitizers and libFuzzer: .ci/run's second build and the fuzz targets
#   bench     igzip: the floor of decompression that make bench-cohort prints
#
# --check installs nothing: it names what is missing and ends with status 1.
set -eu
check=""
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: packages.sh [--check] build|workflow|test|slurm|ci|bench..." >&2; exit 2; }

need=""
want() {  # package, then the command that succeeds where it is installed
  pkg=$1
  shift
  "$@" > /dev/null 2>&1 || need="$need $pkg"
}
has() { command -v "$1"; }

for group; do
  case $group in
    build)
      want cmake has cmake
      want g++ has g++
      want pkg-config has pkg-config
      # callsplit reads BGZF and indexes through htslib, found with pkg-config.
      want libhts-dev pkg-config --exists htslib
      # callsplit inflates the BGZF blocks it reads with ISA-L.
      want libisal-dev pkg-config --exists libisal
      want libgtest-dev sh -c 'ls /usr/lib/*/cmake/GTest/GTestConfig.cmake'
      ;;
    workflow)
      want snakemake has snakemake
      want bcftools has bcftools
      want tabix has bgzip
      # The QC pictures are drawn on snakemake's Python, Debian's.
      want python3-matplotlib /usr/bin/python3 -c 'import matplotlib'
      ;;
    test)
      want groff-base has groff
      want python3-pytest /usr/bin/python3 -c 'import pytest'
      ;;
    slurm)
      want munge test -x /usr/sbin/munged
      want slurmctld test -x /usr/sbin/slurmctld
      want slurmd test -x /usr/sbin/slurmd
      want slurm-client has sbatch
      ;;
    bench)
      want isal has igzip
      ;;
    ci)
      want clang has clang++
      want libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a'
      ;;
    *)
      echo "packages.sh: no group '$group' (build, workflow, test, slurm, ci, bench)" >&2
      exit 2
      ;;
  esac
done

[ -n "$need" ] || exit 0
need=${need# }
if [ -n "$check" ]; then
  echo "packages.sh: missing Debian packages: $need" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get > /dev/null; then
  echo "packages.sh: missing Debian packages: $need; install them as root: apt-get install $need" >&2
  exit 1
fi
echo "packages.sh: installing $need"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need

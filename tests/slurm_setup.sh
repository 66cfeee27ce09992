# Sourced by the tests that start a one-node SLURM cluster, with the tools
# they need as arguments, after src and build are set: skips the test
# (status 77) where it cannot run, not as root or with a tool missing (in CI,
# which installs all of it, a skip would hide the test: it fails); makes
# its directory, work (the cluster's in it), and goes there.
skip() {
  echo "skipped: $*"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the SLURM daemons run as root"
# The daemons live in sbin, which not every root's PATH holds.
export PATH=$PATH:/usr/sbin:/sbin
for tool in slurmctld slurmd munged sbatch "$@"; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
[ -x "$build/bench/gencohort" ] || { echo "no $build/bench/gencohort: build it first"; exit 1; }
work=$(mktemp -d)
# munged wants the directories above its socket searchable by all.
chmod 755 "$work"
cluster=$work/cluster
# At the end, the cluster is stopped and the directory removed (KEEP=1 keeps it).
cleanup() {
  bash "$src/tests/slurm_cluster.sh" stop "$cluster" || true
  if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
cd "$work"
export XDG_CACHE_HOME=$work/.cache HOME=$work
fail() { echo "FAIL: $*"; exit 1; }

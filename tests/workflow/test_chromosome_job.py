"""A chromosome in one job on a run's cores: its ranges run side by side,
their parts joined in order as they end, however they end; a range that
fails stops the others and the job; its tables, packed or not, with the QC
step's files, byte for byte those of a job per range (a cluster's shape)."""
import os
import subprocess
import sys
import time

import pytest

from workflow_data import EXPECTED


def ranges(build_dir, workdir, n, chrom="chr1"):
    """The regions callsplit --cut N cuts the chromosome into, as the run reads them."""
    cut = subprocess.run([str(build_dir / "vcf/callsplit"), "--cut", str(n), "-r", chrom, "chr/cohort.vcf.gz"],
                         cwd=workdir, capture_output=True, text=True, check=True).stdout.split()
    return cut


def wrapped_callsplit(workflow, where, script):
    """WHERE holding the real programs and a callsplit that runs SCRIPT (sh) first, with $r the
    region it is given (empty for the cut) and $real the real callsplit."""
    where.mkdir(parents=True, exist_ok=True)
    for name in ("dupsieve", "lociweave", "panelstamp", "freqgauge"):
        os.symlink(workflow.realbin / name, where / name)
    (where / "callsplit").write_text(
        '#!/bin/sh\nr=\nfor a; do [ "$prev" = -r ] && r=$a; prev=$a; done\n'
        f'real="{workflow.realbin / "callsplit"}"\n[ -z "$r" ] || [ "${{r#*:}}" = "$r" ] && exec "$real" "$@"\n'
        + script + '\nexec "$real" "$@"\n')
    (where / "callsplit").chmod(0o755)
    return where


def running(pid):
    """Whether the process is there and no zombie (one left to a parent that reaps no child)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_a_failing_range_stops_the_others_and_names_itself(build_dir, workflow, workdir):
    # Three ranges at once: the middle one fails while the others, their rows written, still run.
    first, middle, last = ranges(build_dir, workdir, 3)
    pids = workdir / "pids"
    pids.mkdir()
    script = (f'if [ "$r" = "{middle}" ]; then sleep 1; echo "callsplit: a fault of this test" >&2; exit 1; fi\n'
              f'echo $$ > "{pids}/$$"; "$real" "$@"; sleep 60; exit 0')
    bin = wrapped_callsplit(workflow, workdir / "failbin", script)
    workflow.config(workdir, "fail.yaml", "cohort.tsv", "[chr1]", "ranges: 3", "qc: false", bin=bin)
    began = time.monotonic()
    status, log = workflow.run(workdir, "fail.yaml", cores=3)
    assert status != 0 and time.monotonic() - began < 50, log
    region = middle.split("-")[0] if middle == last else middle
    name = middle.split(":")[1]
    told = f"chromosome chr1: the range {region} failed (status 1): its diagnostics are in " \
           f"out.fail.yaml/logs/callsplit.chr1.{name}.log"
    assert told in log, log
    assert "a fault of this test" in (workdir / f"out.fail.yaml/logs/callsplit.chr1.{name}.log").read_text()
    assert len(list(pids.iterdir())) == 2
    assert [pid.name for pid in pids.iterdir() if running(pid.name)] == []
    out = workdir / "out.fail.yaml"
    assert not (out / "annotated/chr1.txt").exists()
    assert not (out / "parts").exists() or [p for p in (out / "parts").rglob("*") if p.is_file()] == []


def test_parts_are_joined_in_order_while_later_ranges_run(build_dir, workflow, workdir):
    # Six ranges on two threads: the first ends after the four behind it, the last only once the
    # first's part, begun before it, is in the table-to-be (and removed), which it would never be
    # if the join waited for every range.
    cut = ranges(build_dir, workdir, 6)
    assert len(cut) == 6, cut
    first_part = workdir / f"out.order.yaml/parts/chr1/{cut[0].split(':')[1]}.annotated"
    script = (f'if [ "$r" = "{cut[0]}" ]; then "$real" "$@" || exit; sleep 2; exit 0; fi\n'
              f'if [ "$r" = "{cut[-1].split("-")[0]}" ]; then "$real" "$@" || exit; n=0\n'
              f'  while [ -e "{first_part}" ]; do\n'
              f'    n=$((n + 1)); [ $n -gt 200 ] && {{ touch "{workdir}/not.joined"; exit 0; }}; sleep 0.1; done\n'
              '  exit 0; fi')
    bin = wrapped_callsplit(workflow, workdir / "orderbin", script)
    workflow.config(workdir, "order.yaml", "cohort.tsv", "[chr1]", "ranges: 6", "qc: false", bin=bin)
    out = workflow.ran(workdir, "order.yaml", cores=2)
    assert not (workdir / "not.joined").exists(), "the first range's part was not joined before the last ended"
    assert (out / "annotated/chr1.txt").read_text() == EXPECTED[1] + "\n"
    assert not (out / "parts").exists()


@pytest.fixture(scope="module")
def shapes(shared, workflow):
    """shapes(SHEET, CORES, RANGES): the outdirs of a run packed, with tables kept and the QC step,
    on CORES cores (a job per chromosome) and the same run as a cluster's (a job per range)."""
    def get(sheetf, cores, cut):
        def make(d):
            workflow.workdir(d)
            for shape in ("local", "cluster"):
                name = f"{shape}.yaml"
                workflow.config(d, name, sheetf, "[chr1, chr2]", f"ranges: {cut}", "compress: true",
                                "keep_tables: true", "qc: true", bin=workflow.realbin)
                if shape == "local":
                    workflow.ran(d, name, cores=cores)
                else:
                    workflow.ran(d, name, "--cluster", "sh", "--jobs", 4, env={"CI": "true"}, cores=None)
        d = shared.get(f"runs/shapes.{sheetf}.{cores}.{cut}", make)
        return d / "out.local.yaml", d / "out.cluster.yaml"
    return get


@pytest.mark.parametrize("sheetf,cores,cut", [("cohort.tsv", 3, 4), ("cohort.tsv", 1, 1), ("own.tsv", 2, 3)])
def test_a_chromosome_job_makes_the_files_of_a_job_per_range(sheetf, cores, cut, shapes):
    local, cluster = shapes(sheetf, cores, cut)

    def files(out):
        kept = [p for p in out.rglob("*") if p.is_file() and p.suffix != ".html"
                and (p.parts[len(out.parts)] in ("annotated", "tables", "qc") or p.name.endswith(".stats"))]
        return {str(p.relative_to(out)): p.read_bytes() for p in kept}
    made, expected = files(local), files(cluster)
    assert sorted(made) == sorted(expected)
    assert [n for n in made if made[n] != expected[n]] == []
    assert {"annotated/chr1.txt.gz", "tables/chr2.txt.gz", "qc/chr1.summary.tsv"} <= set(made)
    assert not (local / "parts").exists()


@pytest.mark.parametrize("command,told", [
    ("exit 3", "chromosome.py: chromosome chr1: the range chr1:1-5 failed (status 3): its diagnostics are in L.a"),
    ("printf 'sample\\treason\\tcount\\n' > S.@RANGE@; : > P.@RANGE@",
     "chromosome chr1: no sample has a call on it: callsplit left out nothing (by sample in S.*)")])
@pytest.mark.parametrize("full", [False, True])
def test_a_failing_job_says_why_in_one_line_with_its_log_on_a_full_disk(source_dir, tmp_path, command, told, full):
    # /dev/full takes no byte, as a log on a disk that is full: the reason still goes out, alone.
    log = "/dev/full" if full else str(tmp_path / "job.log")
    (tmp_path / "samples").write_text("s1\n")
    r = subprocess.run([sys.executable, str(source_dir / "workflow/scripts/chromosome.py"), "--chrom", "chr1",
                        "--command", command, "--log-pattern", "L.@RANGE@", "--stats-pattern", "S.@RANGE@",
                        "--stats-glob", "S.*", "--empty", "0", "--samples", "samples",
                        "--table", "P.@RANGE@", "W", "T", "T.samples", "--range", "a", "chr1:1-5",
                        "--range", "b", "chr1:6", "--threads", "1", "--log", log],
                       cwd=tmp_path, capture_output=True, text=True)
    assert (r.returncode, r.stderr) == (1, told + "\n")
    if not full:
        assert (tmp_path / "job.log").read_text() == told + "\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["samples"] + (["job.log"] if not full else [])
                                                                 + (["S.a", "S.b"] if "S." in command else []))


GOOD = ["--chrom", "chr1", "--command", "exit 3", "--log-pattern", "L.@RANGE@", "--stats-pattern", "S.@RANGE@",
        "--stats-glob", "S.*", "--empty", "0", "--samples", "samples", "--table", "P.@RANGE@", "W", "T", "T.samples",
        "--range", "a", "chr1:1-5", "--log", "job.log"]


@pytest.mark.parametrize("argv", [
    GOOD[:-2],                                    # a needed option left out
    GOOD + ["--threads"],                         # an option without its value
    GOOD[:-9] + ["P.@RANGE@", "W"] + GOOD[-6:],   # --table short of its four values
    GOOD + ["--log", "other.log"],                # given twice
    GOOD + ["--empty", "none"],                   # not a number
    GOOD + ["--thread", "2"],                     # no such option
], ids=["missing", "no value", "short", "twice", "not a number", "unknown"])
def test_wrong_options_are_a_usage_error_before_anything_runs(source_dir, tmp_path, argv):
    r = subprocess.run([sys.executable, str(source_dir / "workflow/scripts/chromosome.py")] + argv,
                       cwd=tmp_path, capture_output=True, text=True)
    assert (r.returncode, r.stderr.startswith("usage: chromosome.py --chrom C ")) == (2, True), r.stderr
    assert list(tmp_path.iterdir()) == []

"""ranges: auto, the default, against the cores a run is given: one range a
chromosome on one core, written straight into the table; four ranges a core
for each chromosome on several, run by the chromosome's job, whose parts it
joins in order. Either way the tables are those worked out by hand."""
import os
import signal
import subprocess
import time

import pytest

from support import snakemake_command, snakemake_env
from workflow_data import EXPECTED


@pytest.fixture(scope="module")
def auto_run(shared, workflow):
    """auto_run(CORES): the directory of a run of both chromosomes of one VCF with the default ranges on
    CORES cores (or "cluster": its jobs started by sh, as a cluster would start them), its programs'
    calls in runs.log and the cat of parts in cats.log."""
    def get(cores):
        def make(d):
            workflow.workdir(d)
            bin, path = d / "notebin", d / "notebin/path"
            path.mkdir(parents=True)
            for name in ("callsplit", "panelstamp", "dupsieve", "lociweave", "freqgauge"):
                (bin / name).write_text(f'#!/bin/sh\necho "{name} $*" >> {d}/runs.log\n'
                                        f'exec "{workflow.realbin / name}" "$@"\n')
                (bin / name).chmod(0o755)
            (path / "cat").write_text(f'#!/bin/sh\ncase "$*" in */parts/*) echo "$*" >> {d}/cats.log;; esac\n'
                                      'exec /bin/cat "$@"\n')
            (path / "cat").chmod(0o755)
            (d / "cats.log").touch()
            workflow.config(d, "auto.yaml", "cohort.tsv", "[chr1, chr2]", "qc: false", bin=bin)
            # run_snakemake removes runs.log, which the wrappers write from then on.
            if cores == "cluster":
                workflow.ran(d, "auto.yaml", "--cluster", "sh", "--jobs", 4, path=path, env={"CI": "true"}, cores=None)
            else:
                workflow.ran(d, "auto.yaml", cores=cores, path=path)
        return shared.get(f"runs/auto.{cores}", make)
    return get


def cuts(d):
    """{chromosome: the setting of callsplit --cut} of the run."""
    runs = [line.split() for line in (d / "runs.log").read_text().splitlines()]
    return {r[r.index("-r") + 1]: r[r.index("--cut") + 1] for r in runs if "--cut" in r}


def range_jobs(d):
    return [line for line in (d / "runs.log").read_text().splitlines() if "--regions-overlap" in line]


@pytest.mark.parametrize("cores", [1, 3, "cluster"])
def test_auto_ranges_make_the_tables_worked_out_by_hand(cores, auto_run):
    out = auto_run(cores) / "out.auto.yaml"
    assert [(out / f"annotated/chr{c}.txt").read_text() for c in (1, 2)] == [EXPECTED[1] + "\n", EXPECTED[2] + "\n"]
    assert not (out / "parts").exists()


def test_one_core_reads_each_chromosome_in_one_range_and_copies_no_part(auto_run):
    d = auto_run(1)
    assert cuts(d) == {"chr1": "1", "chr2": "1"}
    assert len(range_jobs(d)) == 2, "\n".join(range_jobs(d))
    assert (d / "cats.log").read_text() == ""


def test_several_cores_give_each_chromosome_a_few_ranges_a_core(auto_run):
    # Each chromosome's job runs on all the cores, one chromosome after the other.
    d = auto_run(3)
    settings = cuts(d)
    assert settings == {"chr1": "12", "chr2": "12"}, settings
    assert len(range_jobs(d)) == 24, "\n".join(range_jobs(d))
    assert (d / "cats.log").read_text() == ""


def test_a_cluster_run_cuts_ranges_of_a_size(auto_run):
    # Its --jobs bound the jobs at once, not the cores of a machine; a job there takes seconds to start.
    assert cuts(auto_run("cluster")) == {"chr1": "16M", "chr2": "16M"}


@pytest.fixture(scope="module")
def done_on_three(shared, workflow):
    """A run of its own with the default ranges on 3 cores, finished."""
    def make(d):
        workflow.workdir(d)
        workflow.config(d, "done.yaml", "cohort.tsv", "[chr1, chr2]", "qc: false", bin=workflow.realbin)
        workflow.ran(d, "done.yaml", cores=3)
    return shared.get("runs/auto.done", make)


@pytest.mark.parametrize("cores", [1, 3, 15])
def test_a_finished_run_started_again_on_other_cores_has_nothing_to_do(cores, done_on_three):
    # Cut again by the cores, the chromosomes' tables would be made again from another set of parts.
    # The cases run side by side in one directory: each reads its own output, not a log file there.
    run = subprocess.run(snakemake_command(done_on_three, "done.yaml", "--dry-run", "--cores", cores),
                         cwd=done_on_three, env=snakemake_env(done_on_three), capture_output=True, text=True)
    assert run.returncode == 0 and "Nothing to be done" in run.stdout + run.stderr, run.stdout + run.stderr


def test_a_run_killed_while_joining_and_run_again_on_other_cores_leaves_no_part(shared, workflow):
    # The ranges before the last are in the table-to-be when the run is killed. Cut again by the one
    # core, the killed run's parts would be no job's and stay behind.
    def make(d):
        workflow.workdir(d)
        slow = d / "slowbin"
        workflow.stalling_callsplit(slow, d / "stalled")
        workflow.config(d, "killed.yaml", "cohort.tsv", "[chr1]", "qc: false", bin=slow)
        with open(d / "killed.yaml.log", "w") as log:
            run = subprocess.Popen(snakemake_command(d, "killed.yaml", "--cores", 3), cwd=d,
                                   env=snakemake_env(d), stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        for _ in range(300):
            if (d / "stalled").exists():
                break
            time.sleep(0.1)
        time.sleep(0.5)
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
        assert (d / "stalled").exists(), (d / "killed.yaml.log").read_text()
        assert not (d / "out.killed.yaml/annotated/chr1.txt").exists()
        # The ranges before the last one were joined while it ran.
        whole = (d / "out.killed.yaml/parts/chr1/annotated.txt").read_text()
        assert whole and (EXPECTED[1] + "\n").startswith(whole), whole
        subprocess.run(snakemake_command(d, "killed.yaml", "--unlock"), cwd=d, env=snakemake_env(d),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        workflow.ran(d, "killed.yaml", "--rerun-incomplete", cores=1)
    out = shared.get("runs/auto.killed", make) / "out.killed.yaml"
    assert (out / "annotated/chr1.txt").read_text() == EXPECTED[1] + "\n"
    assert not (out / "parts").exists(), sorted(str(p.relative_to(out)) for p in (out / "parts").rglob("*"))

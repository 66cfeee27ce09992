"""Jobs that parse the workflow again, as on a cluster node, take the checks
of the run that started them as made: bcftools reads the index once. Every
job a cluster would run asks for its memory, time and cores."""
import re
import shutil

import pytest

from workflow_data import EXPECTED


@pytest.fixture(scope="module")
def cluster(shared, workflow):
    """A run of jobs each started by sh, as a cluster would start them, with a
    bcftools that notes its runs in bcftools.log: the run's directory."""
    def make(d):
        workflow.workdir(d)
        (d / "pbin").mkdir()
        (d / "pbin/bcftools").write_text(
            f'#!/bin/sh\necho "$*" >> {d}/bcftools.log\nexec {shutil.which("bcftools")} "$@"\n')
        (d / "pbin/bcftools").chmod(0o755)
        workflow.config(d, "cluster.yaml", "cohort.tsv", "[chr1, chr2]")
        # snakemake asks for its jobs' states every second instead of every ten.
        workflow.ran(d, "cluster.yaml", "--cluster", "sh", "--jobs", 4, path=d / "pbin", env={"CI": "true"},
                     cores=None)
    return shared.get("runs/cluster.yaml", make)


def test_jobs_as_on_a_cluster_check_nothing_again(cluster):
    runs = (cluster / "bcftools.log").read_text()
    assert [r.startswith("index -s") for r in runs.splitlines()].count(True) == 1, runs


@pytest.mark.parametrize("chrom", [1, 2])
def test_jobs_as_on_a_cluster_make_the_rows_worked_out_by_hand(chrom, cluster):
    assert (cluster / f"out.cluster.yaml/annotated/chr{chrom}.txt").read_text() == EXPECTED[chrom] + "\n"


def test_every_job_a_cluster_would_run_asks_for_memory_time_and_cores(workflow, workdir):
    workflow.config(workdir, "asks.yaml", "mixed.tsv", "[chr1, chr2]", "keep_tables: true", "keep_geno: true")
    status, log = workflow.run(workdir, "asks.yaml", "-n")
    assert status == 0, f"the dry run failed:\n{log}"
    # snakemake's account of each job: its rule, then its items indented.
    jobs = [(rule, re.search(r"^    resources: (.*)$", items, re.M))
            for local, rule, items in re.findall(r"^(local)?rule (\S+):\n((?:    .*\n)*)", log, re.M) if not local]
    assert jobs, f"no job in the dry run:\n{log}"
    assert [rule for rule, asks in jobs
            if not asks or not all(re.search(rf"\b{key}=[0-9]", asks.group(1)) for key in ("mem_mb", "runtime", "cpus"))] == []

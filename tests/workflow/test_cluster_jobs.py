"""Jobs that parse the workflow again, as on a cluster node, take the checks
of the run that started them as made: bcftools reads the first records once."""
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
        # chr2 first: the checks read its first records, which follow chr1's, through the index.
        workflow.config(d, "cluster.yaml", "cohort.tsv", "[chr2, chr1]")
        # snakemake asks for its jobs' states every second instead of every ten.
        workflow.ran(d, "cluster.yaml", "--cluster", "sh", "--jobs", 4, path=d / "pbin", env={"CI": "true"},
                     cores=None)
    return shared.get("runs/cluster.yaml", make)


def test_jobs_as_on_a_cluster_check_nothing_again(cluster):
    runs = (cluster / "bcftools.log").read_text()
    assert [r.startswith("query ") for r in runs.splitlines()].count(True) == 1, runs


@pytest.mark.parametrize("chrom", [1, 2])
def test_jobs_as_on_a_cluster_make_the_rows_worked_out_by_hand(chrom, cluster):
    assert (cluster / f"out.cluster.yaml/annotated/chr{chrom}.txt").read_text() == EXPECTED[chrom] + "\n"

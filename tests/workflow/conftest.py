"""Fixtures of the workflow's cases: the shared data (workflow_data.py), a
directory of a case's own holding a copy of it, and the runs of each layout
of samples over VCFs, made once for all the cases that read them."""
import pytest

from support import need
from workflow_data import LAYOUTS, Workflow, make_data


@pytest.fixture(scope="session")
def workflow(shared, build_dir):
    need("snakemake", "bcftools", "bgzip")
    return Workflow(shared.get("workflow", lambda d: make_data(build_dir, d)))


@pytest.fixture
def workdir(workflow, tmp_path):
    """A directory of the case's own with the shared data in it."""
    return workflow.workdir(tmp_path / "work")


@pytest.fixture(scope="session")
def layout_run(shared, workflow):
    """The run of a layout in the ranges of cut.*, its tables and genotype
    files kept (LAYOUT.yaml); with CUT, the same through the programs
    themselves in CUT ranges, with the QC step only where CUT is 1
    (LAYOUT.CUT.yaml). Returns the directory of the run's outputs."""
    def get(layout, cut=None):
        pre, _, sheetf = LAYOUTS[layout]
        chroms = f"[{pre}1, {pre}2]"
        if cut is None:
            name = f"{layout}.yaml"
            settings, bin = ("keep_tables: true", "keep_geno: true"), None
        else:
            name = f"{layout}.{cut}.yaml"
            settings, bin = (f"ranges: {cut}", f"qc: {'true' if cut == 1 else 'false'}"), workflow.realbin

        def make(d):
            workflow.workdir(d)
            workflow.config(d, name, sheetf, chroms, *settings, bin=bin)
            workflow.ran(d, name)
        return shared.get(f"runs/{name}", make) / f"out.{name}"
    return get

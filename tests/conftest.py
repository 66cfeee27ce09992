"""Fixtures of every pytest case here: where the sources and the programs
are, snakemake, gencohort and workflow_model.py runs, a store of work made
once for all the cases that use it, and the workflow's: the shared cohort
and sheets (workflow_data.py), a directory of a case's own holding a copy
of them, and the runs of each layout of samples over VCFs.

CTest runs each case as a process of its own and points GENOCHAIN_SHARED at
a directory that lives for one ctest run: work made there by one case (a
cohort, a workflow run) is used by the next instead of made again. Run by
hand, pytest keeps that work in a directory of its own for the session.
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from support import SOURCE, Shared, need, run_snakemake
from workflow_data import LAYOUTS, Workflow, make_data


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE


@pytest.fixture(scope="session")
def build_dir():
    build = Path(os.environ.get("GENOCHAIN_BUILD", SOURCE / "build")).resolve()
    if not (build / "vcf" / "callsplit").is_file():
        pytest.fail(f"no {build}/vcf/callsplit: build it first (or set GENOCHAIN_BUILD)")
    return build


@pytest.fixture(scope="session")
def shared(tmp_path_factory):
    root = os.environ.get("GENOCHAIN_SHARED")
    return Shared(root if root else tmp_path_factory.mktemp("shared"))


@pytest.fixture(scope="session")
def snakemake():
    return run_snakemake


@pytest.fixture(scope="session")
def gencohort(build_dir):
    """gencohort ARGS... > OUT: a synthetic cohort VCF (plain text)."""
    def make(out, *args):
        with open(out, "w") as f:
            subprocess.run([str(build_dir / "bench" / "gencohort"), *map(str, args)], stdout=f, check=True)
        return Path(out)
    return make


@pytest.fixture(scope="session")
def model(source_dir):
    """tests/workflow_model.py ARGS... from CWD: its output as text."""
    def run(*args, cwd=None):
        return subprocess.run([sys.executable, str(source_dir / "tests" / "workflow_model.py"), *map(str, args)],
                              cwd=cwd, check=True, capture_output=True, text=True).stdout
    return run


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


def pytest_sessionfinish(session, exitstatus):
    # A run whose every case was skipped says so to CTest (SKIP_RETURN_CODE 77).
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    stats = reporter.stats
    if stats.get("skipped") and not stats.get("passed"):
        session.exitstatus = 77


@pytest.fixture
def indexed_vcf():
    """indexed_vcf(PATH, TEXT): TEXT, its fields apart by blanks, as a
    bgzipped VCF at PATH with its index."""
    need("bcftools", "bgzip")

    def write(path, text):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        plain = "".join(line if line.startswith("##") else line.replace(" ", "\t") for line in text.splitlines(True))
        subprocess.run(["bgzip", "-c"], input=plain.encode(), stdout=open(path, "wb"), check=True)
        subprocess.run(["bcftools", "index", "-t", str(path)], check=True)
        return path
    return write

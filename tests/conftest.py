"""Fixtures of every pytest case here: where the sources and the programs
are, snakemake, gencohort and workflow_model.py runs, and a store of work
made once for all the cases that use it.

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

from support import SOURCE, Shared, run_snakemake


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


def pytest_sessionfinish(session, exitstatus):
    # A run whose every case was skipped says so to CTest (SKIP_RETURN_CODE 77).
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    stats = reporter.stats
    if stats.get("skipped") and not stats.get("passed"):
        session.exitstatus = 77

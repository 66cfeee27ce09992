"""Runs that go wrong: killed while tables are written, a chromosome without
a call, a dupsieve that fails."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from support import snakemake_command, snakemake_env
from workflow_data import EXPECTED


@pytest.fixture(scope="module")
def killed(shared, workflow):
    """A run killed with all its jobs while a table and the genotype files
    are written: the chromosome's last range stalls once the ranges before it
    are joined, dupsieve after a line."""
    def make(d):
        workflow.workdir(d)
        slow = d / "slowbin"
        workflow.stalling_callsplit(slow, d / "stalled.range")
        (slow / "dupsieve").unlink()
        (slow / "dupsieve").write_text(f"#!/bin/sh\nhead -n 1\ntouch {d}/stalled.dupsieve\nexec sleep 600\n")
        (slow / "dupsieve").chmod(0o755)
        workflow.config(d, "killed.yaml", "cohort.tsv", "[chr1]", "ranges: 3", "keep_geno: true", bin=slow)
        with open(d / "killed.yaml.log", "w") as log:
            # The chromosome's job and the genotype files' side by side.
            run = subprocess.Popen(snakemake_command(d, "killed.yaml", "--cores", 2, "--set-threads", "geno=1",
                                                     "chromosome_chr1=1"),
                                   cwd=d, env=snakemake_env(d), stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        for _ in range(300):
            if (d / "stalled.range").exists() and (d / "stalled.dupsieve").exists():
                break
            time.sleep(0.1)
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
    return shared.get("runs/killed", make)


def test_killed_run_leaves_no_table_or_genotype_file_short_of_rows(killed):
    assert (killed / "stalled.range").exists() and (killed / "stalled.dupsieve").exists(), \
        "the table or genotype files were never written:\n" + (killed / "killed.yaml.log").read_text()
    table = killed / "out.killed.yaml/annotated/chr1.txt"
    assert not table.exists(), f"a table of {len(table.read_text().splitlines())} rows left"
    assert [p for p in (killed / "out.killed.yaml/geno").rglob("*") if p.is_file()] == []


@pytest.fixture(scope="module")
def rerun(shared, workflow, killed):
    """The killed run unlocked and run again with the programs themselves."""
    def make(d):
        shutil.copytree(killed, d, symlinks=True, dirs_exist_ok=True)
        (d / ".done").unlink()
        workflow.config(d, "killed.yaml", "cohort.tsv", "[chr1]", "ranges: 3", "keep_geno: true")
        subprocess.run(snakemake_command(d, "killed.yaml", "--unlock"), cwd=d, env=snakemake_env(d),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        workflow.ran(d, "killed.yaml", "--rerun-incomplete", cores=2)
    return shared.get("runs/killed-rerun", make) / "out.killed.yaml"


def test_rerun_after_a_kill_makes_the_table(rerun):
    assert (rerun / "annotated/chr1.txt").read_text() == EXPECTED[1] + "\n"


def test_rerun_after_a_kill_makes_the_genotype_files(rerun, layout_run):
    made, expected = rerun / "geno/chr1", layout_run("chr") / "geno/chr1"
    assert {p.name: p.read_bytes() for p in made.iterdir()} == {p.name: p.read_bytes() for p in expected.iterdir()}


def test_rerun_after_a_kill_leaves_no_parts(rerun):
    assert [str(p) for p in rerun.rglob("*") if "/parts" in str(p.relative_to(rerun.parent))
            or "/scratch" in str(p.relative_to(rerun.parent))] == []


@pytest.mark.parametrize("compress", ["false", "true"])
@pytest.mark.parametrize("sheetf", ["cohort.tsv", "own.tsv"])
def test_chromosome_without_a_call_fails_by_name(sheetf, compress, workflow, workdir):
    # However it is cut: in one VCF's ranges or over four VCFs; its parts empty, or packed of no row.
    shutil.copy(workdir / "panels/1.txt", workdir / "panels/chr3.txt")
    workflow.config(workdir, "empty.yaml", sheetf, "[chr1, chr3]", "ranges: 3", f"compress: {compress}")
    status, log = workflow.run(workdir, "empty.yaml")
    assert status != 0, "the workflow ran to its end"
    assert "chromosome chr3: no sample has a call on it" in log, log


@pytest.fixture(scope="module")
def failed(shared, workflow, build_dir):
    """A run with genotype files kept whose dupsieve refuses the lines of
    sample A on chr1 (the only ones with PL 120,0,150), which shares its VCF
    with B: its directory."""
    def make(d):
        workflow.workdir(d)
        failbin = d / "failbin"
        workflow.programs_but_dupsieve(failbin)
        (failbin / "dupsieve").write_text(
            '#!/bin/sh\nin=$(mktemp)\ncat > "$in"\n'
            'if grep -q \'120,0,150\' "$in"; then rm -f "$in"; echo "dupsieve: refused" >&2; exit 1; fi\n'
            f'exec < "$in"\nrm -f "$in"\nexec \'{build_dir}/filters/dupsieve\'\n')
        (failbin / "dupsieve").chmod(0o755)
        workflow.config(d, "fail.yaml", "mixed.tsv", "[chr1, chr2]", "keep_geno: true", bin=failbin)
        status, _ = workflow.run(d, "fail.yaml")
        (d / "status").write_text(f"{status}\n")
    return shared.get("runs/fail.yaml", make)


def test_failing_dupsieve_fails_its_job_naming_the_sample(failed):
    log = (failed / "fail.yaml.log").read_text()
    assert (failed / "status").read_text() != "0\n", "the workflow ran to its end"
    assert "dupsieve failed (status 1) on sample A, chromosome chr1: its diagnostics are in " \
           "out.fail.yaml/logs/geno/dupsieve.chr1.log" in log, log


def test_failing_dupsieve_names_no_other_sample(failed):
    assert [line for line in (failed / "fail.yaml.log").read_text().splitlines()
            if any(f"on sample {s}" in line for s in "BCD")] == []


def test_failing_dupsieve_keeps_its_diagnostic(failed):
    assert "A: dupsieve: refused" in (failed / "out.fail.yaml/logs/geno/dupsieve.chr1.log").read_text()


def test_failing_dupsieve_leaves_no_call_lines(failed):
    assert list((failed / "out.fail.yaml").rglob("*.calls")) == []

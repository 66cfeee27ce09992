#!/usr/bin/python3
"""One plan per run: the run the user started checks the data and cuts the
ranges, and its jobs, each run by a snakemake of its own as on a cluster
node (--cluster, here a shell on this machine), take the ranges from the
plan it left. The programs and bcftools are reached through wrappers that
note each run and whether a job ran it. Checked: no job cuts a range or
runs bcftools (which reads the first records for the checks), the run cuts each
chromosome once, the tables equal a local run's; a changed setting makes a
new plan that the jobs follow; a job without its run's plan fails, saying so.
Skipped without snakemake, bcftools or bgzip (failed in CI)."""

import os
import shutil
import subprocess
import tempfile

import pytest

from support import need

SRC = BUILD = None


@pytest.fixture(autouse=True)
def _dirs(source_dir, build_dir):
    global SRC, BUILD
    need("snakemake", "bcftools", "bgzip")
    SRC, BUILD = str(source_dir), str(build_dir)

CHROMS = ("chr1", "chr2")


def sh(cmd, cwd, **kw):
    return subprocess.run(cmd, cwd=cwd, shell=True, capture_output=True, text=True, **kw)


def cohort(work):
    """A cohort VCF of 8 samples on two chromosomes, its panels, its sheet; the wrappers in bin/
    (and bcftools in wrap/, before it on PATH) note `JOB PROGRAM ARGS` in runs.log, JOB being the
    job's mark (GC_JOB, which only the cluster's jobs have) or `run`."""
    os.makedirs(os.path.join(work, "panels"))
    os.makedirs(os.path.join(work, "bin"))
    os.makedirs(os.path.join(work, "wrap"))
    log = os.path.join(work, "runs.log")
    progs = {"callsplit": "vcf", "dupsieve": "filters", "lociweave": "merge", "panelstamp": "annotate",
             "freqgauge": "qc"}
    for name, where in progs.items():
        wrapper(os.path.join(work, "bin", name), os.path.join(BUILD, where, name), log)
    wrapper(os.path.join(work, "wrap", "bcftools"), shutil.which("bcftools"), log)
    run = sh("%s 8 3000 --chr --chroms 1,2 --seed 5 | bgzip > cohort.vcf.gz && bcftools index -t cohort.vcf.gz"
             % os.path.join(BUILD, "bench", "gencohort"), work)
    assert run.returncode == 0, run.stderr
    for c in CHROMS:
        sh("bcftools query -r %s -f '%%POS\\n' cohort.vcf.gz | awk '{ print %s, $1, 0.3 }' > panels/%s.txt"
           % (c, c[3:], c), work)
    names = sh("bcftools query -l cohort.vcf.gz", work).stdout.split()
    with open(os.path.join(work, "samples.tsv"), "w") as f:
        f.writelines("%s\tcohort.vcf.gz\n" % s for s in names)
    # The second chromosome first: the checks read its first records, which follow the first's, with bcftools.
    with open(os.path.join(work, "run.yaml"), "w") as f:
        f.write('samples: samples.tsv\nchromosomes: [%s]\nranges: 4\npanel: "panels/{chrom}.txt"\n'
                'bin: "%s"\noutdir: out\n' % (", ".join(reversed(CHROMS)), os.path.join(work, "bin")))


def wrapper(path, prog, log):
    with open(path, "w") as f:
        f.write('#!/bin/sh\necho "${GC_JOB:-run} %s $*" >> %s\nexec %s "$@"\n' % (os.path.basename(path), log, prog))
    os.chmod(path, 0o755)


def snakemake(work, *args, cluster=False):
    cmd = ["snakemake", "-s", os.path.join(SRC, "workflow", "Snakefile"), "--configfile", "run.yaml"]
    if cluster:
        # Each job's script run by a shell of its own, marked, in the background; snakemake
        # waits for the marker files it leaves.
        cmd += ["--cluster", """sh -c 'GC_JOB=job sh "$0" > /dev/null 2>&1 &'""", "--jobs", "4", "--latency-wait", "5"]
    else:
        cmd += ["--cores", "4"]
    env = dict(os.environ, PATH=os.path.join(work, "wrap") + os.pathsep + os.environ["PATH"],
               XDG_CACHE_HOME=os.path.join(work, ".cache"),
               # snakemake looks for its jobs' ends every second instead of every ten.
               CI="true")
    return subprocess.run(cmd + list(args), cwd=work, capture_output=True, text=True, env=env)


def runs(work):
    """The lines of runs.log as (job mark, program, arguments), and the log emptied."""
    path = os.path.join(work, "runs.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = [line.rstrip("\n").split(" ", 2) + [""] for line in f]
    os.remove(path)
    return [tuple(line[:3]) for line in lines]


def tables(work, out):
    found = {}
    for c in CHROMS:
        for kind in ("txt", "samples"):
            with open(os.path.join(work, out, "annotated", "%s.%s" % (c, kind)), "rb") as f:
                found[c, kind] = f.read()
    return found


def test_one_plan_per_run():
    work = tempfile.mkdtemp()
    try:
        cohort(work)
        local = snakemake(work, "--config", "outdir=local")
        assert local.returncode == 0, local.stderr
        runs(work)
        shutil.rmtree(os.path.join(work, ".snakemake", "genochain"))

        # Per setting of ranges: the run's cuts and checks outside the jobs, the jobs' programs.
        plans = set()
        for ranges in (4, 3):
            run = snakemake(work, "--config", "ranges=%d" % ranges, cluster=True)
            assert run.returncode == 0, run.stderr
            log = runs(work)
            in_jobs = [r for r in log if r[0] == "job"]
            assert [r for r in in_jobs if r[1] == "callsplit" and r[2].startswith("--cut")] == []
            assert [r for r in in_jobs if r[1] == "bcftools"] == []
            # The jobs ran the chain, in the ranges of the plan: ranges of each chromosome, a callsplit each.
            assert len([r for r in in_jobs if r[1] == "callsplit"]) == ranges * len(CHROMS), in_jobs
            cuts = [r for r in log if r[0] == "run" and r[1] == "callsplit" and r[2].startswith("--cut")]
            assert sorted(r[2].split()[3] for r in cuts) == sorted(CHROMS)
            assert any(r[0] == "run" and r[1] == "bcftools" for r in log)
            assert tables(work, "out") == tables(work, "local")
            plans.update(os.listdir(os.path.join(work, ".snakemake", "genochain")))
            assert len(plans) == {4: 1, 3: 2}[ranges], plans

        # A job whose run left no plan, as snakemake runs a job on a node.
        shutil.rmtree(os.path.join(work, ".snakemake", "genochain"))
        job = snakemake(work, "--mode", "2", "--nolock", "--dry-run")
        assert job.returncode != 0
        # A job of the cluster writes its errors to its standard output.
        assert "plan: cannot read %s" % os.path.join(work, ".snakemake", "genochain", "plan.") in job.stdout, job.stdout
        assert runs(work) == []
    finally:
        shutil.rmtree(work)


"""Helpers of the pytest cases: a check for the tools a case needs, a store
of work made once for all the cases that use it, and snakemake runs.
tests/conftest.py makes fixtures of them."""
import fcntl
import os
import shutil
import subprocess
import traceback
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parent.parent


def need(*tools):
    """Skips the case where one of the tools is missing; CI (CI=true)
    installs them all, and there a skip would hide the case: it fails."""
    for tool in tools:
        if shutil.which(tool) is None:
            if os.environ.get("CI") == "true":
                pytest.fail(f"{tool} is not installed")
            pytest.skip(f"{tool} is not installed")


class StepFailed(Exception):
    pass


class Shared:
    """Directories made once by whichever case asks first, under a lock, so
    that cases run side by side wait for the one that makes it. A step that
    failed fails every case that asks for it, with its first message, and is
    not tried again."""

    def __init__(self, root):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)

    def get(self, name, make):
        where = self.root / name
        where.parent.mkdir(parents=True, exist_ok=True)
        with open(f"{where}.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            failed = Path(f"{where}.failed")
            if failed.exists():
                raise StepFailed(f"{name}, made by another case, failed:\n{failed.read_text()}")
            if (where / ".done").exists():
                return where
            if where.exists():
                shutil.rmtree(where)
            where.mkdir()
            try:
                make(where)
            except BaseException:
                failed.write_text(traceback.format_exc())
                raise
            (where / ".done").touch()
        return where


def snakemake_env(workdir, path=None, **more):
    """The environment of a run from WORKDIR, with PATH before the PATH."""
    env = dict(os.environ, HOME=str(workdir), XDG_CACHE_HOME=str(Path(workdir) / ".cache"), **more)
    if path:
        env["PATH"] = f"{path}:{env['PATH']}"
    return env


def snakemake_command(workdir, configfile, *args):
    return ["snakemake", "-s", str(SOURCE / "workflow" / "Snakefile"), "--configfile", str(configfile),
            "-d", str(workdir), *map(str, args)]


def run_snakemake(workdir, configfile, *args, path=None, env=None, cores=4):
    """snakemake on the Snakefile with CONFIGFILE, from WORKDIR, its output
    in CONFIGFILE.log there; returns (exit status, that output). runs.log,
    which the test's callsplit wrapper writes, is removed first."""
    workdir = Path(workdir)
    (workdir / "runs.log").unlink(missing_ok=True)
    if cores:
        args = ("--cores", cores) + args
    with open(workdir / f"{configfile}.log", "w") as log:
        status = subprocess.call(snakemake_command(workdir, configfile, *args), cwd=workdir,
                                 env=snakemake_env(workdir, path, **(env or {})), stdout=log, stderr=subprocess.STDOUT)
    return status, (workdir / f"{configfile}.log").read_text(errors="replace")

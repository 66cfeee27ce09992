"""The README's recipes run as they stand there, so that a recipe that no
longer works fails the suite: the quick start (make demo, in a directory
shaped like a fresh clone whose build/ is the build under test), the
workflow for a cohort of one's own, the loop over callsplit --cut's ranges,
and the one-node SLURM cluster (as root, with SLURM installed, one cluster
on the machine at a time: under /tmp/slurm.lock). Besides: make demo where packages are missing and it is
not root names them and stops before anything is built or run.

Run by CTest (tests/CMakeLists.txt) with SOURCE_DIR and BUILD_DIR set:
    /usr/bin/python3 -m pytest tests/test_readme.py
"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readme_recipe import recipe  # noqa: E402

SRC = os.path.abspath(os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..")))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(SRC, "build")))
EXAMPLE = os.path.join(SRC, "examples", "data")
CHROMS = ("chr1", "chr2")


def skip(why):
    # CI installs everything: a skip there would hide the test.
    if os.environ.get("CI") == "true":
        pytest.fail("skipped in CI: " + why)
    pytest.skip(why)


def need(*groups):
    check = subprocess.run(["sh", os.path.join(SRC, ".ci", "packages.sh"), "--check", *groups],
                           capture_output=True, text=True)
    if check.returncode != 0:
        skip(check.stderr.strip())


def env(home, **more):
    """The environment of a reader's shell: no make of ours around it, a home of its own."""
    e = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "BUILD", "JOBS")}
    e.update(HOME=str(home), XDG_CACHE_HOME=os.path.join(str(home), ".cache"), **more)
    return e


def clone(where, odd=True):
    """A directory shaped like the top of a fresh clone: the sources' entries, and build/ the
    build under test (built already, so that make finds nothing to do). Its path holds a blank
    and a quote, as a user's directories may, unless odd is False."""
    top = os.path.join(str(where), "my clone's" if odd else "clone", "genochain")
    os.makedirs(top)
    for name in os.listdir(SRC):
        if name.startswith("build") or name in (".git", "results", ".snakemake"):
            continue
        os.symlink(os.path.join(SRC, name), os.path.join(top, name))
    os.symlink(BUILD, os.path.join(top, "build"))
    return top


def bash(text, cwd, environ, timeout=900):
    """The lines run as a reader's shell runs them, stopping at the first that fails."""
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=cwd, env=environ,
                          capture_output=True, text=True, timeout=timeout)


def told(run):
    return "status %d\n--- stdout\n%s\n--- stderr\n%s" % (run.returncode, run.stdout, run.stderr)


def direct_table(chrom):
    """The chromosome's annotated table of the example cohort, straight from the programs."""
    samples = subprocess.run(["bcftools", "query", "-l", os.path.join(EXAMPLE, "cohort.vcf.gz")],
                             capture_output=True, text=True, check=True).stdout.split()
    split = subprocess.Popen([os.path.join(BUILD, "vcf", "callsplit"), "--table", "-r", chrom,
                              os.path.join(EXAMPLE, "cohort.vcf.gz")],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    stamp = subprocess.run([os.path.join(BUILD, "annotate", "panelstamp"), str(len(samples)), "/dev/stdin",
                            os.path.join(EXAMPLE, "panels", chrom + ".txt")],
                           stdin=split.stdout, capture_output=True, check=True)
    split.stdout.close()
    assert split.wait() == 0
    return stamp.stdout


def assert_results(results):
    """The example cohort's annotated tables, equal to the programs' own, and its QC page."""
    for c in CHROMS:
        with open(os.path.join(results, "annotated", c + ".txt"), "rb") as f:
            table = f.read()
        assert table and table == direct_table(c), c
        with open(os.path.join(results, "qc", c + ".flagged.tsv")) as f:
            # The panel swaps the alleles of some sites: they are flagged.
            assert len(f.read().splitlines()) > 1, c
    with open(os.path.join(results, "qc", "report.html")) as f:
        page = f.read()
    assert all(c in page for c in CHROMS) and "data:image/png;base64," in page


def test_quick_start(tmp_path):
    need("build", "workflow")
    lines = recipe("quick-start").splitlines(keepends=True)
    # make test is the suite this test belongs to: run here, it would run itself.
    suite = [line for line in lines if line.split("#")[0].split() == ["make", "test"]]
    rest = [line for line in lines if line not in suite]
    assert len(suite) == 1 and rest, "the quick start is no longer make demo, then make test"
    top = clone(tmp_path)
    run = bash("".join(rest), top, env(tmp_path, JOBS="2"))
    assert run.returncode == 0, told(run)
    for made in ("results/annotated/chr1.txt", "results/qc/report.html"):
        assert made in run.stdout, told(run)
    assert_results(os.path.join(top, "results"))


def test_workflow_recipe(tmp_path):
    need("build", "workflow")
    top = clone(tmp_path)
    run = bash(recipe("workflow"), top, env(tmp_path))
    assert run.returncode == 0, told(run)
    assert os.access(os.path.join(str(tmp_path), ".local", "bin", "callsplit"), os.X_OK)
    assert_results(os.path.join(str(tmp_path), "cohort", "results"))


def test_cut_loop_recipe(tmp_path):
    """The loop over callsplit --cut's ranges, as written: its tables one after another are the
    chromosome's, records past the contig's stated length included."""
    need("build", "workflow")
    made = subprocess.run(
        "'%s' 20 20000 --chr --chroms 22 --seed 7 | sed 's/^##contig=<ID=chr22,length=[0-9]*>/"
        "##contig=<ID=chr22,length=2000000>/' | bgzip > cohort.vcf.gz && bcftools index -t cohort.vcf.gz"
        % os.path.join(BUILD, "bench", "gencohort"), shell=True, cwd=str(tmp_path), capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    path = dict(PATH=os.path.join(BUILD, "vcf") + os.pathsep + os.environ["PATH"])
    run = bash(recipe("cut-loop"), str(tmp_path), env(tmp_path, **path))
    assert run.returncode == 0, told(run)
    ranges = subprocess.run([os.path.join(BUILD, "vcf", "callsplit"), "--cut", "8", "-r", "chr22", "cohort.vcf.gz"],
                            cwd=str(tmp_path), capture_output=True, text=True, check=True).stdout.split()
    assert len(ranges) > 1 and ranges[-1].endswith("-"), ranges
    parts = "".join(open(os.path.join(str(tmp_path), "table.%s.txt" % r)).read() for r in ranges)
    whole = subprocess.run([os.path.join(BUILD, "vcf", "callsplit"), "--table", "-r", "chr22", "cohort.vcf.gz"],
                           cwd=str(tmp_path), capture_output=True, text=True, check=True).stdout
    last = int(whole.splitlines()[-1].split()[1])
    assert last > 2000000 and parts == whole, (last, len(parts), len(whole))


def test_demo_tells_a_failed_job(tmp_path):
    """make demo's run of the workflow, where a program fails: the failed job told, and a
    non-zero status."""
    need("build", "workflow")
    top = clone(tmp_path)
    build = os.path.join(str(tmp_path), "broken build")
    for d in ("vcf", "filters", "merge", "annotate", "qc"):
        os.makedirs(os.path.join(build, d))
        for name in os.listdir(os.path.join(BUILD, d)):
            os.symlink(os.path.join(BUILD, d, name), os.path.join(build, d, name))
    # callsplit fails in the ranges, where it makes the rows; the run's own cut goes through.
    split = os.path.join(build, "vcf", "callsplit")
    os.unlink(split)
    with open(split, "w") as f:
        f.write("#!/bin/sh\ncase \" $* \" in *\" --table \"*) echo 'callsplit: a fault of this test' >&2; exit 1 ;; esac\n"
                "exec '%s' \"$@\"\n" % os.path.join(BUILD, "vcf", "callsplit"))
    os.chmod(split, 0o755)
    run = subprocess.run(["sh", "examples/demo.sh", build, "2"], cwd=top, env=env(tmp_path),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode != 0, told(run)
    assert "Error in rule chromosome_" in run.stderr + run.stdout, told(run)


def test_demo_not_root_names_missing_packages():
    """Without bcftools and snakemake, and not root: the packages named with the command to
    install them, a non-zero status, and nothing built or run."""
    line = next(line for line in recipe("quick-start").splitlines() if line.split("#")[0].split() == ["make", "demo"])
    nobody = os.getuid() == 0
    if nobody and not shutil.which("setpriv"):
        skip("setpriv (util-linux) is needed to run make demo as nobody")
    # A directory nobody may enter, and a PATH of everything but the two programs.
    where = tempfile.mkdtemp(prefix="readme-demo.")
    try:
        os.chmod(where, 0o755)
        top = clone(where)
        os.unlink(os.path.join(top, "build"))
        user = pwd.getpwnam("nobody") if nobody else None
        if nobody:
            # So that a demo that went on would build and run here.
            os.chown(top, user.pw_uid, user.pw_gid)
        path = os.path.join(where, "bin")
        os.makedirs(path)
        for d in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
            for name in os.listdir(d) if os.path.isdir(d) else ():
                if name not in ("bcftools", "snakemake") and not os.path.lexists(os.path.join(path, name)):
                    os.symlink(os.path.join(d, name), os.path.join(path, name))
        command = ["bash", "-c", line]
        if nobody:
            command = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"] + command
        run = subprocess.run(command, cwd=top, env=env(where, PATH=path), capture_output=True, text=True, timeout=120)
        assert run.returncode != 0, told(run)
        message = [x for x in run.stderr.splitlines() if x.startswith("packages.sh: ")]
        assert len(message) == 1 and re.search(r"missing Debian packages: (.* )?snakemake bcftools(;| )", message[0]) \
            and "install them as root: apt-get install " in message[0], told(run)
        assert not os.path.exists(os.path.join(top, "build")) and not os.path.exists(os.path.join(top, "results"))
    finally:
        shutil.rmtree(where, ignore_errors=True)


def test_slurm_recipe(tmp_path):
    if os.getuid() != 0:
        skip("the SLURM daemons run as root")
    need("build", "workflow", "slurm")
    text = recipe("slurm")
    dirs = sorted(set(re.findall(r"/tmp/genochain-[a-z]+", text)))
    assert dirs, "the SLURM recipe no longer works in /tmp/genochain-*"
    cluster = next(d for d in dirs if "slurm" in d)
    # Snakemake 7 runs the profile's status.py by its path through the shell (and splits the
    # profile's commands with it): the README asks for a clone's path without blanks or quotes.
    top = clone(tmp_path, odd=False)
    # One cluster at a time on the machine: the recipe, and the clean-up of what an earlier
    # run of it left (or this one, where it stopped halfway), under the lock.
    script = r"""
    stop() { bash tests/slurm_cluster.sh stop "$1" > /dev/null 2>&1 || true; }
    stop "$1"
    rm -rf "$1" "$2"
    bash -e -o pipefail -c "$3" && status=0 || status=$?
    stop "$1"
    rm -rf "$1" "$2"
    exit $status
    """
    run = subprocess.run(["flock", "/tmp/slurm.lock", "bash", "-c", script, "bash", cluster,
                          " ".join(d for d in dirs if d != cluster) or "/nonexistent", text],
                         cwd=top, env=env(tmp_path), capture_output=True, text=True, timeout=1800)
    assert run.returncode == 0, told(run)
    # squeue's lines: the run's jobs, each COMPLETED.
    jobs = [x.split() for x in run.stdout.splitlines() if re.fullmatch(r"[0-9]+ gc\.\S+ \S+", x)]
    assert jobs and all(j[2] == "COMPLETED" for j in jobs), told(run)


def hidden_matplotlib(where):
    """PYTHONPATH under which Debian's Python finds all of its packages but matplotlib, as on a
    machine without python3-matplotlib."""
    site = os.path.join(where, "site")
    mirror = os.path.join(where, "dist")
    os.makedirs(mirror)
    for d in ("/usr/local/lib/python3/dist-packages", "/usr/lib/python3/dist-packages"):
        for name in os.listdir(d) if os.path.isdir(d) else ():
            if not name.startswith(("matplotlib", "mpl_toolkits")) and not os.path.lexists(os.path.join(mirror, name)):
                os.symlink(os.path.join(d, name), os.path.join(mirror, name))
    os.makedirs(site)
    with open(os.path.join(site, "sitecustomize.py"), "w") as f:
        f.write("import sys\nsys.path[:] = [p for p in sys.path if 'dist-packages' not in p] + [%r]\n" % mirror)
    return site


# What the example run lacks, whether the QC step is on, and the line that refuses it (None: the
# run goes on).
START_CHECKS = [
    ("bin without build/qc", ["bin=[build/vcf, build/filters, build/merge, build/annotate]"], False, True,
     r"bin: no program freqgauge in build/vcf, build/filters, build/merge, build/annotate"),
    ("bin without build/qc, no QC step", ["bin=[build/vcf, build/filters, build/merge, build/annotate]"], False,
     False, None),
    ("no matplotlib", [], True, True,
     r"qc: /\S+, which draws the QC pictures, has no matplotlib: install python3-matplotlib, or set qc: false"),
    ("no matplotlib, no QC step", [], True, False, None),
]


@pytest.mark.parametrize("case,settings,hide,qc,refusal", START_CHECKS, ids=[c[0] for c in START_CHECKS])
def test_start_checks(tmp_path, case, settings, hide, qc, refusal):
    """What a run needs is checked before any job: one line that names the setting; a run that
    does not need the thing goes on."""
    need("build", "workflow")
    top = clone(tmp_path)
    extra = {"PYTHONPATH": hidden_matplotlib(str(tmp_path))} if hide else {}
    run = subprocess.run(["snakemake", "-s", "workflow/Snakefile", "--cores", "1", "-n", "--config",
                          "qc=%s" % ("true" if qc else "false"), *settings],
                         cwd=top, env=env(tmp_path, **extra), capture_output=True, text=True, timeout=300)
    if refusal is None:
        assert run.returncode == 0, told(run)
    else:
        assert run.returncode != 0 and re.search("^" + refusal + "$", run.stdout + run.stderr, re.M), told(run)
        assert "rule chromosome_" not in run.stdout, told(run)


def test_configfile_of_ones_own_stands_alone(tmp_path):
    """A config file given with --configfile at the top of the clone, which leaves out the
    chromosomes and the panel, is refused for them: they are not the example cohort's of
    config/config.yaml, which would run the user's samples against the example panel."""
    need("build", "workflow")
    top = clone(tmp_path)
    sheet = tmp_path / "samples.tsv"
    sheet.write_text("sample\tvcf\nS1\t%s\n" % os.path.join(EXAMPLE, "cohort.vcf.gz"))
    mine = tmp_path / "my.yaml"
    mine.write_text("samples: %s\noutdir: %s\n" % (sheet, tmp_path / "out"))
    run = subprocess.run(["snakemake", "-s", "workflow/Snakefile", "--configfile", str(mine), "--cores", "1", "-n"],
                         cwd=top, env=env(tmp_path), capture_output=True, text=True, timeout=300)
    assert run.returncode != 0 and "'chromosomes' is a required property" in run.stdout + run.stderr, told(run)
    assert "rule chromosome_" not in run.stdout, told(run)

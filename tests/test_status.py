"""The slurm profile's status command (workflow/profiles/slurm/status.py)
against stand-ins for squeue, sacct and scontrol on PATH that answer from
files, slowly, not at all (they hang), with an error, or after forgetting
jobs; and the profile's job script, which leaves the record of a job's end
that status.py reads once the controller has forgotten the job.

Run: /usr/bin/python3 -B -m pytest tests/test_status.py
"""
import importlib.util
import os
import pathlib
import signal
import subprocess
import sys
import time
import types

import pytest
import yaml

PROFILE = pathlib.Path(__file__).resolve().parent.parent / "workflow" / "profiles" / "slurm"
STATUS = PROFILE / "status.py"
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("status", STATUS)
status_py = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(status_py)
TTL = status_py.TTL

# A stand-in notes each call, then does what the files named after it say:
# NAME.hang (it hangs), NAME.out (its answer, as it is when the call
# begins), NAME.delay (it waits so many seconds), NAME.fail (it fails with
# that text).
STANDIN = r"""#!/bin/sh
d=$(dirname "$0")
n=$(basename "$0")
echo "$n $*" >> "$d/calls"
if [ -e "$d/$n.hang" ]; then echo $$ >> "$d/hung"; exec sleep 600; fi
out=$(cat "$d/$n.out" 2> /dev/null)
[ ! -e "$d/$n.delay" ] || sleep "$(cat "$d/$n.delay")"
if [ -e "$d/$n.fail" ]; then cat "$d/$n.fail" >&2; exit 1; fi
[ -z "$out" ] || printf '%s\n' "$out"
"""

NOT_KEPT = "Slurm accounting storage is disabled\n"


class Scheduler:
    """Stand-ins in BIN, and the run's directory that status.py runs in."""

    def __init__(self, tmp):
        self.bin = tmp / "bin"
        self.run = tmp / "run"
        self.bin.mkdir()
        self.run.mkdir()
        for name in ("squeue", "sacct", "scontrol"):
            (self.bin / name).write_text(STANDIN)
            (self.bin / name).chmod(0o755)
        # scontrol hangs: status.py has no use for it.
        (self.bin / "scontrol.hang").touch()
        (self.bin / "sacct.fail").write_text(NOT_KEPT)
        self.env = dict(os.environ, PATH="%s:%s" % (self.bin, os.environ["PATH"]))
        self.listing({})

    def listing(self, jobs, cluster=""):
        """squeue's answer: JOBID -> STATE or (STATE, REASON, EXIT, STDOUT, NAME)."""
        lines = ["CLUSTER: %s" % cluster] if cluster else []
        for jobid, job in jobs.items():
            if isinstance(job, str):
                job = (job, "None", "0", "/out/%s.log" % jobid, "gc.rule.%s" % jobid)
            lines.append("%-10s|%-12s|%s|%s|%s|%s" % ((jobid,) + tuple(job)))
        (self.bin / "squeue.out").write_text("".join(line + "\n" for line in lines))

    def accounting(self, jobs):
        """sacct's answer: JOBID -> STATE (accounting is on from now)."""
        (self.bin / "sacct.fail").unlink(missing_ok=True)
        (self.bin / "sacct.out").write_text("".join("%s|%s|0:0|gc.rule\n" % j for j in jobs.items()))

    def behave(self, name, how, value=""):
        for other in ("hang", "delay", "fail"):
            (self.bin / ("%s.%s" % (name, other))).unlink(missing_ok=True)
        if how:
            (self.bin / ("%s.%s" % (name, how))).write_text(value)

    def calls(self, name):
        try:
            return [c for c in (self.bin / "calls").read_text().splitlines() if c.split(" ")[0] == name]
        except FileNotFoundError:
            return []

    def status(self, jobid, *options):
        p = subprocess.run([str(STATUS), *options, jobid], cwd=self.run, env=self.env,
                           capture_output=True, text=True, timeout=15)
        assert p.returncode == 0, p.stderr
        return p.stdout.strip(), p.stderr

    def settle(self):
        """Waits until no background query runs."""
        lock = self.run / ".snakemake" / "slurm_status.query"
        for _ in range(200):
            if not lock.exists():
                return
            with open(lock) as f:
                try:
                    import fcntl
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return
                except OSError:
                    time.sleep(0.05)
        raise AssertionError("a query still runs")

    def unhang(self):
        """Ends the hanging stand-ins this test started."""
        try:
            pids = (self.bin / "hung").read_text().split()
        except FileNotFoundError:
            return
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass

    def end(self, jobid, status, cluster="genochain"):
        """The profile's job script for job JOBID, its command ending with STATUS."""
        return jobscript("exit %d" % status, self.run, jobid, cluster)

    def stale(self):
        """Waits until the listing no longer answers."""
        self.settle()
        time.sleep(TTL + 0.2)


def jobscript(command, submitdir, jobid, cluster="genochain", cwd=None):
    text = (PROFILE / "jobscript.sh").read_text().format(properties="{}", exec_job=command)
    env = dict(os.environ, SLURM_JOB_ID=str(jobid), SLURM_SUBMIT_DIR=str(submitdir), SLURM_CLUSTER_NAME=cluster)
    return subprocess.run(["sh", "-c", text], cwd=cwd or submitdir, env=env, timeout=15).returncode


@pytest.fixture
def slurm(tmp_path):
    s = Scheduler(tmp_path)
    yield s
    s.unhang()
    s.settle()


# squeue shows the exit code as a wait status (768: exit 3; 15: signal 15).
@pytest.mark.parametrize("state, code, answer", [
    ("PENDING", "0", "running"), ("RUNNING", "0", "running"), ("COMPLETING", "0", "running"),
    ("REQUEUED", "0", "running"), ("SUSPENDED", "0", "running"), ("COMPLETED", "0", "success"),
    ("FAILED", "768", "failed, exit code 3:0"), ("CANCELLED", "15", "failed, exit code 0:15"),
    ("OUT_OF_MEMORY", "9", "failed, exit code 0:9"), ("TIMEOUT", "0", "failed, exit code 0:0"),
    ("NODE_FAIL", "0", "failed, exit code 0:0"), ("PREEMPTED", "0", "failed, exit code 0:0"),
])
def test_states_the_controller_lists(slurm, state, code, answer):
    slurm.listing({"7": (state, "None", code, "/out/7.log", "gc.rule.a=1,b=2")})
    got, err = slurm.status("7")
    assert got == answer.split(",")[0]
    if got == "failed":
        assert "job 7 (gc.rule.a=1,b=2) ended %s, %s; its output is in /out/7.log" % (
            state, answer.split(", ")[1]) in err


def test_a_recorded_success_outweighs_a_failure_state(slurm):
    # The job's command ended well; the job was ended afterwards (a node lost at its end).
    slurm.listing({"7": "NODE_FAIL"})
    assert slurm.end("7", 0) == 0
    assert slurm.status("7")[0] == "success"


def test_a_job_listed_again_after_its_record_is_running(slurm):
    # Requeued after a first run that failed: the listing says what runs now.
    slurm.end("7", 1)
    slurm.listing({"7": "PENDING"})
    assert slurm.status("7")[0] == "running"


def test_one_listing_answers_many_calls(slurm):
    # A controller that answers in a second; calls one at a time, as snakemake makes them.
    jobs = {str(j): "RUNNING" for j in range(100, 200)}
    slurm.listing(jobs)
    slurm.behave("squeue", "delay", "1")
    began = time.monotonic()
    answers = {slurm.status(j)[0] for j in jobs}
    took = time.monotonic() - began
    assert answers == {"running"}
    # One listing for each TTL seconds of calls at most, and one to start.
    assert 1 <= len(slurm.calls("squeue")) <= 1 + took / TTL


def test_concurrent_calls_make_one_query(slurm):
    jobs = {str(j): "RUNNING" for j in range(100, 120)}
    slurm.listing(jobs)
    slurm.behave("squeue", "delay", "1")
    calls = [subprocess.Popen([str(STATUS), j], cwd=slurm.run, env=slurm.env, stdout=subprocess.PIPE, text=True)
             for j in jobs]
    assert {c.communicate(timeout=15)[0].strip() for c in calls} == {"running"}
    assert len(slurm.calls("squeue")) == 1


@pytest.mark.parametrize("how, why", [
    ("hang", ""),
    ("fail", "squeue: slurm_load_jobs error: Unable to contact slurm controller (connect failure)"),
])
def test_a_silent_controller_leaves_jobs_running(slurm, how, why):
    slurm.listing({"7": "COMPLETED", "8": "FAILED"})
    slurm.behave("squeue", how, why[len("squeue: "):])
    for jobid in ("7", "8", "7", "9"):
        got, err = slurm.status(jobid)
        assert got == "running"
        assert "the controller does not answer about job %s" % jobid in err
        if why:
            assert why in err
    # One query at a time, and none again within TTL of a failed one.
    assert len(slurm.calls("squeue")) == 1
    # What the job's script recorded is known all the same.
    slurm.end("7", 0)
    slurm.end("8", 2)
    assert slurm.status("7")[0] == "success"
    got, err = slurm.status("8")
    assert got == "failed" and "job 8 ended with exit status 2, as its job script recorded" in err


def test_a_controller_that_answers_again(slurm):
    slurm.listing({"7": "COMPLETED"})
    slurm.behave("squeue", "fail", "slurm_load_jobs error: Socket timed out on send/recv operation")
    assert slurm.status("7")[0] == "running"
    slurm.behave("squeue", None)
    slurm.stale()
    assert slurm.status("7")[0] == "success"


def seen_running(slurm, jobid, *options):
    slurm.listing({jobid: "RUNNING"})
    assert slurm.status(jobid, *options)[0] == "running"
    slurm.listing({})
    slurm.stale()


@pytest.mark.parametrize("status, answer", [(0, "success"), (1, "failed"), (137, "failed")])
def test_a_forgotten_job_judged_by_its_record(slurm, status, answer):
    seen_running(slurm, "7")
    slurm.end("7", status)
    got, err = slurm.status("7")
    assert got == answer
    if answer == "failed":
        assert "job 7 (gc.rule.7) ended with exit status %d, as its job script recorded" % status in err


def test_a_record_late_on_a_shared_file_system(slurm):
    seen_running(slurm, "7")
    # Not there yet: the job is given --latency-wait seconds.
    for _ in range(3):
        assert slurm.status("7", "--latency-wait", "30")[0] == "running"
    slurm.end("7", 0)
    assert slurm.status("7", "--latency-wait", "30")[0] == "success"


def test_a_job_killed_by_the_scheduler_and_forgotten(slurm):
    # Cancelled, out of memory or out of time: its script recorded nothing.
    seen_running(slurm, "7")
    assert jobscript("kill -TERM $$", slurm.run, "7") != 0
    assert slurm.status("7", "--latency-wait", "30")[0] == "running"
    got, err = slurm.status("7", "--latency-wait", "0")
    assert got == "failed"
    assert "job 7 is known neither to the controller nor to accounting" in err


@pytest.mark.parametrize("state, answer", [("COMPLETED", "success"), ("OUT_OF_MEMORY", "failed"),
                                           ("CANCELLED", "failed")])
def test_an_end_seen_in_a_listing_outlives_it(slurm, state, answer):
    slurm.listing({"7": "RUNNING", "8": "RUNNING"})
    assert slurm.status("7")[0] == "running"
    # Job 8's call takes the listing in which job 7 has ended ...
    slurm.listing({"7": state, "8": "RUNNING"})
    slurm.stale()
    assert slurm.status("8")[0] == "running"
    # ... and then the controller forgets it, before 7 is asked about again.
    slurm.listing({"8": "RUNNING"})
    slurm.stale()
    assert slurm.status("7", "--latency-wait", "600")[0] == answer


def test_a_job_submitted_after_the_listing(slurm):
    slurm.listing({"7": "RUNNING"})
    assert slurm.status("7")[0] == "running"
    # Job 8 came after the listing that is still fresh: it is listed again, not taken as forgotten.
    slurm.listing({"7": "RUNNING", "8": "PENDING"})
    assert slurm.status("8", "--latency-wait", "0")[0] == "running"
    assert len(slurm.calls("squeue")) == 2


def test_a_job_submitted_while_a_listing_is_taken(slurm):
    slurm.listing({"7": "RUNNING"})
    slurm.behave("squeue", "delay", "1")
    first = subprocess.Popen([str(STATUS), "7"], cwd=slurm.run, env=slurm.env, stdout=subprocess.PIPE, text=True)
    for _ in range(200):
        if slurm.calls("squeue"):
            break
        time.sleep(0.01)
    # Job 8 is asked about while the listing that cannot show it is taken.
    slurm.listing({"7": "RUNNING", "8": "PENDING"})
    assert slurm.status("8", "--latency-wait", "0")[0] == "running"
    assert first.communicate(timeout=15)[0].strip() == "running"
    slurm.settle()
    assert slurm.status("8", "--latency-wait", "0")[0] == "running"


@pytest.mark.parametrize("state, answer", [("COMPLETED", "success"), ("CANCELLED by 0", "failed"),
                                           ("FAILED", "failed"), (None, "running")])
def test_accounting_judges_forgotten_jobs(slurm, state, answer):
    seen_running(slurm, "7")
    if state:
        slurm.accounting({"7": state})
    # The listing is asked first, then accounting: the answer may come a call later.
    answers = []
    for _ in range(10):
        answers.append(slurm.status("7")[0])
        if answers[-1] != "running":
            break
        slurm.settle()
    assert answers[-1] == answer
    assert set(answers[:-1]) <= {"running"}
    assert "--jobs=7" in slurm.calls("sacct")[-1]


def test_silent_accounting(slurm):
    seen_running(slurm, "7")
    slurm.behave("sacct", "hang")
    assert slurm.status("7")[0] == "running"
    assert slurm.status("7")[0] == "running"
    slurm.end("7", 0)
    assert slurm.status("7")[0] == "success"


def test_ids_of_another_cluster(slurm):
    slurm.listing({"7": "RUNNING"}, cluster="east")
    assert slurm.status("7;east")[0] == "running"
    assert "--clusters=east" in slurm.calls("squeue")[-1]
    slurm.listing({}, cluster="east")
    slurm.stale()
    # Job 7 of another cluster ended well: not this one's record.
    slurm.end("7", 0, cluster="west")
    assert slurm.status("7;east", "--latency-wait", "30")[0] == "running"
    slurm.end("7", 0, cluster="east")
    assert slurm.status("7;east", "--latency-wait", "30")[0] == "success"


@pytest.mark.parametrize("args", [[], ["7", "8"], [";east"], ["--latency-wait", "x", "7"], ["--latency-wait", "7"]])
def test_usage(slurm, args):
    p = subprocess.run([str(STATUS), *args], cwd=slurm.run, env=slurm.env, capture_output=True, text=True)
    assert (p.returncode, p.stdout) == (2, "")
    assert p.stderr.startswith("usage: status.py")


@pytest.mark.parametrize("command, record", [
    ("exit 0", "0 genochain\n"),
    ("exit 3", "3 genochain\n"),
    ("cd / && false", "1 genochain\n"),
    # The scheduler's SIGTERM ends the script itself: nothing is recorded.
    ("kill -TERM $$", None),
])
def test_the_job_script_records_the_end(tmp_path, command, record):
    submitted = tmp_path / "run"
    (submitted / ".snakemake" / "slurm_status").mkdir(parents=True)
    # A record left by an earlier job of the same id goes.
    (submitted / ".snakemake" / "slurm_status" / "42").write_text("0 genochain\n")
    elsewhere = tmp_path / "node"
    elsewhere.mkdir()
    jobscript(command, submitted, 42, cwd=elsewhere)
    path = submitted / ".snakemake" / "slurm_status" / "42"
    assert (path.read_text() if path.exists() else None) == record
    assert sorted(os.listdir(submitted / ".snakemake" / "slurm_status")) == (["42"] if record else [])


def test_a_record_of_an_earlier_job_of_the_same_id(slurm):
    # A cluster started afresh counts its ids from 1 again: an earlier run's job 7 left its record.
    seen_running(slurm, "7")
    slurm.end("7", 0)
    assert slurm.status("7")[0] == "success"
    # Job 7 of this run waits in the queue; the listing of an earlier call did not show it yet.
    slurm.listing({})
    slurm.stale()
    sbatch = slurm.bin / "sbatch"
    sbatch.write_text("#!/bin/sh\necho \"sbatch $*\" >> \"$(dirname \"$0\")/calls\"\necho 7\n")
    sbatch.chmod(0o755)
    profile = yaml.safe_load((PROFILE / "config.yaml").read_text())
    resources = types.SimpleNamespace(cpus=1, mem_mb=128, runtime=5)
    command = profile["cluster"].format(rule="range", wildcards="chrom=chr1", resources=resources)
    p = subprocess.run(["sh", "-c", command + " job.sh"], cwd=slurm.run, env=slurm.env, capture_output=True,
                       text=True, timeout=15)
    assert (p.returncode, p.stdout) == (0, "7\n"), p.stderr
    assert slurm.calls("sbatch")[-1].endswith("--output=.snakemake/slurm_logs/range/%j.log job.sh")
    got, err = slurm.status("7", "--latency-wait", "30")
    assert got == "running", err


def test_a_listed_end_of_an_earlier_job_of_the_same_id(slurm):
    # Job 7 of an earlier run was answered from a listing; then the cluster started afresh.
    slurm.listing({"7": "COMPLETED"})
    assert slurm.status("7")[0] == "success"
    slurm.stale()
    # Job 7 of this run waits in the queue.
    slurm.listing({"7": "PENDING"})
    assert slurm.status("7", "--latency-wait", "30")[0] == "running"
    slurm.listing({"7": ("FAILED", "None", "256", "/out/7.log", "gc.rule.7")})
    slurm.stale()
    assert slurm.status("7", "--latency-wait", "30")[0] == "failed"


def test_the_output_named_by_the_pattern_squeue_shows(slurm):
    # squeue may show sbatch --output's pattern rather than the file.
    slurm.listing({"7": ("CANCELLED", "None", "15", "/run/.snakemake/slurm_logs/qc/%j.log", "gc.qc.7")})
    got, err = slurm.status("7")
    assert got == "failed"
    assert "its output is in /run/.snakemake/slurm_logs/qc/7.log" in err

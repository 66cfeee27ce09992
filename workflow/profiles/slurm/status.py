#!/usr/bin/python3
# The system's interpreter, not the first python3 on PATH: this needs the
# standard library alone, and a version manager's python3 can take five
# times as long to start, which snakemake pays once per job every round.
"""snakemake's cluster status command for SLURM: prints running, success or
failed for the job id that sbatch --parsable printed (JOBID or JOBID;CLUSTER).

  status.py [--latency-wait SECONDS] JOBID

snakemake asks about its jobs one at a time, every round. The calls share
one listing of the user's jobs (squeue --states=all), kept in
.snakemake/slurm_status.json and taken again once it is TTL seconds old, by
one background query at a time (.snakemake/slurm_status.query is its lock).
A call waits for a fresh listing WAIT seconds at most: a slow controller
answers the calls that come after, a silent one leaves the job "running",
never "failed" (snakemake would delete the job's outputs).

The controller forgets an ended job after MinJobAge seconds. Such a job is
judged by what is known for sure, in this order: the record its job script
leaves in .snakemake/slurm_status/JOBID (its exit status; see jobscript.sh),
the end state a listing showed, accounting (sacct, where the cluster keeps
it). A job the scheduler killed (cancelled, out of memory or time) writes no
record; a record may take a while to show on a shared file system. So a
forgotten job with none of these is taken as running for --latency-wait
seconds from the listing that first missed it, and as failed after that.
"""
import fcntl
import json
import os
import sys
import time

TTL = 3           # seconds a listing answers for
WAIT = 2          # seconds a call waits for a listing
QUERY_LIMIT = 30  # seconds a query may take before it is stopped
KEEP = 3600       # seconds an ended job is remembered after it was last listed
STATE = ".snakemake/slurm_status.json"
LOCK = ".snakemake/slurm_status.lock"
QUERY = ".snakemake/slurm_status.query"
RECORDS = ".snakemake/slurm_status"

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_FED",
           "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD", "POWER_UP_NODE",
           "SPECIAL_EXIT"}
FAILED = {"BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
          "REVOKED", "TIMEOUT"}


def say(text):
    print("slurm status: " + text, file=sys.stderr)


class Locked:
    """An exclusive lock on a file, waited for until a deadline (None: not
    at all). held is False where it could not be had."""

    def __init__(self, path, deadline):
        self.path, self.deadline, self.fd, self.held = path, deadline, None, False

    def __enter__(self):
        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        except OSError:
            return self
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                self.held = True
                return self
            except OSError:
                if self.deadline is None or time.time() >= self.deadline:
                    return self
                time.sleep(0.01)

    def __exit__(self, *_):
        if self.fd is not None:
            os.close(self.fd)


def load():
    try:
        with open(STATE) as f:
            state = json.load(f)
    except (OSError, ValueError):
        state = {}
    for key in ("lists", "jobs", "asked"):
        state.setdefault(key, {})
    return state


def save(state):
    tmp = "%s.%d" % (STATE, os.getpid())
    try:
        with open(tmp, "w") as f:
            json.dump(state, f, separators=(",", ":"))
        os.replace(tmp, STATE)
    except OSError as e:
        say("cannot keep what it learnt in %s: %s" % (STATE, e.strerror))


def record(jobid, cluster):
    """The exit status the job's script recorded, or None."""
    try:
        with open(os.path.join(RECORDS, jobid)) as f:
            fields = f.read().split()
    except OSError:
        return None
    if not fields or not fields[0].lstrip("-").isdigit():
        return None
    # Ids are counted per cluster: a record of another cluster's job is not this one's.
    if cluster and len(fields) > 1 and fields[1] != cluster:
        return None
    return int(fields[0])


def ended(jobid, job, why):
    """The answer for a job that ended in a state other than COMPLETED."""
    what = ", ".join(x for x in (
        "exit code " + job["exit"] if job.get("exit") else "",
        "reason " + job["reason"] if job.get("reason", "None") != "None" else "") if x)
    say("job %s (%s) ended %s%s%s" % (
        jobid, job.get("name", "?"), job["state"], ", " + what if what else "",
        "; its output is in " + job["out"] if job.get("out") else "") + why)
    return "failed"


def judge(state, key, now, grace, last=False):
    """running, success or failed where what is known says so, else None:
    a fresher listing is needed (last: there will be none)."""
    jobid, _, cluster = key.partition(";")
    asked = state["asked"][key]
    listing = state["lists"].get(cluster, {})
    job = state["jobs"].get(cluster, {}).get(jobid)
    fresh = now - listing.get("at", 0) <= TTL
    if job and fresh and job["at"] == listing["at"] and job["state"] not in FAILED | {"COMPLETED"}:
        return "running"
    status = record(jobid, cluster)
    if status == 0:
        return "success"
    if job and job["state"] == "COMPLETED":
        return "success"
    if job and job["state"] in FAILED:
        return ended(jobid, job, "")
    # A record of a failure is taken where no listing shows the job again
    # (requeued): where one missed it, or where there is none to be had.
    gone = asked.get("gone")
    if status is not None and (gone is not None or last):
        say("job %s%s ended with exit status %d, as its job script recorded in %s/%s" % (
            jobid, " (%s)" % job["name"] if job and job.get("name") else "", status, RECORDS, jobid))
        return "failed"
    if gone is None:
        return None
    acct = asked.get("acct")
    if acct and acct["state"] == "COMPLETED":
        return "success"
    if acct and acct["state"] in FAILED:
        return ended(jobid, acct, " (accounting)")
    if now - gone < grace:
        return "running"
    say("job %s is known neither to the controller nor to accounting, and its job script recorded no end "
        "in %s within %g s: taken as failed (a job the scheduler ends, cancelled or out of memory or time, "
        "records none)" % (jobid, RECORDS, grace))
    return "failed"


def query(args):
    """The command's output, or (None, why) where it fails or outlasts
    QUERY_LIMIT (then it is stopped, with whatever it started)."""
    import signal
    import subprocess
    try:
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    except OSError as e:
        return None, "%s: %s" % (args[0], e.strerror)
    try:
        out, err = p.communicate(timeout=QUERY_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        return None, "%s gave no answer in %d s" % (args[0], QUERY_LIMIT)
    if p.returncode != 0:
        lines = err.strip().splitlines()
        return None, "%s: %s" % (args[0], lines[-1] if lines else "exit status %d" % p.returncode)
    return out, None


def log_name(pattern, jobid, name, user):
    """The file of a job's output, which squeue may show as sbatch --output's
    pattern (.snakemake/slurm_logs/RULE/%j.log)."""
    import re
    fill = {"j": jobid, "J": jobid, "A": jobid, "x": name, "u": user, "%": "%"}
    return re.sub(r"%([jJAxu%])", lambda m: fill[m.group(1)], pattern)


def clusters_of(state):
    return {key.partition(";")[2] for key, asked in state["asked"].items() if "done" not in asked}


def keep(change):
    """Applies change to the state under its lock, and saves it."""
    with Locked(LOCK, time.time() + QUERY_LIMIT) as held:
        if held.held:
            state = load()
            change(state)
            save(state)


def refresh():
    """Lists the user's jobs on each cluster asked about and keeps the
    listing; then asks accounting about the jobs the controller has
    forgotten."""
    with Locked(QUERY, None) as lock:
        if not lock.held:
            return 0  # another query runs
        import getpass
        user = getpass.getuser()
        for cluster in sorted(clusters_of(load())):
            on = ["--clusters=" + cluster] if cluster else []
            began = time.time()
            os.ftruncate(lock.fd, 0)
            os.pwrite(lock.fd, b"%f\n" % began, 0)
            out, why = query(["squeue", "--noheader", "--states=all", "--user=" + user] + on +
                             ["--Format=JobID:|,State:|,Reason:|,exit_code:|,STDOUT:|,Name:"])
            if out is None:
                keep(lambda state: state["lists"].setdefault(cluster, {}).update(failed={"at": began, "why": why}))
                continue
            listed = {}
            for line in out.splitlines():
                fields = line.split("|", 5)
                if len(fields) == 6 and not line.startswith("CLUSTER: "):
                    jobid, st, reason, code, stdout, name = (x.strip() for x in fields)
                    # squeue shows the wait status; accounting, exit code and signal.
                    if code.isdigit():
                        code = "%d:%d" % (int(code) >> 8 & 0xff, int(code) & 0x7f)
                    listed[jobid] = {"state": st.split(" ")[0], "reason": reason, "exit": code,
                                     "out": log_name(stdout, jobid, name, user), "name": name, "at": began}
            forgotten = []

            def listing(state):
                now = time.time()
                state["lists"][cluster] = {"at": began}
                jobs = state["jobs"].setdefault(cluster, {})
                jobs.update(listed)
                live = set()
                for key, asked in state["asked"].items():
                    jobid, _, c = key.partition(";")
                    if c == cluster and "done" not in asked:
                        live.add(jobid)
                        # Asked about before the listing began, and not in it.
                        if asked["first"] <= began and jobid not in listed:
                            asked.setdefault("gone", began)
                            forgotten.append(jobid)
                # Ended jobs are remembered for a while after they were
                # last listed; jobs asked about until they are answered for.
                for jobid in [j for j, job in jobs.items() if now - job["at"] > KEEP and j not in live]:
                    del jobs[jobid]
            keep(listing)
            if not forgotten:
                continue
            got, _ = query(["sacct", "--noheader", "--parsable2", "--allocations"] + on +
                           ["--jobs=" + ",".join(forgotten), "--format=JobID,State,ExitCode,JobName"])
            acct = {}
            for line in (got or "").splitlines():
                fields = line.split("|", 3)
                if len(fields) == 4 and fields[0] in forgotten:
                    acct[fields[0]] = {"state": fields[1].split(" ")[0], "exit": fields[2], "name": fields[3]}
            if acct:
                def accounting(state):
                    for key, asked in state["asked"].items():
                        jobid, _, c = key.partition(";")
                        if c == cluster and jobid in acct:
                            asked["acct"] = acct[jobid]
                keep(accounting)
    return 0


def start_query():
    """When the query that will answer began: one started here in the
    background (it outlives this call), or the one already running."""
    import subprocess
    with Locked(QUERY, None) as lock:
        if not lock.held:
            try:
                return float(os.pread(lock.fd, 64, 0) or 0)
            except (OSError, TypeError, ValueError):
                return 0
    began = time.time()
    try:
        subprocess.Popen([sys.executable, os.path.abspath(__file__), "--refresh"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as e:
        say("cannot start a query: %s" % e.strerror)
        return 0
    return began


def listed_since(cluster):
    """When the listing (or the failure to list) of the cluster last began."""
    listing = load()["lists"].get(cluster, {})
    return max(listing.get("at", 0), listing.get("failed", {}).get("at", 0))


def main(argv):
    grace = 60.0
    args = argv[1:]
    if args[:1] == ["--refresh"] and len(args) == 1:
        return refresh()
    if args[:1] == ["--latency-wait"] and len(args) == 3:
        try:
            grace = float(args[1])
        except ValueError:
            args = []
        args = args[2:]
    if len(args) != 1 or not args[0].partition(";")[0]:
        print("usage: status.py [--latency-wait SECONDS] JOBID", file=sys.stderr)
        return 2
    key = args[0]
    cluster = key.partition(";")[2]
    began = time.time()
    deadline = began + WAIT
    os.makedirs(RECORDS, exist_ok=True)
    answer = None
    with Locked(LOCK, deadline) as lock:
        state = load()
        if lock.held:
            now = time.time()
            # snakemake asks no more about a job once it is answered: a call
            # about an answered id is about a new job of that id (a cluster
            # started afresh counts from 1 again), which the listings taken
            # up to that answer do not show.
            done = state["asked"].get(key, {}).get("done")
            if done is not None:
                del state["asked"][key]
                jobid = key.partition(";")[0]
                jobs = state["jobs"].get(cluster, {})
                if jobid in jobs and jobs[jobid]["at"] <= done:
                    del jobs[jobid]
            first = key not in state["asked"]
            asked = state["asked"].setdefault(key, {"first": now})
            answer = judge(state, key, now, grace)
            if answer in ("success", "failed"):
                asked["done"] = now
            # Answered jobs, and jobs no longer asked about (a run that was
            # killed), are forgotten after a while.
            for k in [k for k, a in state["asked"].items()
                      if now - a.get("done", now) > KEEP or now - a.get("gone", now) > KEEP + grace]:
                del state["asked"][k]
            if first or answer in ("success", "failed"):
                save(state)
    if answer is None and lock.held:
        # A listing begun after the job was first asked about: one begun
        # before may miss a job just submitted.
        need = max(state["asked"][key]["first"], time.time() - TTL)
        # A query that began earlier (a controller slow or silent for a
        # while) is not waited for: it answers later calls. One that failed
        # is not made again within TTL.
        failed = state["lists"].get(cluster, {}).get("failed", {}).get("at", 0)
        if listed_since(cluster) < need and time.time() - failed > TTL and start_query() >= need:
            while time.time() < deadline and listed_since(cluster) < need:
                time.sleep(0.02)
        with Locked(LOCK, deadline + 1) as lock:
            if lock.held:
                state = load()
                if key in state["asked"]:
                    now = time.time()
                    answer = judge(state, key, now, grace, last=True)
                    if answer in ("success", "failed"):
                        state["asked"][key]["done"] = now
                        save(state)
    if answer is None:
        failed = state["lists"].get(cluster, {}).get("failed", {})
        say("the controller does not answer about job %s%s: taken as still running" % (
            key, " (%s)" % failed["why"] if failed.get("at", 0) >= state["lists"].get(cluster, {}).get("at", 0)
            and failed.get("why") else ""))
        answer = "running"
    print(answer)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""snakemake's cluster status command for SLURM: prints running, success or
failed for the job id given.

It asks the controller (scontrol show job), which keeps ended jobs for
MinJobAge seconds, and then accounting (sacct), where the cluster keeps it.
A job neither knows is taken as failed: its outputs are checked no further,
and the rerun makes them again. A controller that does not answer is asked
again; while it stays silent the job counts as running, since snakemake
ends the whole run on a status command that fails.
"""
import re
import shutil
import subprocess
import sys
import time

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_FED",
           "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD", "POWER_UP_NODE"}


def run(args):
    try:
        p = subprocess.run(args, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout, p.stderr
    except (OSError, subprocess.TimeoutExpired) as e:
        return -1, "", str(e)


def from_controller(jobid):
    """The job's fields as scontrol shows them, {} for a job it does not
    know, None when it does not answer."""
    status, out, err = run(["scontrol", "show", "job", "--oneliner", jobid])
    if status == 0 and "JobState=" in out:
        line = out.splitlines()[0]
        fields = {}
        # The job's name holds '=' (its wildcards): fields are picked by key.
        for key in ("JobName", "JobState", "Reason", "ExitCode", "StdOut"):
            m = re.search(r"(?:^| )%s=(\S*)" % key, line)
            if m:
                fields[key] = m.group(1)
        return fields
    if "Invalid job id" in err:
        return {}
    return None


def from_accounting(jobid):
    """The job's state as accounting holds it, or None."""
    if not shutil.which("sacct"):
        return None
    status, out, _ = run(["sacct", "--noheader", "--parsable2", "--allocations", "--jobs", jobid,
                          "--format", "State,ExitCode"])
    if status != 0 or not out.strip():
        return None
    state, _, code = out.splitlines()[0].partition("|")
    return {"JobState": state.split(" ")[0], "ExitCode": code}


def say(text):
    print("slurm status: " + text, file=sys.stderr)


def main():
    if len(sys.argv) != 2:
        print("usage: status.py JOBID", file=sys.stderr)
        return 2
    # sbatch --parsable writes JOBID;CLUSTER where there are several clusters.
    jobid = sys.argv[1].split(";")[0]
    job = None
    for pause in (1, 2, 0):
        job = from_controller(jobid)
        if job is not None:
            break
        time.sleep(pause)
    if job is None:
        say("the controller does not answer about job %s: taken as still running" % jobid)
        print("running")
        return 0
    if not job:
        job = from_accounting(jobid)
        if job is None:
            say("job %s is known neither to the controller nor to accounting: taken as failed" % jobid)
            print("failed")
            return 0
    state = job["JobState"]
    if state in RUNNING:
        print("running")
    elif state == "COMPLETED":
        print("success")
    else:
        say("job %s (%s) ended %s, exit code %s%s%s" % (
            jobid, job.get("JobName", "?"), state, job.get("ExitCode", "?"),
            ", reason " + job["Reason"] if job.get("Reason", "None") != "None" else "",
            "; its output is in " + job["StdOut"] if job.get("StdOut") else ""))
        print("failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/bin/sh
# properties = {properties}
# The job's end, recorded for status.py, which reads it once the controller
# has forgotten the job: its exit status and cluster, in the run's
# .snakemake/slurm_status/JOBID (the directory snakemake submitted from).
# A record left by an earlier job of the same id goes first. A job the
# scheduler ends (cancelled, out of memory or time) dies with this shell,
# recording nothing. (The braces of this file are snakemake's: literal ones
# would be doubled.)
record=
if [ -n "$SLURM_JOB_ID" ] && [ -n "$SLURM_SUBMIT_DIR" ]; then
  record=$SLURM_SUBMIT_DIR/.snakemake/slurm_status/$SLURM_JOB_ID
  mkdir -p "$SLURM_SUBMIT_DIR/.snakemake/slurm_status"
  rm -f "$record"
fi
({exec_job})
status=$?
if [ -n "$record" ]; then
  printf '%s %s\n' "$status" "$SLURM_CLUSTER_NAME" > "$record.$$" && mv -f "$record.$$" "$record"
fi
exit $status

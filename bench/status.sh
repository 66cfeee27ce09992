#!/usr/bin/env bash
# The slurm profile's status command as snakemake 7 calls it: once per job,
# one call after the other, for 100 queued jobs, against a stand-in squeue
# that answers in DELAY seconds (1 by default), then against one that hangs.
# Prints the seconds the 100 calls took, and how many listings they asked
# squeue for.
# Usage: bench/status.sh    (environment: CALLS DELAY)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=$here/../workflow/profiles/slurm/status.py
jobs=${CALLS:-100}
delay=${DELAY:-1}
work=$(mktemp -d)
trap 'kill $(cat "$work/hung" 2> /dev/null) 2> /dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/squeue" <<SH
#!/bin/sh
echo "\$*" >> $work/calls
if [ -e $work/hang ]; then echo \$\$ >> $work/hung; exec sleep 600; fi
sleep $delay
seq 1000 $((999 + jobs)) | sed 's/\$/|PENDING|Resources|0|\/out|gc.job/'
SH
chmod +x "$work/bin/squeue"
export PATH=$work/bin:$PATH
for controller in "answers in $delay s" hangs; do
  [ "$controller" = hangs ] && touch "$work/hang"
  rm -rf "$work/run" "$work/calls"
  mkdir "$work/run"
  cd "$work/run"
  began=$(date +%s%N)
  for ((j = 1000; j < 1000 + jobs; j++)); do
    [ "$("$status" "$j" 2> /dev/null)" = running ] || { echo "job $j: not running"; exit 1; }
  done
  took=$((($(date +%s%N) - began) / 1000000))
  printf '%d calls, squeue %s: %d.%03d s, %d listings\n' "$jobs" "$controller" $((took / 1000)) $((took % 1000)) \
    "$(wc -l < "$work/calls")"
  cd "$work"
done

#!/usr/bin/env bash
# A run of the workflow as a timeline: where its wall time goes between
# snakemake's start and its end.
#
# The run's programs are called through small wrappers that note, for each
# call, its start and end (bash's $EPOCHREALTIME, no fork) in one log:
# bcftools (the checks of the VCFs' indexes and first records), callsplit
# (--cut: the ranges; otherwise a range job), and the cat and mv of the
# join (those naming parts/). The phases, in seconds from the start:
#
#   start   snakemake's start to the first check (Python, the Snakefile, the sheet)
#   checks  the first check's start to the last one's end
#   cut     callsplit --cut, each chromosome's ranges
#   plan    from the cut to the first job (the DAG, the jobs' resources)
#   jobs    the first range job's start to the last one's end, with how many
#           of the cores they kept busy on average, and the gaps
#           (time with fewer jobs running than cores while some were left)
#   join    the concatenation of the parts, from its first start to its last end;
#           where a chromosome's job joins its ranges' parts itself as they
#           end (a run on one machine), the join runs beside the ranges: what
#           is told is its time after the last range ended, up to the last
#           table in place (the time of its .samples file, written just
#           before the table is moved in)
#   end     from the last event to snakemake's exit (clean-up, the summary)
#
# and a line per job (its range, start, end, seconds).
#
# Usage: bench/timeline.sh BUILD_DIR WORKDIR [snakemake options...]
# WORKDIR holds config.yaml (its bin: is replaced by the wrappers, which
# call the programs of BUILD_DIR); the outdir and .snakemake are removed
# first. The snakemake options follow, e.g. --cores 8 wf/annotated/22.txt.
# Environment: TIMELINE_JOBS=0 leaves out the line per job; TIMELINE_CONFIG
# adds settings to --config (e.g. "ranges=16 qc=false": snakemake takes
# one --config only).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
cores=1
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --cores | -c | -j | --jobs) cores=${args[i + 1]} ;;
    --cores=* | --jobs=*) cores=${args[i]#*=} ;;
  esac
done

shims=$work/.timeline
rm -rf "$shims" && mkdir -p "$shims/bin" "$shims/path"
log=$shims/events
: > "$log"
# shim DIR NAME REAL: a wrapper that runs REAL and notes the call.
shim() {
  cat > "$1/$2" <<EOF
#!/bin/bash
t0=\$EPOCHREALTIME
"$3" "\$@"
s=\$?
printf '%s %s %s %s\n' "\$t0" "\$EPOCHREALTIME" "$2" "\$*" >> "$log"
exit \$s
EOF
  chmod +x "$1/$2"
}
for prog in vcf/callsplit filters/dupsieve merge/lociweave annotate/panelstamp qc/freqgauge; do
  [ -x "$build/$prog" ] && shim "$shims/bin" "$(basename "$prog")" "$build/$prog"
done
for prog in bcftools cat mv; do
  shim "$shims/path" "$prog" "$(command -v "$prog")"
done

cd "$work"
outdir=$(awk -F': *' '$1 == "outdir" { print $2 }' config.yaml)
rm -rf "${outdir:-results}" .snakemake
t0=$EPOCHREALTIME
PATH=$shims/path:$PATH snakemake -s "$src/workflow/Snakefile" --configfile config.yaml \
  --config bin="$shims/bin" ${TIMELINE_CONFIG:-} --quiet "${args[@]}" > "$shims/snakemake.out" 2>&1 \
  || { cat "$shims/snakemake.out"; exit 1; }
t1=$EPOCHREALTIME
# The tables in place, as events of their own: the time each .samples file was written.
for f in "${outdir:-results}"/annotated/*.samples "${outdir:-results}"/tables/*.samples; do
  [ -e "$f" ] && printf '%s %s placed %s\n' "$(stat -c %.6Y "$f")" "$(stat -c %.6Y "$f")" "$f" >> "$log"
done

awk -v t0="$t0" -v t1="$t1" -v cores="$cores" -v jobs="${TIMELINE_JOBS:-1}" '
  function span(name, a, b) { printf "%-7s %8.3f %8.3f %8.3f s\n", name, a - t0, b - t0, b - a }
  function range(args,   i, n, f) {
    n = split(args, f, " ")
    for (i = 1; i < n; i++) if (f[i] == "-r") return f[i + 1]
    return "?"
  }
  {
    kind = ""
    if ($3 == "bcftools") kind = "checks"
    else if ($3 == "callsplit" && $0 ~ / --cut /) kind = "cut"
    else if ($3 == "callsplit" || $3 == "dupsieve" || $3 == "lociweave" || $3 == "panelstamp" || $3 == "freqgauge") kind = "jobs"
    else if (($3 == "cat" || $3 == "mv") && $0 ~ /\/parts\//) kind = "join"
    else if ($3 == "placed") kind = "placed"
    if (kind == "") next
    if (!(kind in first) || $1 < first[kind]) first[kind] = $1
    if (!(kind in last) || $2 > last[kind]) last[kind] = $2
    if ($2 > end) end = $2
    if (kind == "jobs" && $3 == "callsplit") { n++; js[n] = $1; je[n] = $2; jr[n] = range($0); busy += $2 - $1 }
  }
  END {
    printf "%-7s %8s %8s %8s\n", "phase", "from", "to", "seconds"
    startend = ("checks" in first) ? first["checks"] : ("cut" in first) ? first["cut"] : first["jobs"]
    span("start", t0, startend)
    if ("checks" in first) span("checks", first["checks"], last["checks"])
    if ("cut" in first) span("cut", first["cut"], last["cut"])
    span("plan", ("cut" in last) ? last["cut"] : startend, first["jobs"])
    span("jobs", first["jobs"], last["jobs"])
    # The gaps: over the jobs phase, the core-seconds left idle while jobs were still to start.
    m = 0
    for (i = 1; i <= n; i++) { m++; ev[m] = js[i] " 1"; m++; ev[m] = je[i] " -1" }
    # insertion sort of the events by time (a few hundred at most)
    for (i = 2; i <= m; i++) { x = ev[i]; split(x, xa, " "); j = i - 1
      while (j > 0) { split(ev[j], ya, " "); if (ya[1] + 0 <= xa[1] + 0) break; ev[j + 1] = ev[j]; j-- }
      ev[j + 1] = x }
    running = 0; started = 0; idle = 0; prev = first["jobs"]
    for (i = 1; i <= m; i++) { split(ev[i], e, " ")
      if (started < n && running < cores) idle += (cores - running) * (e[1] - prev)
      running += e[2]; if (e[2] > 0) started++; prev = e[1] }
    printf "        %d range jobs, %.2f of %d cores busy on average, %.2f core-seconds idle with jobs waiting\n",
      n, busy / (last["jobs"] - first["jobs"]), cores, idle
    if ("join" in first) span("join", first["join"], last["join"])
    else if ("placed" in last && last["placed"] > last["jobs"]) {
      span("join", last["jobs"], last["placed"])
      print "        in the chromosome jobs, beside their ranges: the time after the last range ended"
    } else print "join    (none)"
    span("end", end, t1)
    span("total", t0, t1)
    if (jobs != 0) for (i = 1; i <= n; i++) printf "  job %-24s %8.3f %8.3f %8.3f s\n", jr[i], js[i] - t0, je[i] - t0, je[i] - js[i]
  }' "$log"

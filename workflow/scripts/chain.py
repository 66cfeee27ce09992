"""One job's share of the chain over samples in several VCFs, run by snakemake's script directive.

range:  each VCF's records of one range (callsplit, -s its sheet samples),
        each sample's genotype file (dupsieve; callsplit --table itself for
        a VCF of one sample), then the range's table (lociweave) annotated
        (panelstamp), all in a scratch directory.
geno:   each sample's genotype file of one whole chromosome, kept.

callsplit's diagnostics of every VCF go to one log in the sheet's order of
the VCFs, as callsplit writes them; in range mode its counts of what it left
out (--stats) of every VCF go to one stats file, summed by sample and reason
(a site left out in two VCFs counts twice); dupsieve's go to one log, each
line behind its sample's name. A failing program fails the job, naming what it
failed on (every failing sample).
"""
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import callsplit_stats


class Failed(Exception):
    pass


def split(tools, reading, vcfs, members, region, scratch, threads, log, tables=None, stats=None):
    """Runs callsplit over every VCF; returns each sample's call-line file. With `tables`, a VCF
    of one sample writes that sample's table of one column instead, straight to tables[sample]:
    the sample's genotype file with a blank behind each line, which lociweave reads alike. With
    `stats` (a path and the samples' order), every VCF's counts of what callsplit left out, summed
    into that file. `reading`: callsplit's options of haploid calls and chromosome numbers."""
    def counts(i):
        return os.path.join(scratch, "stats.%d" % i)

    def one(i):
        cmd = [tools["callsplit"], *reading, "-r", region] + (["--regions-overlap", "pos"] if tables is not None else [])
        if stats is not None:
            cmd += ["--stats", counts(i)]
        names = "".join(s + "\n" for s in members[i])
        if tables is not None and len(members[i]) == 1:
            with open(tables[members[i][0]], "wb") as table:
                return None, subprocess.run(cmd + ["--table", "-s", "-", vcfs[i]], input=names.encode(),
                                            stdout=table, stderr=subprocess.PIPE)
        out = os.path.join(scratch, "calls", str(i))
        os.makedirs(out)
        return out, subprocess.run(cmd + ["-s", "-", "-o", out, vcfs[i]], input=names.encode(), capture_output=True)
    calls = {}
    with open(log, "w") as f, ThreadPoolExecutor(max_workers=threads) as pool:
        for i, (out, run) in enumerate(pool.map(one, range(len(vcfs)))):
            f.write(run.stderr.decode(errors="replace"))
            if run.returncode != 0:
                raise Failed("callsplit failed (status %d) on %s, region %s: its diagnostics are in %s"
                             % (run.returncode, vcfs[i], region, log))
            if out is not None:
                calls.update((s, os.path.join(out, s + ".calls")) for s in members[i])
    if stats is not None:
        try:
            callsplit_stats.add([counts(i) for i in range(len(vcfs))], *stats)
        except callsplit_stats.BadStats as e:
            raise Failed("callsplit --stats, region %s: %s" % (region, e))
    return calls


def sieve(tools, order, calls, genos, what, threads, log):
    """Runs dupsieve on each sample's call lines into genos[sample]."""
    def one(s):
        # A sample without a call line may have no file at all.
        src = calls[s] if os.path.exists(calls[s]) else os.devnull
        with open(src, "rb") as i, open(genos[s], "wb") as o:
            return subprocess.run([tools["dupsieve"]], stdin=i, stdout=o, stderr=subprocess.PIPE,
                                  text=True, errors="replace")
    failed = []
    with open(log, "w") as f, ThreadPoolExecutor(max_workers=threads) as pool:
        for s, run in zip(order, pool.map(one, order)):
            f.writelines("%s: %s\n" % (s, line) for line in run.stderr.splitlines())
            if run.returncode != 0:
                failed.append("dupsieve failed (status %d) on sample %s, %s: its diagnostics are in %s"
                              % (run.returncode, s, what, log))
    if failed:
        raise Failed("\n".join(failed))


def weave(tools, genos, panel, part, table, logs):
    """lociweave's table of the genotype files, annotated by panelstamp into part (the table kept in table)."""
    n = str(len(genos))
    with open(logs.lociweave, "w") as lw, open(logs.panelstamp, "w") as ps, open(part, "wb") as out:
        if table:
            with open(table, "wb") as t:
                status = subprocess.run([tools["lociweave"], n] + genos, stdout=t, stderr=lw).returncode
            if status != 0:
                raise Failed("lociweave failed (status %d): its diagnostics are in %s" % (status, logs.lociweave))
            stamp = subprocess.run([tools["panelstamp"], n, table, panel], stdout=out, stderr=ps).returncode
        else:
            merge = subprocess.Popen([tools["lociweave"], n] + genos, stdout=subprocess.PIPE, stderr=lw)
            stamp = subprocess.run([tools["panelstamp"], n, "/dev/stdin", panel], stdin=merge.stdout,
                                   stdout=out, stderr=ps).returncode
            merge.stdout.close()
            if merge.wait() != 0:
                raise Failed("lociweave failed (status %d): its diagnostics are in %s" % (merge.returncode, logs.lociweave))
        if stamp != 0:
            raise Failed("panelstamp failed (status %d): its diagnostics are in %s" % (stamp, logs.panelstamp))


def gauge(tools, n, panel, difference, part, output, log):
    """freqgauge on the range's annotated rows: the rows' summary and the samples' counts."""
    with open(output.summary, "wb") as out, open(log, "w") as err:
        status = subprocess.run([tools["freqgauge"], "-p", panel, "-s", output.counts, "-d", difference,
                                 "-f", output.flagged, "-g", output.tally, str(n), part],
                                stdout=out, stderr=err).returncode
    if status != 0:
        raise Failed("freqgauge failed (status %d): its diagnostics are in %s" % (status, log))


def pack(command, rows, part):
    """bgzip's BGZF of the rows, into part."""
    with open(rows, "rb") as i, open(part, "wb") as o:
        run = subprocess.run(command, stdin=i, stdout=o, stderr=subprocess.PIPE, text=True, errors="replace")
    if run.returncode != 0:
        raise Failed("bgzip failed (status %d) on %s: %s" % (run.returncode, rows, run.stderr.strip()))


def main(sm):
    p = sm.params
    vcfs = list(sm.input.vcfs)
    order = list(p.order)
    scratch = p.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        if p.mode == "range":
            what = "range %s" % p.region
            os.makedirs(os.path.join(scratch, "geno"))
            genos = {s: os.path.join(scratch, "geno", "%d.txt" % i) for i, s in enumerate(order)}
            calls = split(p.tools, p.reading, vcfs, p.members, p.region, scratch, sm.threads, sm.log.callsplit, genos,
                          (sm.output.stats, order))
            sieve(p.tools, [s for s in order if s in calls], calls, genos, what, sm.threads, sm.log.dupsieve)
            # Packed, the rows (and the table) are made in the scratch, read there by the QC step and
            # then packed.
            rows = os.path.join(scratch, "annotated") if p.pack else sm.output.part
            table = sm.output.get("table")
            if table and p.pack:
                table = os.path.join(scratch, "table")
            weave(p.tools, [genos[s] for s in order], sm.input.panel, rows, table, sm.log)
            if sm.output.get("summary"):
                gauge(p.tools, len(order), sm.input.panel, p.difference, rows, sm.output, sm.log.freqgauge)
            if p.pack:
                pack(p.pack, rows, sm.output.part)
                if table:
                    pack(p.pack, table, sm.output.table)
        else:
            what = "chromosome %s" % p.region
            calls = split(p.tools, p.reading, vcfs, p.members, p.region, scratch, sm.threads, sm.log.callsplit)
            # Written in the scratch and moved into place whole: a job killed halfway leaves no
            # genotype files short of lines.
            done = os.path.join(scratch, "geno")
            os.makedirs(done)
            genos = {s: os.path.join(done, s + ".txt") for s in order}
            sieve(p.tools, order, calls, genos, what, sm.threads, sm.log.dupsieve)
            shutil.rmtree(sm.output.geno, ignore_errors=True)
            os.rename(done, sm.output.geno)
    except Failed as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main(snakemake)  # noqa: F821 (snakemake's script directive defines it)

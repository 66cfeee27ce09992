"""The per-sample genotype files of one whole chromosome over samples in several VCFs (keep_geno),
run by snakemake's script directive: callsplit on each VCF (-s its sheet samples), then dupsieve on
each sample's call lines, kept in geno/{chrom}/.

callsplit's diagnostics of every VCF go to one log in the sheet's order of the VCFs, as callsplit
writes them; dupsieve's go to one log, each line behind its sample's name. A failing program fails
the job, naming what it failed on (every failing sample).
"""
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


class Failed(Exception):
    pass


def split(tools, reading, vcfs, members, region, scratch, threads, log):
    """Runs callsplit over every VCF; returns each sample's call-line file. `reading`: callsplit's
    options of haploid calls and chromosome numbers."""
    def one(i):
        out = os.path.join(scratch, "calls", str(i))
        os.makedirs(out)
        names = "".join(s + "\n" for s in members[i])
        return out, subprocess.run([tools["callsplit"], *reading, "-r", region, "-s", "-", "-o", out, vcfs[i]],
                                   input=names.encode(), capture_output=True)
    calls = {}
    with open(log, "w") as f, ThreadPoolExecutor(max_workers=threads) as pool:
        for i, (out, run) in enumerate(pool.map(one, range(len(vcfs)))):
            f.write(run.stderr.decode(errors="replace"))
            if run.returncode != 0:
                raise Failed("callsplit failed (status %d) on %s, region %s: its diagnostics are in %s"
                             % (run.returncode, vcfs[i], region, log))
            calls.update((s, os.path.join(out, s + ".calls")) for s in members[i])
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


def main(sm):
    p = sm.params
    vcfs = list(sm.input.vcfs)
    order = list(p.order)
    scratch = p.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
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

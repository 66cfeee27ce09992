#!/usr/bin/python3
"""callsplit's counts of what it left out, from the files of callsplit --stats:

    sample<TAB>reason<TAB>count
    <TAB>REASON<TAB>N           N sites left out for every sample
    SAMPLE<TAB>REASON<TAB>N     that sample's records (its genotypes) left out

The sites' lines name no sample, which no sample can be: callsplit refuses
a VCF with an unnamed sample, and any name ("*" too) may be a sample's.

A sample's lines count the sites left out as well, once for each sample. A
reason is whatever words callsplit gives it: nothing here knows any of them.

    callsplit_stats.py STATS ...

prints in one line what the files left out, summed;

    callsplit_stats.py --chromosome CHROM WHERE STATS ...

the message of a chromosome without a call, WHERE naming its files.
"""

import sys

USAGE = "usage: callsplit_stats.py [--chromosome CHROM WHERE] STATS ..."
HEADER = "sample\treason\tcount"
SITES = ""


class BadStats(Exception):
    pass


def lines(path):
    """The (sample, reason, count) lines of a stats file, in its order."""
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
    except OSError as e:
        raise BadStats("cannot read %s: %s" % (path, e.strerror))
    if not text or text[0] != HEADER:
        raise BadStats("%s:1: expected the header %r of callsplit --stats" % (path, HEADER))
    for k, line in enumerate(text[1:], 2):
        fields = line.split("\t")
        if len(fields) != 3 or not fields[1] or not fields[2].isdigit():
            raise BadStats("%s:%d: expected a sample, a reason and a count, tab-separated, found %r" % (path, k, line))
        out.append((fields[0], fields[1], int(fields[2])))
    return out


def add(paths, out_path, order):
    """The files' counts summed by sample and reason into one file: the site lines first, then the
    samples in `order` (a sample the files name that `order` lacks goes behind), each sample's
    reasons in the order they first appear."""
    sums = {}
    for path in paths:
        for sample, reason, n in lines(path):
            row = sums.setdefault(sample, {})
            row[reason] = row.get(reason, 0) + n
    rank = {s: k for k, s in enumerate([SITES] + list(order))}
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(HEADER + "\n")
        for sample in sorted(sums, key=lambda s: rank.get(s, len(rank))):
            f.writelines("%s\t%s\t%d\n" % (sample, r, n) for r, n in sums[sample].items() if n)


def left_out(paths):
    """({reason: sites}, {reason: genotypes}) summed over the files, the reasons in the order they
    first appear. A reason that a file gives for sites counts there as sites only: its samples'
    lines in that file repeat the sites for every sample."""
    sites, genotypes = {}, {}
    for path in paths:
        got = lines(path)
        site_reasons = {r for s, r, _ in got if s == SITES}
        for sample, reason, n in got:
            if sample == SITES:
                sites[reason] = sites.get(reason, 0) + n
            elif reason not in site_reasons:
                genotypes[reason] = genotypes.get(reason, 0) + n
    return sites, genotypes


def told(sites, genotypes):
    """What was left out, in words: "sites: 3 multi-allelic; genotypes: 40 uncalled, 2 phased"."""
    def some(by):
        return ", ".join("%d %s" % (n, r) for r, n in by.items())
    parts = [what + ": " + some(by) for what, by in (("sites", sites), ("genotypes", genotypes)) if by]
    return "callsplit left out " + ("; ".join(parts) if parts else "nothing")


def no_call(chrom, where, paths):
    """The message of a chromosome without a call, `where` naming its stats files for the user."""
    try:
        why = told(*left_out(paths))
    except BadStats as e:
        print("callsplit_stats: %s" % e, file=sys.stderr)
        why = "callsplit's counts unread"
    return "chromosome %s: no sample has a call on it: %s (by sample in %s)" % (chrom, why, where)


def main(argv):
    if argv[:1] == ["--chromosome"] and len(argv) >= 4:
        print(no_call(argv[1], argv[2], argv[3:]))
        return 0
    if not argv or argv[0] == "--chromosome":
        print(USAGE, file=sys.stderr)
        return 2
    try:
        print(told(*left_out(argv)))
    except BadStats as e:
        print("callsplit_stats: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

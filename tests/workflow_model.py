"""What the workflow should make of VCFs, worked out the plain way on whole
lists: the call-line rules, the repeated-position rule, the merge by
position and the panel lookup.

  workflow_model.py geno VCF CHROM SAMPLE          the sample's genotype file
  workflow_model.py table VCF CHROM SAMPLE...      the merged table
  workflow_model.py annotated PANEL VCF CHROM SAMPLE...
      the annotated table; each SAMPLE may be VCF=SAMPLE to read another VCF
"""
import gzip
import re
import sys

NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")


def calls(vcf, chrom, sample):
    """(position, allele, allele, quality) of the sample's usable records on chrom; a position
    held by two or more records gives none."""
    out = []
    opener = gzip.open if vcf.endswith(".gz") else open
    with opener(vcf, "rt") as f:
        held = [line.split("\t")[1] for line in f if not line.startswith("#") and line.split("\t")[0] == chrom]
    repeated = {p for p in held if held.count(p) > 1}
    with opener(vcf, "rt") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if line.startswith("#CHROM"):
                col = cols.index(sample)
            if line.startswith("#") or cols[0] != chrom or "," in cols[4] or cols[1] in repeated:
                continue
            field = dict(zip(cols[8].split(":"), cols[col].split(":")))
            gt = re.fullmatch(r"([0-9]+)/([0-9]+)", field.get("GT", ""))
            values = [field.get(k, "") for k in ("AD", "DP", "GQ", "PL")]
            if gt and all(v and all(NUMBER.fullmatch(x) for x in v.split(",")) for v in values):
                out.append((int(cols[1]), int(gt[1]), int(gt[2]), float(values[2])))
    return out


def sieve(records):
    """Every record whose position no neighbour shares."""
    return [r for i, r in enumerate(records)
            if (i == 0 or records[i - 1][0] != r[0]) and (i + 1 == len(records) or records[i + 1][0] != r[0])]


def weave(samples):
    """Rows of (position, [(a, b) or None per sample], [quality or None per sample])."""
    at = [{r[0]: r for r in s} for s in samples]
    rows = []
    for pos in sorted(set().union(*at)):
        got = [a.get(pos) for a in at]
        rows.append((pos, [g and g[1:3] for g in got], [g and g[3] for g in got]))
    return rows


def number(chrom):
    return int(chrom[3:] if chrom.startswith("chr") else chrom)


def sources(default, args):
    return [tuple(a.split("=", 1)) if "=" in a else (default, a) for a in args]


def main(argv):
    mode = argv[1]
    if mode == "annotated":
        panel, argv = argv[2], argv[:2] + argv[3:]
    vcf, chrom, samples = argv[2], argv[3], sources(argv[2], argv[4:])
    n = number(chrom)
    genos = [sieve(calls(v, chrom, s)) for v, s in samples]
    if mode == "geno":
        for pos, a, b, q in genos[0]:
            print("%d %d %d %d %f" % (n, pos, a, b, q))
        return
    rows = weave(genos)
    freqs = {}
    if mode == "annotated":
        with open(panel) as f:
            for c, p, x in (line.split() for line in f):
                freqs.setdefault((int(c), int(p)), float(x))
    for pos, pairs, quals in rows:
        if mode == "table":
            print("%d %d " % (n, pos) + "".join("%d %d " % (p or (0, 0)) for p in pairs)
                  + "".join("-1. " if q is None else "%f " % q for q in quals))
        else:
            print(" ".join(["%d %d" % (n, pos)] + ["%d %d" % (p or (0, 0)) for p in pairs]
                           + ["%.4f" % (-1 if q is None else q) for q in quals]
                           + ["%.3f" % freqs.get((n, pos), 0)]))


if __name__ == "__main__":
    main(sys.argv)

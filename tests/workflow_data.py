"""The workflow's cases share a four-sample cohort VCF made with bcftools
(uncalled, half-called and phased genotypes, a multi-allelic site, missing
fields, a FORMAT in another order, a repeated position, a deletion, chrX), in
both naming styles, and VCFs of one sample each cut from it; panels; the
sample sheets; and wrappers of the programs. Each chromosome is cut into
ranges chosen here: a boundary just behind the repeated position, another
inside the deletion's reference bases, a range without a record, a last
range that ends before the last record.

Each workflow run is made in a directory of its own holding copies of that
data, so that runs side by side share no .snakemake directory; paths in the
configs and sheets are relative to it, as the messages the cases read are.
"""
import gzip
import os
import shutil
import struct
import subprocess
from pathlib import Path

from support import run_snakemake

LAYOUTS = {
    # name: (chromosome prefix, VCFs, sheet)
    "bare": ("", 1, "bare.tsv"),
    # One VCF however its path is spelt.
    "chr": ("chr", 1, "chr.tsv"),
    "own": ("chr", 4, "own.tsv"),
    # Two samples in the cohort VCF, two in VCFs of their own.
    "mixed": ("chr", 3, "mixed.tsv"),
}
RANGES = 7  # in all, on the two chromosomes of cut.*

# What the chain makes of the cohort, worked out by hand; 761, a position
# of two records, is left out for every sample.
EXPECTED = {
    1: """1 752 0 1 0 0 0 0 1 1 99.0000 35.0000 -1.0000 24.0000 0.144
1 780 0 0 0 1 0 0 1 1 -1.0000 40.0000 -1.0000 55.0000 0.031
1 802 0 0 1 1 0 1 0 0 21.0000 55.0000 60.0000 -1.0000 0.021
1 1000 0 1 1 1 0 1 0 0 50.0000 33.0000 48.0000 36.0000 0.250
1 1100 0 1 0 0 0 0 0 0 40.0000 -1.0000 -1.0000 -1.0000 0.000
1 1200 0 0 0 1 0 0 0 0 30.0000 70.0000 -1.0000 -1.0000 0.000""",
    2: """2 100 0 1 1 1 0 0 0 0 30.0000 33.0000 -1.0000 18.0000 0.500
2 250 1 1 0 0 0 1 0 0 60.0000 -1.0000 41.0000 -1.0000 0.125
2 400 0 1 0 0 1 1 0 1 35.0000 -1.0000 18.0000 62.0000 0.000""",
}

# The cohort, with @ for "" or "chr". No genotype of chromosome 3 makes a call line.
COHORT = """\
@1 752 . A G 50 PASS . GT:AD:DP:GQ:PL 0/1:5,3:8:99:120,0,150 0/0:9,0:9:35:0,27,300 ./.:0,0:0:0:0,0,0 1/1:0,8:8:24:200,24,0
@1 761 . C T 50 PASS . GT:AD:DP:GQ:PL 1/1:0,12:12:45:400,36,0 ./1:0,5:5:10:90,9,0 0/1:6,6:12:37:210,0,190 0|1:4,4:8:30:90,0,90
@1 761 . C G 50 PASS . GT:AD:DP:GQ:PL 0/1:6,6:12:37:210,0,190 0/0:10,0:10:30:0,30,300 ./. 0/1:3,3:6:20:60,0,60
@1 780 . A T 50 PASS . GT:AD:DP:GQ:PL . 0/1:3,3:6:40:90,0,90 0/1:2,2:4:.:50,0,50 1/1:0,9:9:55:300,27,0
@1 802 . G A 50 PASS . GT:DP:AD:PL:GQ 0/0:7:7,0:0,21,250:21 1/1:9:0,9:300,27,0:55 0/1:8:4,4:100,0,100:60 0/1:5:3,2
@1 900 . T A,C 50 PASS . GT:AD:DP:GQ:PL 1/2:0,4,4:8:18:100,90,80,0,70,60 0/1:5,3,0:8:30:90,0,90,100,100,100 0/0:8,0,0:8:40:0,24,240,24,240,240 0/2:4,0,4:8:25:90,90,90,0,90,90
@1 950 . G T 50 PASS . GT:AD:DP:PL 0/1:4,4:8:90,0,90 0/1:4,4:8:90,0,90 1/1:0,8:8:240,24,0 0/0:8,0:8:0,24,240
@1 1000 . A C 50 PASS . GT:AD:DP:GQ:PL 0/1:5,5:10:50:100,0,100 1/1:0,11:11:33:330,33,0 0/1:6,5:11:48:110,0,120 0/0:12,0:12:36:0,36,360
@1 1100 . TA T 50 PASS . GT:AD:DP:GQ:PL 0/1:5,5:10:40:100,0,100 ./. ./. ./.
@1 1200 . T G 50 PASS . GT:AD:DP:GQ:PL 0/0:10,0:10:30:0,30,300 0/1:5,6:11:70:130,0,120 ./.:.:.:.:. 1|1:0,9:9:27:270,27,0
@2 100 . T C 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4:8:30:90,0,90 1/1:0,7:7:33:200,21,0 ./. 0/0:6,0:6:18:0,18,200
@2 250 . A C 50 PASS . GT:AD:DP:GQ:PL 1/1:0,9:9:60:300,27,0 ./.:0,0:0:0:0,0,0 0/1:5,4:9:41:120,0,140 0|0:7,0:7:21:0,21,210
@2 400 . G A 50 PASS . GT:AD:DP:GQ:PL 0/1:3,4:7:35:100,0,90 0/0:.:.:.:. 1/1:0,6:6:18:180,18,0 0/1:5,5:10:62:140,0,130
@3 50 . A G 50 PASS . GT:AD:DP:GQ:PL ./. 0/1:.:.:.:. 0|1:4,4:8:30:90,0,90 ./1:0,4:4:12:90,12,0
@X 500 . A G 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90 0/1:4,4:8:30:90,0,90
"""

FORMATS = [("GT", "1", "String", "genotype"), ("AD", "R", "Integer", "depths"), ("DP", "1", "Integer", "depth"),
           ("GQ", "1", "Integer", "quality"), ("PL", "G", "Integer", "likelihoods")]


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def write_cohort(prefix, path):
    """The cohort VCF, plain at PATH less .gz and bgzipped at PATH. The chr
    style names its contigs (chr22 has no record); the bare style leaves
    that to the index."""
    text = "##fileformat=VCFv4.2\n"
    if prefix:
        text += "".join(f"##contig=<ID=chr{c},length=100000>\n" for c in ("1", "2", "3", "X", "22"))
    text += "".join(f'##FORMAT=<ID={i},Number={n},Type={t},Description="{d}">\n' for i, n, t, d in FORMATS)
    text += "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT A B C D\n".replace(" ", "\t")
    text += "".join(prefix + line[1:].replace(" ", "\t") + "\n" for line in COHORT.splitlines())
    plain = Path(str(path)[:-3])
    plain.write_text(text)
    sh("bcftools", "view", "-Oz", "-o", str(path), str(plain), stderr=subprocess.DEVNULL)


def sheet(path, *vcfs):
    Path(path).write_text("sample\tvcf\n" + "".join(f"{s}\t{v}\n" for s, v in zip("ABCD", vcfs)))


def make_data(build, d):
    # bin/callsplit notes each run in runs.log (in the run's directory)
    # before it starts the program, and answers the workflow's --cut N -r
    # CHROM with the ranges in cut.CHROM where there is such a file;
    # realbin holds the programs themselves.
    bin, realbin = d / "bin", d / "realbin"
    bin.mkdir()
    realbin.mkdir()
    programs = {p: build / p for p in ("filters/dupsieve", "merge/lociweave", "annotate/panelstamp", "qc/freqgauge",
                                       "vcf/callsplit")}
    for p, target in programs.items():
        if not p.endswith("callsplit"):
            os.symlink(target, bin / Path(p).name)
        os.symlink(target, realbin / Path(p).name)
    (bin / "callsplit").write_text(
        "#!/bin/sh\n"
        f'if [ "$1" = --cut ]; then [ -f "{d}/cut.$4" ] && exec cat "{d}/cut.$4"; else echo "$@" >> runs.log; fi\n'
        f'exec "{build}/vcf/callsplit" "$@"\n')
    (bin / "callsplit").chmod(0o755)
    for pre in ("", "chr"):
        # The last range ends before the last record, as a ##contig length short of the records makes it.
        (d / f"cut.{pre}1").write_text("".join(f"{pre}{r}\n" for r in
                                               ("1:1-761", "1:762-800", "1:801-801", "1:802-1100", "1:1101-1150")))
        (d / f"cut.{pre}2").write_text("".join(f"{pre}{r}\n" for r in ("2:1-250", "2:251-100000")))

    data = d / "data"
    for sub in ("bare", "chr", "panels", "odd"):
        (data / sub).mkdir(parents=True)
    write_cohort("", data / "bare/cohort.vcf.gz")
    sh("bcftools", "index", "-t", "bare/cohort.vcf.gz", cwd=data)
    write_cohort("chr", data / "chr/cohort.vcf.gz")
    sh("bcftools", "index", "chr/cohort.vcf.gz", cwd=data)
    for s in "ABCD":
        sh("bcftools", "view", "-s", s, "-Oz", "-o", f"chr/{s}.vcf.gz", "chr/cohort.vcf.gz", cwd=data)
        sh("bcftools", "index", f"chr/{s}.vcf.gz", cwd=data)
    (data / "panels/1.txt").write_text("1 752 0.1437\n1 780 0.0312\n1 802 0.0208\n1 1000 0.25\n")
    (data / "panels/2.txt").write_text("2 100 0.5\n2 250 0.125\n")
    shutil.copy(data / "panels/1.txt", data / "panels/chr1.txt")
    shutil.copy(data / "panels/2.txt", data / "panels/chr2.txt")

    sheet(data / "bare.tsv", *["bare/cohort.vcf.gz"] * 4)
    sheet(data / "chr.tsv", "chr/cohort.vcf.gz", "./chr/cohort.vcf.gz", "chr/cohort.vcf.gz", "chr//cohort.vcf.gz")
    sheet(data / "own.tsv", "chr/A.vcf.gz", "chr/B.vcf.gz", "chr/C.vcf.gz", "./chr/D.vcf.gz")
    sheet(data / "mixed.tsv", "chr/cohort.vcf.gz", "chr/cohort.vcf.gz", "chr/C.vcf.gz", "chr/D.vcf.gz")
    sheet(data / "cohort.tsv", *["chr/cohort.vcf.gz"] * 4)

    # Names are data: samples and a VCF path with braces, blanks, quotes,
    # dots and shell syntax.
    text = (data / "chr/cohort.vcf").read_text()
    (data / "odd/cohort.vcf").write_text(
        text.replace("\tA\tB\tC\tD\n", "\tA }{\tB $(touch pwned)\t\"C'\t-D.1 \u00e9\n", 1))
    sh("bcftools", "view", "-Oz", "-o", "odd/}{ x.vcf.gz", "odd/cohort.vcf", cwd=data, stderr=subprocess.DEVNULL)
    sh("bcftools", "index", "odd/}{ x.vcf.gz", cwd=data)
    (data / "odd.tsv").write_text("".join(f"{s}\todd/}}{{ x.vcf.gz\n" for s in
                                          ("A }{", "B $(touch pwned)", "\"C'", "-D.1 \u00e9")))

    # Settings that do not fit the data: a FORMAT without PL; a sample
    # known to its VCF by a longer name; a sample not in its VCF; a VCF
    # without an index; names that snakemake would read as wildcards; a
    # sheet that is not UTF-8.
    nopl = "".join(line for line in text.splitlines(True) if not line.startswith("##FORMAT=<ID=PL"))
    sh("bgzip", input=nopl.encode(), stdout=open(data / "chr/nopl.vcf.gz", "wb"))
    sh("bcftools", "index", "chr/nopl.vcf.gz", cwd=data)
    (data / "renamed.txt").write_text("A\tNA12878@1099927697\n")
    sh("bcftools", "reheader", "-s", "renamed.txt", "-o", "chr/renamed.vcf.gz", "chr/A.vcf.gz", cwd=data)
    sh("bcftools", "index", "chr/renamed.vcf.gz", cwd=data)
    (data / "named.tsv").write_text("A\tchr/nopl.vcf.gz\nNA12878\tchr/renamed.vcf.gz\n")
    sheet(data / "stray.tsv", *["chr/cohort.vcf.gz"] * 4)
    with open(data / "stray.tsv", "a") as f:
        f.write("E\tchr/cohort.vcf.gz\n")
    sheet(data / "unindexed.tsv", "chr/cohort.vcf", "chr/A.vcf.gz", "chr/A.vcf.gz", "chr/A.vcf.gz")
    # Indexes that cannot be read: one cut short within its header, a VCF in another's place.
    shutil.copy(data / "chr/A.vcf.gz", data / "chr/short.vcf.gz")
    (data / "chr/short.vcf.gz.csi").write_bytes(gzip.compress(gzip.decompress((data / "chr/A.vcf.gz.csi").read_bytes())[:40]))
    shutil.copy(data / "chr/A.vcf.gz", data / "chr/other.vcf.gz")
    shutil.copy(data / "chr/A.vcf.gz", data / "chr/other.vcf.gz.tbi")
    # One whose counts lead back on themselves: a bin of no chunks, then one of -1 (every bit set).
    names = b"chr1\0"
    looped = (b"TBI\1" + struct.pack("<8i", 1, 2, 1, 2, 0, ord("#"), 0, len(names)) + names
              + struct.pack("<iIiIi", 2**31 - 1, 1, 0, 2, -1) + bytes(64))
    shutil.copy(data / "chr/D.vcf.gz", data / "chr/looped.vcf.gz")
    (data / "chr/looped.vcf.gz.tbi").write_bytes(gzip.compress(looped))
    sheet(data / "damaged.tsv", "chr/short.vcf.gz", "chr/B.vcf.gz", "chr/other.vcf.gz", "chr/looped.vcf.gz")
    # A .csi and a .tbi left from another VCF: bcftools and callsplit read the .csi.
    shutil.copy(data / "chr/cohort.vcf.gz", data / "chr/both.vcf.gz")
    shutil.copy(data / "chr/cohort.vcf.gz.csi", data / "chr/both.vcf.gz.csi")
    shutil.copy(data / "bare/cohort.vcf.gz.tbi", data / "chr/both.vcf.gz.tbi")
    sheet(data / "both.tsv", *["chr/both.vcf.gz"] * 4)
    sheet(data / "wildcard.tsv", "chr/cohort.vcf.gz", "chr/cohort.vcf.gz", "chr/cohort.vcf.gz", "chr/{x}.vcf.gz")
    with open(data / "wildcard.tsv", "a") as f:
        f.write("E{chrom}\tchr/cohort.vcf.gz\n")
    (data / "latin1.tsv").write_bytes(b"sample\tvcf\nM\374ller\tchr/cohort.vcf.gz\n")


class Workflow:
    """The shared data, and runs of the workflow over copies of it."""

    def __init__(self, root):
        self.root = root
        self.bin = root / "bin"
        self.realbin = root / "realbin"
        self.data = root / "data"

    def programs_but_dupsieve(self, where):
        """WHERE holding bin/'s callsplit and the other programs, for a
        dupsieve of the case's own."""
        where.mkdir(parents=True, exist_ok=True)
        for target in (self.bin / "callsplit", self.bin / "lociweave", self.bin / "panelstamp", self.bin / "freqgauge"):
            os.symlink(target, where / target.name)

    def stalling_callsplit(self, where, marker):
        """WHERE holding the real programs, but a callsplit whose range at a chromosome's end (its
        region open there) writes its rows, touches MARKER and sleeps on, its part never ending;
        once MARKER is there, the real callsplit."""
        where.mkdir(parents=True, exist_ok=True)
        for name in ("dupsieve", "lociweave", "panelstamp", "freqgauge"):
            (where / name).unlink(missing_ok=True)
            os.symlink(self.realbin / name, where / name)
        real = self.realbin / "callsplit"
        (where / "callsplit").unlink(missing_ok=True)
        (where / "callsplit").write_text(
            '#!/bin/sh\nr=\nfor a; do [ "$prev" = -r ] && r=$a; prev=$a; done\n'
            f'case $r in *:*-*) exec "{real}" "$@";; *:*) ;; *) exec "{real}" "$@";; esac\n'
            f'[ -e "{marker}" ] && exec "{real}" "$@"\n'
            f'"{real}" "$@"\ntouch "{marker}"\nexec sleep 600\n')
        (where / "callsplit").chmod(0o755)
        return where

    def workdir(self, where):
        """WHERE holding a copy of the VCFs, panels and sheets (times kept,
        so that no index is older than its VCF)."""
        where = Path(where)
        shutil.copytree(self.data, where, dirs_exist_ok=True)
        return where

    def config(self, workdir, name, sheetf, chroms, *settings, bin=None):
        """NAME in WORKDIR: the sheet, chromosomes, panels, the program
        directory (bin/ by default) and outdir out.NAME, then SETTINGS."""
        (Path(workdir) / name).write_text(
            f'samples: {sheetf}\nchromosomes: {chroms}\npanel: "panels/{{chrom}}.txt"\n'
            f'bin: "{bin or self.bin}"\noutdir: out.{name}\n' + "".join(f"{s}\n" for s in settings))
        return name

    def run(self, workdir, name, *args, **kw):
        return run_snakemake(workdir, name, *args, **kw)

    def ran(self, workdir, name, *args, **kw):
        """A run that must succeed; its output where it fails."""
        status, log = self.run(workdir, name, *args, **kw)
        assert status == 0, f"{name}: the workflow failed:\n{log}"
        return Path(workdir) / f"out.{name}"

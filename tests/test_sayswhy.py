"""The workflow says why: the check before any job names every key callsplit
needs that a VCF's header or its first records lack; the README's commands
add them to the VCF of a caller that writes others; a chromosome without a
call ends the run with what callsplit left out of it, summed over its ranges
and VCFs, in the message itself; and the QC page counts a repeated position
as a site, not once for each sample.

Run by CTest: GENOCHAIN_BUILD names the build directory (its programs are
run), with snakemake and bcftools on PATH."""

import os
import re
import subprocess

import pytest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BUILD = os.path.abspath(os.environ.get("GENOCHAIN_BUILD", os.path.join(SRC, "build")))
PROGRAMS = ("vcf/callsplit", "filters/dupsieve", "merge/lociweave", "annotate/panelstamp", "qc/freqgauge")
KEYS = ("GT", "AD", "DP", "GQ", "PL")
SAMPLES = ("A", "B", "C", "D")


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    d = tmp_path_factory.mktemp("sayswhy")
    (d / "bin").mkdir()
    for p in PROGRAMS:
        os.symlink(os.path.join(BUILD, p), d / "bin" / os.path.basename(p))
    (d / "panels").mkdir()
    for c in ("chr1", "chr2", "chr3"):
        (d / "panels" / (c + ".txt")).write_text("%s 752 0.25\n" % c[3:])
    return d


def vcf(work, name, records, keys=KEYS, samples=SAMPLES, lead=()):
    """A bgzipped, indexed VCF of chr1 to chr3 whose header defines the FORMAT `keys`, behind the
    lines `lead`; records are lines of blank-separated fields."""
    head = ["##fileformat=VCFv4.2"] + list(lead) + ["##contig=<ID=chr%d,length=100000>" % k for k in (1, 2, 3)]
    number = {"GT": "1", "AD": "R", "DP": "1", "GQ": "1", "PL": "G", "GL": "G", "RO": "1", "AO": "A"}
    kind = {"GT": "String", "GL": "Float"}
    head += ['##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, number.get(k, "."), kind.get(k, "Integer"), k)
             for k in keys]
    head.append("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] + list(samples)))
    text = work / (name + ".vcf")
    text.write_text("".join(line + "\n" for line in head + ["\t".join(r.split()) for r in records]))
    subprocess.run(["bcftools", "view", "-Oz", "-o", str(text) + ".gz", str(text)], check=True, capture_output=True)
    subprocess.run(["bcftools", "index", "-f", str(text) + ".gz"], check=True)
    return name + ".vcf.gz"


def config(work, name, sheet, chroms, *more):
    """A config of the sheet's (sample, VCF) pairs; its name."""
    (work / (name + ".tsv")).write_text("".join("%s\t%s\n" % pair for pair in sheet))
    (work / (name + ".yaml")).write_text(
        "samples: %s.tsv\nchromosomes: [%s]\npanel: \"panels/{chrom}.txt\"\nbin: \"%s\"\noutdir: out.%s\n%s"
        % (name, ", ".join(chroms), work / "bin", name, "".join(m + "\n" for m in more)))
    return name + ".yaml"


def run(work, cfg, *more):
    env = dict(os.environ, XDG_CACHE_HOME=str(work / ".cache"), HOME=str(work))
    return subprocess.run(["snakemake", "-s", os.path.join(SRC, "workflow", "Snakefile"), "--configfile", cfg,
                           "--cores", "2", "-d", str(work)] + list(more), capture_output=True, text=True, env=env, cwd=work)


def good(pos, chrom="chr1", fmt="GT:AD:DP:GQ:PL"):
    values = {"GT": "0/1", "AD": "4,4", "DP": "8", "GQ": "30", "PL": "90,0,90", "RO": "4", "AO": "4",
              "GL": "-3,0,-9.5"}
    sample = ":".join(values.get(k, "1") for k in fmt.split(":"))
    return " ".join([chrom, str(pos), ".", "A", "G", "50", "PASS", ".", fmt] + [sample] * len(SAMPLES))


OTHER = "GT:DP:RO:QR:AO:QA:GL"
NEEDS = "callsplit makes call lines only of records with GT, AD, DP, GQ and PL"

# (case, header keys, chr1's records, the messages of the check; none: the check passes)
CHECKS = [
    ("another caller: GQ in the header, in no record", ("GT", "DP", "GQ", "RO", "QR", "AO", "QA", "GL"),
     [good(p, fmt=OTHER) for p in (752, 800, 900)],
     ["samples: other.vcf.gz has no ##FORMAT line for AD, PL: " + NEEDS,
      "samples: other.vcf.gz: no record of the first 3 of chr1 carries GQ (their FORMAT: %s): %s" % (OTHER, NEEDS)]),
    ("every key in the header, two in no record", KEYS,
     [good(752, fmt="GT:AD:DP"), good(800, fmt="GT:DP:AD")],
     ["samples: other.vcf.gz: no record of the first 2 of chr1 carries GQ, PL (their FORMAT: GT:AD:DP, GT:DP:AD): "
      + NEEDS]),
    # The chromosome asked for is not the file's first: its records are read through the index.
    ("the records asked for behind another chromosome's", KEYS,
     [good(100, "chr3"), good(752, fmt="GT:AD:DP"), good(800, fmt="GT:DP:AD")],
     ["samples: other.vcf.gz: no record of the first 2 of chr1 carries GQ, PL (their FORMAT: GT:AD:DP, GT:DP:AD): "
      + NEEDS]),
    # Only so many records are read: the key that comes later is not seen.
    ("GQ only behind the records read", KEYS,
     [good(100 + p, fmt="GT:AD:DP:PL") for p in range(20)] + [good(752)],
     ["samples: other.vcf.gz: no record of the first 20 of chr1 carries GQ (their FORMAT: GT:AD:DP:PL): " + NEEDS]),
    ("every key, in some records", KEYS, [good(752, fmt="GT:AD:DP:PL"), good(800, fmt="GQ:GT:AD:DP:PL")], []),
]


@pytest.mark.parametrize("case,keys,records,messages", CHECKS, ids=[c[0] for c in CHECKS])
def test_the_check_names_every_key_the_header_or_the_records_lack(work, case, keys, records, messages):
    other = vcf(work, "other", records + [good(100, "chr2")], keys=keys)
    # The records of another VCF are read alike, and this one needs nothing.
    fine = vcf(work, "fine", [good(752), good(800), good(100, "chr2")], samples=("E",))
    cfg = config(work, "check", [(s, other) for s in SAMPLES] + [("E", fine)], ["chr1", "chr2"])
    r = run(work, cfg, "-n")
    said = [line for line in (r.stdout + r.stderr).splitlines() if line.startswith("samples: ")]
    assert said == messages, r.stdout + r.stderr
    assert (r.returncode != 0) == bool(messages), r.stdout + r.stderr
    assert not (work / "out.check").exists()


def test_a_header_of_thousands_of_lines_is_read_as_a_short_one(work):
    # The check reads a header in pieces: the contigs and keys behind 4,000 contigs of decoys and
    # notes of 9,000 bytes, and the first records behind them, count as in a header of ten lines.
    lead = ["##contig=<ID=chrUn_%05d_decoy,length=%d>" % (k, 1000 + k) for k in range(4000)]
    lead += ['##note="%s"' % (c * 9000) for c in "xyz"]
    long = vcf(work, "long", [good(752, fmt="GT:AD:DP"), good(800, fmt="GT:DP:AD"), good(100, "chr2")],
               keys=KEYS[:-1], lead=lead)
    r = run(work, config(work, "long", [(s, long) for s in SAMPLES], ["chr1", "chr2"]), "-n")
    said = [line for line in (r.stdout + r.stderr).splitlines() if line.startswith(("samples: ", "chromosomes: "))]
    assert said == ["samples: long.vcf.gz has no ##FORMAT line for PL: " + NEEDS,
                    "samples: long.vcf.gz: no record of the first 2 of chr1 carries GQ (their FORMAT: GT:AD:DP, "
                    "GT:DP:AD): " + NEEDS], r.stdout + r.stderr
    assert r.returncode != 0


def cut_short(packed):
    """Its last quarter lost, far past the records the check reads."""
    return packed[: len(packed) * 3 // 4]


# (case, the VCF's text made into the case's, its bgzipped bytes made into the case's)
LINE_ENDS = [
    ("a lone CR ends the line before #CHROM", lambda text: text.replace("\n#CHROM", "\r#CHROM"), None),
    ("a lone CR ends every line, the file cut short past the records read", lambda text: text.replace("\n", "\r"),
     cut_short),
]


@pytest.mark.parametrize("case,edit,damage", LINE_ENDS, ids=[c[0] for c in LINE_ENDS])
def test_a_lone_cr_ends_a_line_for_the_check_as_it_does_for_a_text_reading(work, case, edit, damage):
    # GQ comes with the 12th record of chr1, behind records of 2,000 bytes: the check reads 20 of
    # them across its first pieces of the file, and no further.
    records = [good(100 + p, fmt="GT:AD:DP:PL").replace(" . ", " N=%s " % ("n" * 2000)) for p in range(11)]
    records += [good(200 + p) for p in range(300)] + [good(100, "chr2")]
    name = vcf(work, "ends", records)
    text = (work / "ends.vcf").read_text()
    (work / "ends.vcf").write_text(edit(text))
    packed = subprocess.run(["bgzip", "-c", str(work / "ends.vcf")], check=True, capture_output=True).stdout
    (work / name).write_bytes(packed)
    os.unlink(work / (name + ".csi"))
    subprocess.run(["tabix", "-f", "-p", "vcf", str(work / name)], check=True)
    if damage:
        (work / name).write_bytes(damage(packed))
    r = run(work, config(work, "ends", [(s, name) for s in SAMPLES], ["chr1", "chr2"]), "-n")
    said = [line for line in (r.stdout + r.stderr).splitlines() if line.startswith(("samples: ", "chromosomes: "))]
    assert said == [], r.stdout + r.stderr


def told(message):
    """({reason: sites}, {reason: genotypes}) of "...: callsplit left out sites: 1 a; genotypes: 3 b, 5 c (...)"."""
    m = re.search(r"callsplit left out (.*) \(by sample in ", message)
    assert m, message
    left = {"sites": {}, "genotypes": {}}
    for part in m.group(1).split("; "):
        what, _, counts = part.partition(": ")
        left[what] = {r: int(n) for n, r in (c.split(" ", 1) for c in counts.split(", "))}
    return left["sites"], left["genotypes"]


# chr3 in three ranges (of its contig's length), every genotype left out: 3 uncalled and 1 phased
# in the first, a multi-allelic site in the second, 4 phased and 4 without a GQ in the last.
CHR3 = ["chr3 100 . A G 50 PASS . GT:AD:DP:GQ:PL ./. ./.:0,0:0:0:0,0,0 0|1:4,4:8:30:90,0,90 ./1:0,4:4:12:90,12,0",
        "chr3 40000 . A G,T 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4,0:8:30:90,0,90,90,90,90 0/0:8,0,0:8:30:0,30,300,30,300,300"
        " 0/2:4,0,4:8:30:90,90,90,0,90,90 1/2:0,4,4:8:30:90,90,90,90,0,90",
        "chr3 80000 . A G 50 PASS . GT:AD:DP:GQ:PL 0|0:8,0:8:30:0,30,300 1|1:0,8:8:30:300,30,0 0|1:4,4:8:30:90,0,90"
        " 1|0:4,4:8:30:90,0,90",
        "chr3 90000 . C T 50 PASS . GT:AD:DP:GQ:PL 0/1:4,4:8:.:90,0,90 0/0:8,0:8:.:0,30,300 1/1:0,8:8:.:300,30,0"
        " 0/1:4,4:8:.:90,0,90"]
GENOTYPES = {"uncalled": 3, "phased": 5, "missing GQ": 4}


@pytest.mark.parametrize("layout", ["one VCF", "a VCF per sample"])
def test_a_chromosome_without_a_call_stops_the_run_with_what_callsplit_left_out(work, layout):
    cohort = vcf(work, "cohort", [good(752), good(800)] + CHR3)
    if layout == "one VCF":
        sheet = [(s, cohort) for s in SAMPLES]
    else:
        sheet = []
        for s in SAMPLES:
            subprocess.run(["bcftools", "view", "-s", s, "-Oz", "-o", str(work / ("own.%s.vcf.gz" % s)),
                            str(work / cohort)], check=True)
            subprocess.run(["bcftools", "index", "-f", str(work / ("own.%s.vcf.gz" % s))], check=True)
            sheet.append((s, "own.%s.vcf.gz" % s))
    name = "empty" if layout == "one VCF" else "empty.own"
    cfg = config(work, name, sheet, ["chr1", "chr3"], "ranges: 3")
    r = run(work, cfg)
    assert r.returncode != 0
    lines = [line for line in (r.stdout + r.stderr).splitlines() if "no sample has a call on it" in line]
    assert lines, r.stdout + r.stderr
    stats = sorted((work / ("out." + name) / "logs").glob("callsplit.chr3.*.stats"))
    assert len(stats) == 3
    assert lines[0].startswith("chromosome chr3: no sample has a call on it: callsplit left out ")
    assert lines[0].endswith("(by sample in out.%s/logs/callsplit.chr3.*.stats)" % name)
    sites, genotypes = told(lines[0])
    # The multi-allelic site counts once in each VCF that holds it.
    assert sites == {"multi-allelic": len({v for _, v in sheet})}
    assert genotypes == GENOTYPES
    # The range files keep each sample's counts: 4 phased in the last range, one each.
    last = (stats[-1]).read_text().splitlines()
    assert last[0] == "sample\treason\tcount"
    assert sorted(line for line in last if "\tphased\t" in line) == ["%s\tphased\t1" % s for s in SAMPLES]


def test_the_readmes_way_for_a_caller_without_ad_gq_or_pl(work):
    """The README's commands add AD, GQ and PL to the records of a caller that writes RO, AO and GL:
    the workflow then takes the VCF, and makes the table of one written with the keys."""
    other = vcf(work, "caller", [good(p, fmt=OTHER) for p in (752, 800)] + [good(100, "chr2", OTHER)],
                keys=("GT", "DP", "GQ", "RO", "QR", "AO", "QA", "GL"))
    with open(os.path.join(SRC, "README.md")) as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    recipe = [b for b in blocks if "fill-keys.awk" in b]
    assert len(recipe) == 1
    script = recipe[0].replace("examples/fill-keys.awk", os.path.join(SRC, "examples", "fill-keys.awk"))
    subprocess.run(["bash", "-euo", "pipefail", "-c", script.replace("other.vcf.gz", other)], cwd=work, check=True)
    # GQ is the second smallest PL: 30 of GL -3,0,-9.5.
    keyed = vcf(work, "keyed", [good(p) for p in (752, 800)] + [good(100, "chr2")])
    for name, path in (("filled", "filled.vcf.gz"), ("keyed", keyed)):
        r = run(work, config(work, name, [(s, path) for s in SAMPLES], ["chr1"], "qc: false"))
        assert r.returncode == 0, r.stdout + r.stderr
    table = (work / "out.filled" / "annotated" / "chr1.txt").read_text()
    assert table == (work / "out.keyed" / "annotated" / "chr1.txt").read_text()
    assert table.startswith("1 752 0 1 0 1 0 1 0 1 30.0000 ")


@pytest.mark.parametrize("layout", ["one VCF", "a VCF per sample"])
def test_the_qc_page_counts_a_repeated_position_as_one_site(work, layout):
    """A multi-allelic site split into two records is left out for every sample: the page counts the
    position once (in each VCF that holds it), not once for each sample."""
    split = [good(752), good(761), good(761).replace(" A G ", " A T "), good(800), good(100, "chr2")]
    cohort = vcf(work, "split", split)
    sheet = [(s, cohort) for s in SAMPLES]
    if layout != "one VCF":
        sheet = []
        for s in SAMPLES:
            own = "split.%s.vcf.gz" % s
            subprocess.run(["bcftools", "view", "-s", s, "-Oz", "-o", str(work / own), str(work / cohort)], check=True)
            subprocess.run(["bcftools", "index", "-f", str(work / own)], check=True)
            sheet.append((s, own))
    name = "repeated" if layout == "one VCF" else "repeated.own"
    r = run(work, config(work, name, sheet, ["chr1"], "ranges: 2"))
    assert r.returncode == 0, r.stdout + r.stderr
    page = (work / ("out." + name) / "qc" / "report.html").read_text()
    counts = dict(re.findall(r'<td data-count="([^"]+)">([0-9,]+)</td>', page))
    assert counts["sites left out by callsplit: repeated position"] == str(len({v for _, v in sheet}))
    assert not [label for label in counts if label.startswith("genotypes left out by callsplit: repeated")]
    assert counts["rows"] == "2"

"""chrX of a cohort of men and women through the workflow: haploid calls
read as pairs (haploid: true) on a chromosome numbered by a file
(chrom_numbers), the annotated rows as the VCF reads by hand."""
import pytest

HEADER = """\
##fileformat=VCFv4.2
##contig=<ID=chrX,length=1000>
##FORMAT=<ID=GT,Number=1,Type=String,Description="genotype">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="depths">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="depth">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="quality">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="likelihoods">
#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT M1 F1 M2
"""
# Two men (haploid calls, a PL of two values, '.' uncalled) and a woman;
# 500 is a split multi-allelic site, left out for every sample.
RECORDS = """\
chrX 100 . A G 50 PASS . GT:AD:DP:GQ:PL 0:10,0:10:40:0,400 0/1:5,5:10:30:30,0,30 1:0,9:9:35:350,0
chrX 200 . G A 50 PASS . GT:AD:DP:GQ:PL .:0,0:0:0:0,0 1/1:0,10:10:30:300,30,0 1:0,9:9:20:200,0
chrX 300 . G A 50 PASS . GT:AD:DP:GQ:PL 1:0,12:12:50:500,0 0/0:10,0:10:33:0,33,300 0:11,0:11:45:0,450
chrX 400 . C T 50 PASS . GT:AD:DP:GQ:PL 1:0,7:7:27:270,0 0|1:4,4:8:30:90,0,90 .
chrX 500 . T C 50 PASS . GT:AD:DP:GQ:PL 0:8,0:8:30:0,300 0/1:4,4:8:30:90,0,90 1:0,8:8:30:300,0
chrX 500 . T G 50 PASS . GT:AD:DP:GQ:PL 0:8,0:8:30:0,300 0/.:4,4:8:30:90,0,90 0:8,0:8:30:0,300
"""
# The map as people write it: CRLF, blank lines, trailing blanks, the name without its chr.
NUMBERS = "X 23\r\n\nY 24  \r\nMT\t26\n"
PANEL = "23 100 0.25\n23 300 0.5\n"
# By hand: a haploid call a is a/a; F1's phased call and M2's '.' are missing.
EXPECTED = """\
23 100 0 0 0 1 1 1 40.0000 30.0000 35.0000 0.250
23 200 0 0 1 1 1 1 -1.0000 30.0000 20.0000 0.000
23 300 1 1 0 0 0 0 50.0000 33.0000 45.0000 0.500
23 400 1 1 0 0 0 0 27.0000 -1.0000 -1.0000 0.000
"""


@pytest.mark.parametrize("ranges", [1, 3])
def test_haploid_chrx_numbered_by_a_file_reaches_the_annotated_table(ranges, workflow, workdir, indexed_vcf):
    out = workflow.ran(workdir, sex_run(workflow, workdir, indexed_vcf, NUMBERS, f"ranges: {ranges}"))
    assert (out / "annotated/chrX.txt").read_text() == EXPECTED


def sex_run(workflow, workdir, indexed_vcf, numbers, *settings):
    """The cohort above set up in WORKDIR with NUMBERS as the map: the name of its config."""
    indexed_vcf(workdir / "sex/chrX.vcf.gz", HEADER + RECORDS)
    (workdir / "numbers.txt").write_text(numbers, newline="")
    (workdir / "panels/chrX.txt").write_text(PANEL)
    (workdir / "sex.tsv").write_text("sample\tvcf\n" + "".join(f"{s}\tsex/chrX.vcf.gz\n" for s in ("M1", "F1", "M2")))
    return workflow.config(workdir, "sex.yaml", "sex.tsv", "[chrX]", "haploid: true", "chrom_numbers: numbers.txt",
                           *settings, bin=workflow.realbin)


# A map that callsplit refuses stops the run before any job, with callsplit's words and the file's line.
BAD_MAPS = {
    "two_names_one_number": ("X 23\nchrY 23\n", "chrom_numbers: numbers.txt:2: chrY and X (line 1) both get number 23"),
    "a_comment": ("# sex chromosomes\nX 23\n", "chrom_numbers: numbers.txt:1: expected a chromosome's name and its number, found '# sex chromosomes'"),
    "three_fields": ("X 23\r\nY 24 male\r\n", "chrom_numbers: numbers.txt:2: expected a chromosome's name and its number"),
}


@pytest.mark.parametrize("case", BAD_MAPS)
def test_bad_map_fails_before_any_job(case, workflow, workdir, indexed_vcf):
    numbers, message = BAD_MAPS[case]
    status, log = workflow.run(workdir, sex_run(workflow, workdir, indexed_vcf, numbers))
    assert status != 0, "the workflow ran"
    assert message in log, log
    assert not (workdir / "out.sex.yaml").exists(), "a job ran"

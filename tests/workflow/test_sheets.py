"""What the workflow makes of sample sheets and chromosome lists: columns in
the sheet's order, names that are data and nothing else, one chromosome
without a list; and dupsieve's manual example beside the workflow's own
genotype files."""
import os
import re
import shutil
import subprocess

import pytest

from workflow_data import EXPECTED


def rows(out, chrom):
    return (out / "annotated" / f"{chrom}.txt").read_text()


@pytest.fixture(scope="module")
def example(workflow, source_dir, tmp_path_factory):
    """dupsieve's manual example run on sample C of the bare cohort: its
    directory, with the example's diagnostics in example.err."""
    d = workflow.workdir(tmp_path_factory.mktemp("example"))
    subprocess.run(
        ["bash", "-c", r"""sed -n '/^\.EX/,/^\.EE/{/^\.E[XE]/d;p}' "$1" | sed 's/\\-/-/g; s/\\e/\\/g' \
           | sed 's|calls\.vcf\.gz|bare/cohort.vcf.gz|; s/NA00001/C/g' > example.sh""",
         "extract", source_dir / "man" / "dupsieve.1"], cwd=d, check=True)
    with open(d / "example.err", "w") as err:
        subprocess.call(["bash", "example.sh"], cwd=d, stderr=err,
                        env=dict(os.environ, PATH=f"{workflow.bin}:{os.environ['PATH']}"))
    return d


def test_dupsieve_manual_example_makes_the_workflows_genotype_file(example, layout_run):
    made = example / "C.chr1.geno"
    assert made.exists() and made.stat().st_size > 0, \
        "dupsieve's example wrote nothing:\n" + (example / "example.sh").read_text() + (example / "example.err").read_text()
    assert made.read_bytes() == (layout_run("bare") / "geno" / "1" / "C.txt").read_bytes()


def test_dupsieve_manual_example_passes_no_uncalled_genotype(example):
    # None of the sample's uncalled genotypes reaches dupsieve (C's 752 and 761).
    uncalled = re.compile(r"\\t(\.[/|:']|[0-9]+[/|]\.)")
    assert [line for line in (example / "example.err").read_text().splitlines() if uncalled.search(line)] == []


@pytest.fixture(scope="module")
def reordered(shared, workflow, layout_run):
    """The own layout's run, its sheet then put in another order and run again."""
    def make(d):
        shutil.copytree(layout_run("own").parent, d, symlinks=True, dirs_exist_ok=True)
        (d / ".done").unlink()
        (d / "own.tsv").write_text("sample\tvcf\nD\t./chr/D.vcf.gz\nB\tchr/B.vcf.gz\nC\tchr/C.vcf.gz\nA\tchr/A.vcf.gz\n")
        workflow.ran(d, "own.yaml")
    return shared.get("runs/reordered", make) / "out.own.yaml"


@pytest.mark.parametrize("chrom", ["chr1", "chr2"])
def test_reordered_sheet_remakes_the_table_in_its_order(chrom, reordered, model):
    assert (reordered / "tables" / f"{chrom}.txt").read_text() == model(
        "table", "chr/A.vcf.gz", chrom, "chr/D.vcf.gz=D", "chr/B.vcf.gz=B", "chr/C.vcf.gz=C", "chr/A.vcf.gz=A",
        cwd=reordered.parent)
    assert (reordered / "annotated" / f"{chrom}.samples").read_text() == "D\nB\nC\nA\n"


@pytest.fixture(scope="module")
def odd(shared, workflow):
    """Samples and a VCF path with braces, blanks, quotes, dots and shell syntax."""
    def make(d):
        workflow.workdir(d)
        workflow.config(d, "odd.yaml", "odd.tsv", "[chr1, chr2]", "keep_geno: true")
        workflow.ran(d, "odd.yaml")
    return shared.get("runs/odd.yaml", make) / "out.odd.yaml"


def test_odd_names_run_no_command(odd):
    assert not (odd.parent / "pwned").exists(), "a sample name ran as a command"


def test_odd_names_are_the_sample_columns(odd):
    assert (odd / "annotated" / "chr1.samples").read_text() == \
        "".join(line.split("\t")[0] + "\n" for line in (odd.parent / "odd.tsv").read_text().splitlines())


def test_odd_names_make_the_same_genotype_file(odd, layout_run):
    assert (odd / "geno" / "chr1" / "B $(touch pwned).txt").read_bytes() == \
        (layout_run("chr") / "geno" / "chr1" / "B.txt").read_bytes()


def test_odd_names_make_the_rows_worked_out_by_hand(odd):
    assert [rows(odd, "chr1"), rows(odd, "chr2")] == [EXPECTED[1] + "\n", EXPECTED[2] + "\n"]


def test_one_chromosome_named_without_a_list(workflow, workdir):
    workflow.config(workdir, "one.yaml", "cohort.tsv", "chr1")
    assert rows(workflow.ran(workdir, "one.yaml"), "chr1") == EXPECTED[1] + "\n"


@pytest.mark.parametrize("line", ["X 23", "chrX 23"])
def test_chromosome_numbered_by_chrom_numbers(line, workflow, workdir):
    # The map names the chromosome by its whole name or without its "chr";
    # the check before the run and callsplit in the jobs both take it.
    (workdir / "numbers.txt").write_text(f"MT 26\n{line}\n")
    (workdir / "panels/chrX.txt").write_text("23 500 0.5\n")
    workflow.config(workdir, "numbered.yaml", "cohort.tsv", "[chrX]", "chrom_numbers: numbers.txt")
    assert rows(workflow.ran(workdir, "numbered.yaml"), "chrX") == \
        "23 500 0 1 0 1 0 1 0 1 30.0000 30.0000 30.0000 30.0000 0.500\n"

"""The workflow in the ranges of cut.* on each layout of samples over VCFs,
against tests/workflow_model.py's reading of the VCF text, against the
bcftools route run by hand, against rows worked out by hand, and against its
own results uncut and cut by callsplit itself."""
import subprocess

import pytest

from workflow_data import EXPECTED, LAYOUTS, RANGES

# The rows of an annotated table whose cohort frequency differs from the
# panel's by more than 0.2, on sites the panel holds, with freqgauge's figures.
QC_FLAGGED = r"""
NR == FNR { held[$1 " " $2] = 1; next }
{ n = (NF - 3) / 3; called = 0; alt = 0
  for (k = 0; k < n; k++) if ($(3 + 2 * n + k) != -1) { called++; alt += ($(3 + 2 * k) != 0) + ($(4 + 2 * k) != 0) }
  if (called == 0 || !(($1 " " $2) in held)) next
  # In thousandths of an allele, exactly: alt / (2 called) - panel past 0.2 either way.
  e = 1000 * alt - 2 * called * sprintf("%.0f", $NF * 1000); d = sprintf("%.4f", alt / (2 * called) - $NF)
  if (e > 400 * called || e < -400 * called) printf "%d\t%d\t%d\t%d\t%.4f\t%.3f\t%s\n", $1, $2, called, alt, alt / (2 * called), $NF, d }
"""

layouts = pytest.mark.parametrize("layout", LAYOUTS)


def chroms(layout):
    pre = LAYOUTS[layout][0]
    return [f"{pre}1", f"{pre}2"]


def sources(out):
    """VCF=SAMPLE of each sample of the run's sheet, in the sheet's order."""
    sheetf = LAYOUTS[out.name[len("out."):-len(".yaml")]][2]
    rows = [line.split("\t") for line in (out.parent / sheetf).read_text().splitlines()[1:]]
    return [f"{vcf}={s}" for s, vcf in rows]


def mismatches(pairs):
    """The names of the (name, expected, got) whose texts differ."""
    return [name for name, expected, got in pairs if expected != got]


@layouts
def test_callsplit_runs_once_per_range_and_per_vcf_and_chromosome(layout, layout_run):
    runs = (layout_run(layout).parent / "runs.log").read_text().splitlines()
    vcfs = LAYOUTS[layout][1]
    cuts = [r for r in runs if "--regions-overlap pos" in r]
    # A range's run reads every VCF.
    assert (len(cuts), len(runs)) == (RANGES, RANGES + vcfs * 2), \
        f"callsplit ran {len(runs)} times for {vcfs} VCFs, {RANGES} ranges and 2 chromosomes:\n" + "\n".join(runs)


@layouts
def test_genotype_files_are_the_models(layout, layout_run, model):
    out = layout_run(layout)
    assert not mismatches((f"{sample} on {c}", model("geno", vcf, c, sample, cwd=out.parent),
                           (out / "geno" / c / f"{sample}.txt").read_text())
                          for c in chroms(layout) for vcf, sample in map(lambda s: s.split("="), sources(out)))


@layouts
def test_genotype_files_are_the_bcftools_routes(layout, layout_run, workflow):
    out = layout_run(layout)
    add = "" if LAYOUTS[layout][0] else "chr"
    wrong = []
    for c in chroms(layout):
        for s in sources(out):
            vcf, sample = s.split("=")
            # The bcftools route: positions of two or more records out, subset, then filter.
            route = subprocess.run(
                ["bash", "-o", "pipefail", "-c",
                 'bcftools query -r "$1" -f \'%CHROM\\t%POS\\n\' "$3" | uniq -d > repeated.tsv;'
                 ' bcftools view -r "$1" -s "$2" $([ -s repeated.tsv ] && echo "-T ^repeated.tsv") -Ou "$3"'
                 ' | bcftools view -m2 -M2 -i \'GT!="mis"\' -Ou'
                 ' | bcftools query -f "$4%CHROM\\t%POS[\\t%GT:%AD:%DP:%GQ:%PL]\\n"'
                 ' | { "$5" 2> /dev/null || true; }', "route", c, sample, vcf, add, workflow.bin / "dupsieve"],
                cwd=out.parent, check=True, capture_output=True, text=True).stdout
            if route != (out / "geno" / c / f"{sample}.txt").read_text():
                wrong.append(f"{sample} on {c}")
    assert not wrong


@layouts
def test_tables_are_the_models(layout, layout_run, model):
    out = layout_run(layout)
    first = sources(out)[0].split("=")[0]
    assert not mismatches((c, model("table", first, c, *sources(out), cwd=out.parent),
                           (out / "tables" / f"{c}.txt").read_text()) for c in chroms(layout))


@layouts
def test_annotated_tables_are_the_models(layout, layout_run, model):
    out = layout_run(layout)
    first = sources(out)[0].split("=")[0]
    assert not mismatches((c, model("annotated", f"panels/{c}.txt", first, c, *sources(out), cwd=out.parent),
                           (out / "annotated" / f"{c}.txt").read_text()) for c in chroms(layout))


@layouts
def test_sample_columns_beside_the_tables(layout, layout_run):
    out = layout_run(layout)
    assert not mismatches((f"{t}/{c}.samples", "A\nB\nC\nD\n", (out / t / f"{c}.samples").read_text())
                          for c in chroms(layout) for t in ("annotated", "tables"))


@layouts
def test_flagged_rows_are_a_reading_of_the_annotated_tables(layout, layout_run):
    out = layout_run(layout)
    wrong = []
    for c in chroms(layout):
        reading = subprocess.run(["awk", QC_FLAGGED, f"panels/{c}.txt", out / "annotated" / f"{c}.txt"],
                                 cwd=out.parent, check=True, capture_output=True, text=True).stdout
        header = "chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n"
        if header + reading != (out / "qc" / f"{c}.flagged.tsv").read_text():
            wrong.append(c)
    assert not wrong


@layouts
def test_report_has_a_section_and_a_picture_per_chromosome(layout, layout_run):
    report = (layout_run(layout) / "qc" / "report.html").read_text()
    assert [c for c in chroms(layout) if f'<section id="chrom-{c}">' not in report] == []
    assert report.count('src="data:image/png;base64,') == 2


@layouts
def test_no_call_lines_parts_or_scratch_left(layout, layout_run):
    out = layout_run(layout)
    assert [str(p) for p in out.rglob("*")
            if p.name.endswith(".calls") or str(p).startswith((f"{out}/parts", f"{out}/scratch"))] == []


@pytest.mark.parametrize("layout", ["bare", "chr", "own"])
def test_annotated_rows_are_those_worked_out_by_hand(layout, layout_run):
    out = layout_run(layout)
    assert [(out / "annotated" / f"{c}.txt").read_text() for c in chroms(layout)] == \
        [EXPECTED[1] + "\n", EXPECTED[2] + "\n"]


# Uncut, and cut in 4 by callsplit without the QC step: the annotated tables alone.
cuts = pytest.mark.parametrize("cut", [1, 4])


@layouts
@cuts
def test_other_cuts_make_the_same_annotated_tables(layout, cut, layout_run):
    out, other = layout_run(layout), layout_run(layout, cut)
    assert not mismatches((c, (out / "annotated" / f"{c}.txt").read_bytes(),
                           (other / "annotated" / f"{c}.txt").read_bytes()) for c in chroms(layout))


@layouts
@cuts
def test_no_tables_or_genotype_files_unasked(layout, cut, layout_run):
    other = layout_run(layout, cut)
    assert not (other / "tables").exists() and not (other / "geno").exists()


@layouts
def test_no_qc_step_with_qc_false(layout, layout_run):
    other = layout_run(layout, 4)
    assert not (other / "qc").exists()
    assert list((other / "logs").glob("freqgauge.*")) == []


@layouts
def test_uncut_qc_step_flags_the_same_rows(layout, layout_run):
    out, other = layout_run(layout), layout_run(layout, 1)
    assert not mismatches((c, (out / "qc" / f"{c}.flagged.tsv").read_bytes(),
                           (other / "qc" / f"{c}.flagged.tsv").read_bytes()) for c in chroms(layout))



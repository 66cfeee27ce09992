"""Settings that do not fit the data fail before any job runs, naming the
setting."""
import os
import shutil
import subprocess

import pytest

# name: (sheet, chromosomes, message, a sed script that edits the config)
BAD = {
    "chromosome_not_in_vcf": ("cohort.tsv", "[22]", "chromosomes: chromosome 22 is not in chr/cohort.vcf.gz, which names chr22", ""),
    "chromosome_not_in_vcf_without_list": ("cohort.tsv", "22", "chromosomes: chromosome 22 is not in chr/cohort.vcf.gz, which names chr22", ""),
    "chromosomes_empty_list": ("cohort.tsv", "[]", "chromosomes: none given", ""),
    "chromosomes_empty": ("cohort.tsv", "", "chromosomes: none given", ""),
    "chromosome_quoted_not_in_index": ("bare.tsv", '"12"', "chromosomes: chromosome 12 is not in bare/cohort.vcf.gz, which names 1, 2, 3, X", ""),
    "chromosome_in_other_naming": ("bare.tsv", "[chr1]", "chromosomes: chromosome chr1 is not in bare/cohort.vcf.gz, which names 1", ""),
    "chromosome_not_in_index": ("bare.tsv", "[1, 5]", "chromosomes: chromosome 5 is not in bare/cohort.vcf.gz, which names 1, 2, 3, X", ""),
    "chromosome_without_number": ("own.tsv", "[chr1, chrX]", "chromosomes: chrX has no number", ""),
    "sample_not_in_vcf": ("stray.tsv", "[chr1]", "samples: sample E is not in chr/cohort.vcf.gz, whose samples are A, B, C, D", ""),
    "vcf_without_index": ("unindexed.tsv", "[chr1]", "samples: chr/cohort.vcf has no index", ""),
    "index_cut_short": ("damaged.tsv", "[chr1]", "samples: cannot read chr/short.vcf.gz or its index: chr/short.vcf.gz.csi: it is cut short", ""),
    "index_not_an_index": ("damaged.tsv", "[chr1]", "samples: cannot read chr/other.vcf.gz or its index: chr/other.vcf.gz.tbi: no tabix or CSI index", ""),
    "index_counts_looping": ("damaged.tsv", "[chr1]", "samples: cannot read chr/looped.vcf.gz or its index: chr/looped.vcf.gz.tbi: it is cut short", ""),
    "sample_with_braces": ("wildcard.tsv", "[chr1]", "samples: wildcard.tsv: E{chrom} holds a {name} in braces, which snakemake reads as a wildcard", ""),
    "vcf_path_with_braces": ("wildcard.tsv", "[chr1]", "samples: wildcard.tsv: chr/{x}.vcf.gz holds a {name} in braces", ""),
    "sheet_not_utf8": ("latin1.tsv", "[chr1]", "samples: latin1.tsv:2: the sample sheet is not UTF-8 text", ""),
    "chromosome_without_record_by_csi_beside_tbi": ("both.tsv", "[chr1, chr22]", "chromosomes: chromosome chr22 has no record in chr/both.vcf.gz, whose index names chr1, chr2, chr3, chrX", ""),
    "chromosome_without_record": ("cohort.tsv", "[chr1, chr22]", "chromosomes: chromosome chr22 has no record in chr/cohort.vcf.gz, whose index names chr1, chr2, chr3, chrX", ""),
    "panel_not_a_file": ("cohort.tsv", "[chr1, chr2, chr3]", "panel: panels/chr3.txt, the panel of chromosome chr3, is not a file", ""),
    "format_without_pl": ("named.tsv", "[chr1]", "samples: chr/nopl.vcf.gz has no ##FORMAT line for PL: callsplit makes call lines only of records with GT, AD, DP, GQ and PL", ""),
    "sample_by_a_longer_name": ("named.tsv", "[chr1]", "samples: sample NA12878 is not in chr/renamed.vcf.gz, whose samples NA12878@1099927697 start with its name", ""),
    "ranges_zero": ("cohort.tsv", "[chr1]", "0 is less than the minimum of 1", "$a ranges: 0"),
    "ranges_not_a_number": ("cohort.tsv", "[chr1]", "'2X' does not match", "$a ranges: 2X"),
    "keep_tables_not_boolean": ("cohort.tsv", "[chr1]", "'yes please' is not of type 'boolean'", "$a keep_tables: yes please"),
    "unknown_setting": ("cohort.tsv", "[chr1]", "('rangs' was unexpected)", "$a rangs: 3"),
    "panel_missing": ("cohort.tsv", "[chr1]", "'panel' is a required property", "/^panel:/d"),
    "af_difference_not_a_number": ("cohort.tsv", "[chr1]", "'much' is not of type 'number'", "$a af_difference: much"),
    "af_difference_above_one": ("cohort.tsv", "[chr1]", "1.5 is greater than the maximum of 1", "$a af_difference: 1.5"),
    "af_difference_too_many_decimals": ("cohort.tsv", "[chr1]", "af_difference: 0.0000000000000000001 has more than 18 decimals", "$a af_difference: 1.0e-19"),
    # No outdir is no setting for the root directory.
    "outdir_quoted_empty": ("cohort.tsv", "[chr1]", "outdir: no directory given", 's|^outdir: .*|outdir: ""|'),
    "outdir_empty": ("cohort.tsv", "[chr1]", "outdir: no directory given", "s|^outdir: .*|outdir: |"),
}


@pytest.mark.parametrize("case", BAD)
def test_bad_setting_fails_before_any_job(case, workflow, workdir):
    sheetf, chroms, message, edit = BAD[case]
    workflow.config(workdir, "bad.yaml", sheetf, chroms)
    if edit:
        subprocess.run(["sed", "-i", edit, "bad.yaml"], cwd=workdir, check=True)
    status, log = workflow.run(workdir, "bad.yaml")
    assert status != 0, "the workflow ran"
    assert message in log, log
    assert not (workdir / "runs.log").exists(), "a job ran"
    assert not (workdir / "out.bad.yaml").exists(), "a job ran"


def test_an_edit_of_the_common_rules_is_seen_at_the_same_size_and_time(source_dir, workflow, workdir):
    """rules/common.py runs from a byte-code cache: an edit made in the same second as the file's
    last, or a copy that keeps the times, leaves its size and time as they were."""
    copy = workdir / "wf"
    shutil.copytree(source_dir / "workflow", copy, ignore=shutil.ignore_patterns("__pycache__"))
    common = copy / "rules" / "common.py"
    workflow.config(workdir, "bad.yaml", "cohort.tsv", "[]")
    told = []
    for edit in ("", "NONE"):
        if edit:
            was = common.stat()
            common.write_text(common.read_text().replace("chromosomes: none given", "chromosomes: NONE given"))
            os.utime(common, ns=(was.st_atime_ns, was.st_mtime_ns))
        # A cache written at the first run, as it is where nothing forbids it.
        status, log = workflow.run(workdir, "bad.yaml", "-s", copy / "Snakefile", env={"PYTHONDONTWRITEBYTECODE": ""})
        told.append((status != 0, [line for line in log.splitlines() if line.startswith("chromosomes: ")]))
    assert (copy / "rules" / "__pycache__").is_dir()
    assert told == [(True, ["chromosomes: none given"]), (True, ["chromosomes: NONE given"])], told


# Shell edits in chr/ of cohort.vcf.gz's index, each of which bcftools reads: bytes after its blocks; not
# compressed; made with a depth of bins past 32 bits' reach (a contig of 3 Gb, min_shift 1), where the
# summary bin takes the number that htslib's 32-bit arithmetic gives it.
READ_BY_BCFTOOLS = {
    "bytes_after_its_end": "head -c 40 /dev/zero >> cohort.vcf.gz.csi",
    "not_compressed": "bgzip -dc cohort.vcf.gz.csi > plain && mv plain cohort.vcf.gz.csi",
    "bins_eleven_levels_deep": "sed 's/^##contig=<ID=chr2,.*/##contig=<ID=chr2,length=3000000000>/' cohort.vcf | bgzip > "
                               "cohort.vcf.gz && bcftools index -f -c -m 1 cohort.vcf.gz",
}


@pytest.mark.parametrize("edit", READ_BY_BCFTOOLS)
def test_an_index_that_bcftools_reads_passes_the_checks(edit, workflow, workdir):
    subprocess.run(["sh", "-ec", READ_BY_BCFTOOLS[edit]], cwd=workdir / "chr", check=True)
    listed = subprocess.run(["bcftools", "index", "-s", "chr/cohort.vcf.gz"], cwd=workdir, capture_output=True, text=True)
    assert [line.split("\t")[0] for line in listed.stdout.splitlines()] == ["chr1", "chr2", "chr3", "chrX"], listed.stderr
    workflow.config(workdir, "ok.yaml", "cohort.tsv", "[chr1, chr2]")
    status, log = workflow.run(workdir, "ok.yaml", "-n")
    assert status == 0, log

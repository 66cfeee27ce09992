# The cohort against its panel, the workflow's last step:
#
#   each range's annotated rows + the chromosome's panel --freqgauge--> the
#       range's summary, sample counts, rows past af_difference and tally
#       (counts and a grid of the rows' frequencies), in the range's own job
#       as soon as its rows are made (rules/chain.smk)
#   the ranges' in order --qc_report.py chrom--> qc/{chrom}.summary.tsv,
#       .samples.tsv, .flagged.tsv and .tally.tsv, then with the sample names
#       and callsplit's counts of what it left out of each range (--stats)
#       qc/{chrom}.facts.json (the picture, drawn from the grid, and the
#       figures)
#   every chromosome's facts --qc_report.py report--> qc/report.html
#
# freqgauge reads the panel too, so that a site the panel does not hold
# (0.000 in the table, like a frequency of 0) is counted, not flagged. The
# chromosomes' pictures are drawn side by side, each as soon as its ranges
# are done; the page only puts them together. The script runs on
# snakemake's own Python (PYTHON, rules/common.py), with Debian's matplotlib.
QC_REPORT = os.path.join(workflow.basedir, "scripts", "qc_report.py")

if QC:
    TARGETS += expand(OUT + "/qc/{chrom}.{what}", chrom=CHROMS, what=["summary.tsv", "flagged.tsv"])
    TARGETS += [OUT + "/qc/report.html"]


def _qc_parts(kind):
    return lambda w: expand(_QC_PART + "." + kind, chrom=w.chrom, range=range_names(w.chrom))


# The ranges' summaries put together, while the picture's libraries load;
# the annotated table itself is not read again.
rule qc_chrom:
    input:
        summaries=_qc_parts("summary"),
        counts=_qc_parts("samples"),
        flagged=_qc_parts("flagged"),
        tallies=_qc_parts("tally"),
        samples=OUT + "/samples.txt",
    output:
        summary=OUT + "/qc/{chrom}.summary.tsv",
        counts=OUT + "/qc/{chrom}.samples.tsv",
        flagged=OUT + "/qc/{chrom}.flagged.tsv",
        tally=OUT + "/qc/{chrom}.tally.tsv",
        facts=OUT + "/qc/{chrom}.facts.json",
    log:
        OUT + "/logs/qc.{chrom}.log",
    params:
        # Written beside the QC files by the jobs that make them, and no job's output: a chromosome
        # job without a call fails, and its message points at them.
        stats=range_stats,
    threads: 1
    # matplotlib, and at most 5,000 rows drawn one by one: the grid stands for more
    # (bench/jobmem.sh: 108-111 MB at the peak, page cache included).
    resources:
        mem_mb=lambda w, attempt: memory("qc_chrom", JOB_MB + 128, attempt),
        runtime=lambda w, attempt: minutes(chrom_mb(w.chrom) / 10, attempt) + 5,
        cpus=1,
    shell:
        "{PYTHON:q} {QC_REPORT:q} chrom --af-difference {AF_DIFFERENCE} --name {wildcards.chrom:q}"
        " --summary {output.summary:q} --counts {output.counts:q} --samples {input.samples:q}"
        " --flagged {output.flagged:q} --tally {output.tally:q} --facts {output.facts:q} --stats {params.stats:q}"
        " --ranges {input.summaries:q} --range-counts {input.counts:q} --range-flagged {input.flagged:q}"
        " --range-tallies {input.tallies:q} 2> {log:q}"

rule qc_report:
    input:
        expand(OUT + "/qc/{chrom}.facts.json", chrom=CHROMS),
    output:
        OUT + "/qc/report.html",
    log:
        OUT + "/logs/qc_report.log",
    threads: 1
    resources:
        mem_mb=lambda w, attempt: memory("qc_report", JOB_MB + 64, attempt),
        runtime=5,
        cpus=1,
    shell:
        "{PYTHON:q} {QC_REPORT:q} report --out {output:q} {input:q} 2> {log:q}"

# The cohort against its panel, the workflow's last step:
#
#   each range's annotated rows + the chromosome's panel --freqgauge--> the
#       range's summary and sample counts
#   the ranges' in order --qc_report.py chrom--> qc/{chrom}.summary.tsv and
#       qc/{chrom}.samples.tsv, then with the sample names and callsplit's
#       logs qc/{chrom}.flagged.tsv (rows past af_difference) and
#       qc/{chrom}.facts.json (the picture and figures)
#   every chromosome's facts --qc_report.py report--> qc/report.html
#
# freqgauge reads the panel too, so that a site the panel does not hold
# (0.000 in the table, like a frequency of 0) is counted, not flagged. The
# chromosomes' pictures are drawn side by side, each as soon as its table is
# made; the page only puts them together. The script runs on snakemake's
# own Python, with Debian's matplotlib.
import sys

FREQGAUGE = _tool("freqgauge")
if errors:
    raise WorkflowError("the configuration does not fit the data:\n" + "\n".join(errors))
QC_REPORT = os.path.join(workflow.basedir, "scripts", "qc_report.py")
QC_PYTHON = sys.executable
AF_DIFFERENCE = config["af_difference"]

TARGETS += expand(OUT + "/qc/{chrom}.{what}", chrom=CHROMS, what=["summary.tsv", "flagged.tsv"])
TARGETS += [OUT + "/qc/report.html"]


def _callsplit_logs(wildcards):
    return [OUT + "/logs/callsplit.%s.%s.log" % (wildcards.chrom, r) for r in range_names(wildcards.chrom)]


_QC_PART = OUT + "/parts/{chrom}/{range}.qc"


def _qc_parts(kind):
    return lambda w: expand(_QC_PART + "." + kind, chrom=w.chrom, range=range_names(w.chrom))


# freqgauge on each range's annotated rows, side by side like the ranges
# themselves: a row's figures are its own, and a sample's counts over the
# chromosome are the sums of its counts over the ranges.
rule range_qc:
    input:
        part=_PART + ".annotated",
        panel=_panel,
    output:
        summary=temp(_QC_PART + ".summary"),
        counts=temp(_QC_PART + ".samples"),
    log:
        OUT + "/logs/freqgauge.{chrom}.{range}.log",
    params:
        n=len(ORDER),
    threads: 1
    # The panel's sites, 8 bytes each (twice that while they are read).
    resources:
        mem_mb=lambda w, attempt: attempt * math.ceil(64 + len(ORDER) / 100 + panel_mb(w.chrom)),
        runtime=lambda w, attempt: minutes(range_mb(w) / 10, attempt),
        cpus=1,
    shell:
        "{FREQGAUGE:q} -p {input.panel:q} -s {output.counts:q} {params.n} {input.part:q}"
        " > {output.summary:q} 2> {log:q}"


# The ranges' summaries put together, while the picture's libraries load;
# the annotated table itself is not read again.
rule qc_chrom:
    input:
        summaries=_qc_parts("summary"),
        counts=_qc_parts("samples"),
        samples=OUT + "/samples.txt",
        logs=_callsplit_logs,
    output:
        summary=OUT + "/qc/{chrom}.summary.tsv",
        counts=OUT + "/qc/{chrom}.samples.tsv",
        flagged=OUT + "/qc/{chrom}.flagged.tsv",
        facts=OUT + "/qc/{chrom}.facts.json",
    log:
        OUT + "/logs/qc.{chrom}.log",
    threads: 1
    # The rows' frequencies while the picture is drawn.
    resources:
        mem_mb=lambda w, attempt: attempt * 1024,
        runtime=lambda w, attempt: minutes(chrom_mb(w.chrom) / 10, attempt) + 5,
        cpus=1,
    shell:
        "{QC_PYTHON:q} {QC_REPORT:q} chrom --af-difference {AF_DIFFERENCE} --name {wildcards.chrom:q}"
        " --summary {output.summary:q} --counts {output.counts:q} --samples {input.samples:q}"
        " --flagged {output.flagged:q} --facts {output.facts:q} --logs {input.logs:q}"
        " --ranges {input.summaries:q} --range-counts {input.counts:q} 2> {log:q}"

rule qc_report:
    input:
        expand(OUT + "/qc/{chrom}.facts.json", chrom=CHROMS),
    output:
        OUT + "/qc/report.html",
    log:
        OUT + "/logs/qc_report.log",
    threads: 1
    resources:
        mem_mb=256,
        runtime=5,
        cpus=1,
    shell:
        "{QC_PYTHON:q} {QC_REPORT:q} report --out {output:q} {input:q} 2> {log:q}"

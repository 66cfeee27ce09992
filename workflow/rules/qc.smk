# The cohort against its panel, the workflow's last step:
#
#   annotated table + the chromosome's panel --freqgauge--> qc/{chrom}.summary.tsv
#       and qc/{chrom}.samples.tsv, then with the sample names and callsplit's
#       logs --qc_report.py chrom--> qc/{chrom}.flagged.tsv (rows past
#       af_difference) and qc/{chrom}.facts.json (the picture and figures)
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


# freqgauge runs inside the chromosome's picture job, while the picture's
# libraries load: one job less between the table and the page.
rule qc_chrom:
    input:
        table=OUT + "/annotated/{chrom}.txt",
        panel=lambda w: config["panel"].format(chrom=w.chrom),
        samples=OUT + "/annotated/{chrom}.samples",
        logs=_callsplit_logs,
    output:
        summary=OUT + "/qc/{chrom}.summary.tsv",
        counts=OUT + "/qc/{chrom}.samples.tsv",
        flagged=OUT + "/qc/{chrom}.flagged.tsv",
        facts=OUT + "/qc/{chrom}.facts.json",
    log:
        OUT + "/logs/qc.{chrom}.log",
    params:
        n=len(ORDER),
    threads: 1
    # The panel's sites are held, 8 bytes each (twice that while they are
    # read), and the rows' frequencies while the picture is drawn.
    resources:
        mem_mb=lambda w, attempt: attempt * math.ceil(1024 + panel_mb(w.chrom)),
        runtime=lambda w, attempt: minutes(chrom_mb(w.chrom) / 10, attempt) + 5,
        cpus=1,
    shell:
        "{QC_PYTHON:q} {QC_REPORT:q} chrom --af-difference {AF_DIFFERENCE} --name {wildcards.chrom:q}"
        " --summary {output.summary:q} --counts {output.counts:q} --samples {input.samples:q}"
        " --flagged {output.flagged:q} --facts {output.facts:q} --logs {input.logs:q}"
        " --gauge {FREQGAUGE:q} -p {input.panel:q} -s {output.counts:q} {params.n} {input.table:q} 2> {log:q}"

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

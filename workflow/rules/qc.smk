# The cohort against its panel, the workflow's last step:
#
#   annotated table + the chromosome's panel --freqgauge--> qc/{chrom}.summary.tsv
#                                                            and qc/{chrom}.samples.tsv
#   summary --qc_report.py flag--> qc/{chrom}.flagged.tsv (rows past af_difference)
#   every chromosome's summary, sample counts and names, and callsplit's logs
#       --qc_report.py report--> qc/report.html
#
# freqgauge reads the panel too, so that a site the panel does not hold
# (0.000 in the table, like a frequency of 0) is counted, not flagged. The
# report script runs on snakemake's own Python, with Debian's matplotlib.
import shlex
import sys

FREQGAUGE = _tool("freqgauge")
QC_REPORT = os.path.join(workflow.basedir, "scripts", "qc_report.py")
AF_DIFFERENCE = config.get("af_difference", 0.2)
if isinstance(AF_DIFFERENCE, bool) or not isinstance(AF_DIFFERENCE, (int, float)) or not 0 <= AF_DIFFERENCE <= 1:
    errors.append("af_difference: %r is not a number from 0 to 1" % (AF_DIFFERENCE,))
if errors:
    raise WorkflowError("the configuration does not fit the data:\n" + "\n".join(errors))

QC_TARGETS = expand(OUT + "/qc/{chrom}.{what}", chrom=CHROMS, what=["summary.tsv", "flagged.tsv"]) + [
    OUT + "/qc/report.html"]


def _qc_files(chrom):
    """A chromosome's summary, sample counts, sample names and callsplit logs."""
    return [OUT + "/qc/%s.summary.tsv" % chrom, OUT + "/qc/%s.samples.tsv" % chrom,
            OUT + "/annotated/%s.samples" % chrom] + _callsplit_logs(chrom)


rule qc_summary:
    input:
        table=OUT + "/annotated/{chrom}.txt",
        panel=lambda w: config["panel"].format(chrom=w.chrom),
    output:
        summary=OUT + "/qc/{chrom}.summary.tsv",
        samples=OUT + "/qc/{chrom}.samples.tsv",
    log:
        OUT + "/logs/freqgauge.{chrom}.log",
    params:
        n=len(ORDER),
    shell:
        "{FREQGAUGE:q} -p {input.panel:q} -s {output.samples:q} {params.n} {input.table:q}"
        " > {output.summary:q} 2> {log:q}"

rule qc_flagged:
    input:
        OUT + "/qc/{chrom}.summary.tsv",
    output:
        OUT + "/qc/{chrom}.flagged.tsv",
    params:
        python=sys.executable,
    shell:
        "{params.python:q} {QC_REPORT:q} flag --af-difference {AF_DIFFERENCE} {input:q} > {output:q}"

rule qc_report:
    input:
        lambda w: [f for c in CHROMS for f in _qc_files(c)],
    output:
        OUT + "/qc/report.html",
    log:
        OUT + "/logs/qc_report.log",
    params:
        python=sys.executable,
        chroms=lambda w: " ".join("--chrom " + " ".join(shlex.quote(a) for a in [c] + _qc_files(c))
                                  for c in CHROMS),
    shell:
        "{params.python:q} {QC_REPORT:q} report --af-difference {AF_DIFFERENCE} --out {output:q} {params.chroms}"
        " 2> {log:q}"

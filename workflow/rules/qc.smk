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
FREQGAUGE = _tool("freqgauge")
if errors:
    raise WorkflowError("the configuration does not fit the data:\n" + "\n".join(errors))
QC_REPORT = os.path.join(workflow.basedir, "scripts", "qc_report.py")
AF_DIFFERENCE = config["af_difference"]

TARGETS += expand(OUT + "/qc/{chrom}.{what}", chrom=CHROMS, what=["summary.tsv", "flagged.tsv"])
TARGETS += [OUT + "/qc/report.html"]


def _qc_files(chrom):
    """A chromosome's summary, sample counts, sample names and callsplit's logs of its ranges."""
    return [OUT + "/qc/%s.summary.tsv" % chrom, OUT + "/qc/%s.samples.tsv" % chrom,
            OUT + "/annotated/%s.samples" % chrom] + [
        OUT + "/logs/callsplit.%s.%s.log" % (chrom, r) for r in range_names(chrom)]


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
    threads: 1
    # The panel's sites are held, 8 bytes each (twice that while they are read).
    resources:
        mem_mb=lambda w, attempt: attempt * math.ceil(64 + panel_mb(w.chrom)),
        runtime=lambda w, attempt: minutes(chrom_mb(w.chrom) / 10, attempt),
        cpus=1,
    shell:
        "{FREQGAUGE:q} -p {input.panel:q} -s {output.samples:q} {params.n} {input.table:q}"
        " > {output.summary:q} 2> {log:q}"

rule qc_flagged:
    input:
        OUT + "/qc/{chrom}.summary.tsv",
    output:
        OUT + "/qc/{chrom}.flagged.tsv",
    threads: 1
    resources:
        mem_mb=256,
        runtime=5,
        cpus=1,
    shell:
        "{PYTHON:q} {QC_REPORT:q} flag --af-difference {AF_DIFFERENCE} {input:q} > {output:q}"

rule qc_report:
    input:
        lambda w: [f for c in CHROMS for f in _qc_files(c)],
    output:
        OUT + "/qc/report.html",
    log:
        OUT + "/logs/qc_report.log",
    params:
        chroms=lambda w: " ".join("--chrom " + " ".join(shlex.quote(a) for a in [c] + _qc_files(c))
                                  for c in CHROMS),
    threads: 1
    # Every chromosome's frequencies are held while its picture is drawn.
    resources:
        mem_mb=lambda w, attempt: attempt * 1024,
        runtime=lambda w, attempt: 5 * attempt + len(CHROMS),
        cpus=1,
    shell:
        "{PYTHON:q} {QC_REPORT:q} report --af-difference {AF_DIFFERENCE} --out {output:q} {params.chroms}"
        " 2> {log:q}"

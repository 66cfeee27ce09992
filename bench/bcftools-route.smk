# The road from a cohort VCF to annotated tables without callsplit, as the
# README's bcftools recipe gives it: a job per sample and chromosome cuts
# the sample's column out of the VCF, then filters it and prints its call
# lines, which dupsieve makes the sample's genotype file of; then, per
# chromosome, lociweave and panelstamp as workflow/Snakefile runs them.
# bench/cohort.sh times it against the workflow; it takes the same config
# (samples, chromosomes, panel, bin, outdir).
#
#   snakemake -s bench/bcftools-route.smk --configfile config.yaml --config outdir=route --cores 4

import csv
import os

from snakemake.exceptions import WorkflowError

with open(config["samples"], newline="") as f:
    rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
SAMPLES = dict(r[:2] for r in rows if r[:2] != ["sample", "vcf"])
ORDER = list(SAMPLES)
CHROMS = [str(c) for c in config["chromosomes"]]
OUT = config["outdir"]
BIN = config["bin"] if isinstance(config["bin"], list) else [config["bin"]]


def _tool(name):
    for d in BIN:
        p = os.path.join(os.path.expanduser(str(d)), name)
        if os.access(p, os.X_OK):
            return os.path.abspath(p)
    raise WorkflowError("bin: no program %s in %s" % (name, ", ".join(map(str, BIN))))


DUPSIEVE = _tool("dupsieve")
LOCIWEAVE = _tool("lociweave")
PANELSTAMP = _tool("panelstamp")

wildcard_constraints:
    chrom="[^/.]+",
    sample="[^/]+",

rule all:
    input:
        expand(OUT + "/annotated/{chrom}.txt", chrom=CHROMS),

# The recipe lets phased calls through, which dupsieve skips, reports and
# ends with status 1 for: that status is taken when bcftools succeeded and
# the lines dupsieve shows are phased calls (those the workflow's callsplit
# leaves out). bench/cohort.sh compares the tables with the workflow's,
# which tells whether any other line went missing.
rule calls:
    input:
        vcf=lambda w: SAMPLES[w.sample],
    output:
        OUT + "/geno/{sample}.{chrom}.txt",
    log:
        OUT + "/logs/dupsieve.{sample}.{chrom}.log",
    shell:
        r"""
        set +e
        bcftools view -r {wildcards.chrom:q} -s {wildcards.sample:q} -Ou {input.vcf:q} |
          bcftools view -m2 -M2 -i 'GT!="mis"' -Ou |
          bcftools query -f '%CHROM\t%POS[\t%GT:%AD:%DP:%GQ:%PL]\n' |
          {DUPSIEVE:q} > {output:q} 2> {log:q}
        status=("${{PIPESTATUS[@]}}")
        set -e
        [ "${{status[*]:0:3}}" = "0 0 0" ] || exit 1
        [ ${{status[3]}} -eq 0 ] && exit 0
        [ ${{status[3]}} -eq 1 ] && ! grep -qv -e "not a biallelic diploid call: '[^'|]*|" -e ' records skipped in all' {log:q}
        """

rule lociweave:
    input:
        lambda w: [OUT + "/geno/%s.%s.txt" % (s, w.chrom) for s in ORDER],
    output:
        OUT + "/tables/{chrom}.txt",
    log:
        OUT + "/logs/lociweave.{chrom}.log",
    params:
        n=len(ORDER),
    shell:
        "{LOCIWEAVE:q} {params.n} {input:q} > {output:q} 2> {log:q}"

rule panelstamp:
    input:
        table=OUT + "/tables/{chrom}.txt",
        panel=lambda w: config["panel"].format(chrom=w.chrom),
    output:
        OUT + "/annotated/{chrom}.txt",
    log:
        OUT + "/logs/panelstamp.{chrom}.log",
    params:
        n=len(ORDER),
    shell:
        "{PANELSTAMP:q} {params.n} {input.table:q} {input.panel:q} > {output:q} 2> {log:q}"

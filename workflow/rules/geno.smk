# Per-sample genotype files, only when keep_geno asks for them: a job per
# chromosome reads it whole from every VCF, callsplit and then dupsieve for
# each sample, `threads` at a time, into geno/{chrom}/{sample}.txt.


rule geno:
    input:
        vcfs=VCFS,
    output:
        geno=directory(OUT + "/geno/{chrom}"),
    log:
        callsplit=OUT + "/logs/geno/callsplit.{chrom}.log",
        dupsieve=OUT + "/logs/geno/dupsieve.{chrom}.log",
    params:
        region="{chrom}",
        members=[BY_VCF[v] for v in VCFS],
        order=ORDER,
        scratch=OUT + "/scratch/{chrom}/geno",
        reading=CALLSPLIT_READING,
        tools=dict(callsplit=CALLSPLIT, dupsieve=DUPSIEVE),
    threads: 8
    resources:
        mem_mb=lambda w, threads, attempt: memory("geno", JOB_MB + 16 * threads, attempt),
        runtime=lambda w, threads, attempt: minutes(chrom_mb(w.chrom) / threads, attempt),
        cpus=lambda w, threads: threads,
    script:
        "../scripts/chain.py"

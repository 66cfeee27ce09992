# Adds the FORMAT keys callsplit needs to the records of a caller that writes
# others, from the keys it does write (VCF text in, VCF text out):
#   AD  from RO and AO, the reference's and the ALTs' read counts: RO,AO
#   GQ  from PL: the smallest PL of the other genotypes over the called
#       one's (PL is 0 at the likeliest), at most 99
# A record that already holds the key, or lacks what it is made of, is left
# as it is; a sample's missing value ('.') gives '.'. PL itself comes from GL
# first:  bcftools +tag2tag in.vcf.gz -- --GL-to-PL | awk -f fill-keys.awk
BEGIN { FS = OFS = "\t" }
/^##FORMAT=<ID=(AD|GQ),/ { declared[substr($0, 14, 2)] = 1 }
/^#CHROM/ {
  if (!declared["AD"]) print "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Read depth of each allele (RO,AO)\">"
  if (!declared["GQ"]) print "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality (from PL)\">"
}
/^#/ { print; next }
{
  n = split($9, key, ":")
  delete at
  for (k = 1; k <= n; k++) at[key[k]] = k
  ad = !("AD" in at) && ("RO" in at) && ("AO" in at)
  gq = !("GQ" in at) && ("PL" in at)
  if (!ad && !gq) { print; next }
  if (ad) $9 = $9 ":AD"
  if (gq) $9 = $9 ":GQ"
  for (s = 10; s <= NF; s++) {
    m = split($s, v, ":")
    # Trailing values may be dropped: the keys added go behind them all.
    for (k = m + 1; k <= n; k++) v[k] = "."
    out = v[1]
    for (k = 2; k <= n; k++) out = out ":" v[k]
    if (ad) out = out ":" (v[at["RO"]] == "." || v[at["AO"]] == "." ? "." : v[at["RO"]] "," v[at["AO"]])
    if (gq) out = out ":" quality(v[at["PL"]])
    $s = out
  }
  print
}
function quality(pl,   p, c, k, low, next_) {
  c = split(pl, p, ",")
  if (c < 2) return "."
  low = next_ = ""
  for (k = 1; k <= c; k++) {
    if (p[k] !~ /^[0-9]+$/) return "."
    if (low == "" || p[k] + 0 < low) { next_ = low; low = p[k] + 0 }
    else if (next_ == "" || p[k] + 0 < next_) next_ = p[k] + 0
  }
  return next_ - low > 99 ? 99 : next_ - low
}

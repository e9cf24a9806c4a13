"""Makes a sorted BAM with samtools, indexes it with `samtools index`, lists the index with the
index reader (through bam_index_listing) and checks the listing against `samtools idxstats`, the
bins pysam gives the reads, and the index bytes read here; then checks that every truncated copy
of the index is refused with a message.

Usage: bam_index_check.py <bam_index_listing program> <samtools> <work folder>
"""
import os
import random
import re
import struct
import subprocess
import sys

import pysam

REFS = [("chr1", 300000), ("chr2", 50000), ("chr3", 1000)]  # chr3 gets no read
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=240, **kwargs).stdout


def sam_text():
    rng = random.Random(17)
    lines = ["@HD\tVN:1.6\tSO:unsorted"] + [f"@SQ\tSN:{n}\tLN:{l}" for n, l in REFS]
    for i in range(400):
        ref, length = REFS[0] if i % 3 else REFS[1]
        span = rng.choice([50, 100, 5000, 20000])
        pos = rng.randrange(1, length - span)
        lines.append(f"m{i}\t0\t{ref}\t{pos}\t60\t{span}M\t*\t0\t0\t*\t*")
    # Placed unmapped reads (beside a mate) count as unmapped of their reference.
    for i in range(7):
        lines.append(f"p{i}\t4\tchr1\t{1000 * (i + 1)}\t0\t*\t*\t0\t0\tACGT\t*")
    for i in range(5):
        lines.append(f"n{i}\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*")
    return "\n".join(lines) + "\n"


def listing_from_bytes(data):
    """The expected listing, read from the index bytes here."""
    out = []
    offset = 0

    def take(fmt):
        nonlocal offset
        values = struct.unpack_from("<" + fmt, data, offset)
        offset += struct.calcsize("<" + fmt)
        return values

    def split(v):
        return v >> 16, v & 0xFFFF

    assert data[:4] == b"BAI\x01"
    offset = 4
    (n_ref,) = take("i")
    out.append(f"n_ref is {n_ref}")
    for ref in range(n_ref):
        (n_bin,) = take("i")
        out += ["", f"Ref {ref} has {n_bin} bins"]
        total = 0
        for _ in range(n_bin):
            bin_number, n_chunk = take("Ii")
            out.append(f"Ref {ref} bin {bin_number} has {n_chunk} chunks")
            if bin_number == 37450:
                begin, end, mapped, unmapped = take("QQQQ")
                out.append("Magic bin says placed unmapped begin %d,%d end %d,%d, num mapped %d, unmapped %d"
                           % (split(begin) + split(end) + (mapped, unmapped)))
                continue
            total += n_chunk
            for _ in range(n_chunk):
                begin, end = take("QQ")
                out.append("Start is file offset %d block offset %d" % split(begin))
                out.append("End is file offset %d block offset %d" % split(end))
        out.append(f"Ref {ref} has {total} total real chunks")
        (n_intv,) = take("i")
        out.append(f"Ref {ref} has {n_intv} linear intervals")
        for k in range(n_intv):
            (ioffset,) = take("Q")
            out.append("Linear file offset %d block offset %d (%d - %d)"
                       % (split(ioffset) + (16384 * k, 16384 * k + 16383)))
    if offset + 8 <= len(data):
        (n_no_coor,) = take("Q")
        out.append(f"Got n_no_coor {n_no_coor}")
    return out


def listings(program, paths):
    """Listing lines and result line of each path."""
    # A cross build's program runs under the emulator the build names.
    emulator = os.environ.get("TAVIK_TEST_EMULATOR", "").split()
    text = run(emulator + [program] + paths)
    parts = {}
    current = None
    for line in text.split("\n")[:-1]:
        if line.startswith("== "):
            current = line[3:]
            parts[current] = []
        else:
            parts[current].append(line)
    return {path: (lines[:-1], lines[-1]) for path, lines in parts.items()}


def main():
    program, samtools, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    sam = os.path.join(work, "reads.sam")
    bam = os.path.join(work, "reads.bam")
    with open(sam, "w") as out:
        out.write(sam_text())
    run([samtools, "sort", "-o", bam, sam])
    run([samtools, "index", "-b", bam])
    bai = bam + ".bai"
    with open(bai, "rb") as f:
        data = f.read()

    lines, result = listings(program, [bai])[bai]
    check(result == "result: ok", f"whole index: {result}")
    check(lines == listing_from_bytes(data), "listing differs from the index bytes")

    # Counts against samtools idxstats.
    stats = [row.split("\t") for row in run([samtools, "idxstats", bam]).splitlines()]
    text = "\n".join(lines)
    check(int(re.search(r"^n_ref is (\d+)$", text, re.M).group(1)) == len(REFS), "n_ref")
    per_ref = {}
    for ref, mapped, unmapped in re.findall(
            r"^Ref (\d+) bin 37450 has 2 chunks\nMagic bin says .*num mapped (\d+), unmapped (\d+)$", text, re.M):
        per_ref[int(ref)] = (int(mapped), int(unmapped))
    for i, (name, length, mapped, unmapped) in enumerate(stats[:-1]):
        check(name == REFS[i][0], f"idxstats row {i} is {name}")
        check(per_ref.get(i, (0, 0)) == (int(mapped), int(unmapped)),
              f"{name}: {per_ref.get(i)} vs idxstats {mapped} {unmapped}")
    check(stats[-1][0] == "*", "idxstats ends with the unplaced reads")
    no_coor = re.search(r"^Got n_no_coor (\d+)$", text, re.M)
    check(no_coor is not None and int(no_coor.group(1)) == int(stats[-1][3]),
          f"n_no_coor vs idxstats {stats[-1][3]}")

    # Bins listed per reference against the bins pysam gives the reads.
    with pysam.AlignmentFile(bam) as reads:
        expected = {}
        for read in reads:
            if read.reference_id >= 0:
                expected.setdefault(read.reference_id, set()).add(read.bin)
    listed = {}
    for ref, bin_number in re.findall(r"^Ref (\d+) bin (\d+) has", text, re.M):
        if int(bin_number) != 37450:
            listed.setdefault(int(ref), set()).add(int(bin_number))
    # samtools merges the chunks of small bins into their parents, so each listed bin is the bin
    # of a read or one that contains it.
    def with_parents(bins):
        result = set()
        for b in bins:
            while True:
                result.add(b)
                if b == 0:
                    break
                b = (b - 1) >> 3
        return result
    check(set(listed) == set(expected), f"references with bins {sorted(listed)} vs {sorted(expected)}")
    for ref, bins in listed.items():
        check(bins <= with_parents(expected.get(ref, set())), f"ref {ref}: bins {bins} hold no read")

    # Every truncated copy is refused with a message, except the copy without the optional
    # count of reads without coordinates.
    paths = []
    for size in range(len(data)):
        path = os.path.join(work, f"cut_{size}.bai")
        with open(path, "wb") as f:
            f.write(data[:size])
        paths.append(path)
    results = listings(program, paths)
    for size, path in enumerate(paths):
        _, cut_result = results[path]
        if size == len(data) - 8:
            check(cut_result == "result: ok", f"cut at {size} (no n_no_coor): {cut_result}")
        elif size < 4:
            check(cut_result.startswith("result: error: Encountered malformed BAI header"), f"cut at {size}: {cut_result}")
        else:
            check(cut_result.startswith(f"result: error: Index file {path} ends before its "),
                  f"cut at {size}: {cut_result}")
        os.remove(path)

    for failure in FAILURES[:50]:
        print("FAIL:", failure)
    print(f"index of {len(data)} bytes and {len(paths)} truncated copies checked, {len(FAILURES)} differences")
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()

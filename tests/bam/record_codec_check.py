"""Reads a table of SAM lines with the record codec (through record_codec_dump) and with pysam,
and compares every member of each record and the line the codec writes back.

Usage: record_codec_check.py <record_codec_dump program> <work folder>
"""
import json
import math
import os
import subprocess
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sam_check_support import FAILURES, as_float32, check  # noqa: E402

REFS = [("chr1", 100000000), ("chr2", 2000)]
SEQ_CODES = "=ACMGRSVTWYHKDBN"
# BAM element subtype of each array typecode, by item size where typecodes vary by platform.
SUBTYPES = {("b", 1): "c", ("B", 1): "C", ("h", 2): "s", ("H", 2): "S", ("i", 4): "i", ("I", 4): "I",
            ("l", 4): "i", ("L", 4): "I", ("f", 4): "f"}
M = "r1\t0\tchr1\t1\t60\t4M\t=\t1\t150\tACGT\tIIII"
LONG_CIGAR = "1M1I" * 40000

LINES = [
    M,
    # Unmapped, without and with a sequence; QUAL "*".
    "u1\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*",
    "u2\t4\t*\t0\t0\t*\t*\t0\t0\tACG\t*",
    # Every CIGAR operation; the mate on another reference, a negative template length.
    "c1\t83\tchr1\t20000\t17\t2S3M1I2D1N2=1X1H1P\tchr2\t7\t-250\tACGTACGTA\t!\"#$%&'()",
    # Every base code, an odd length, the highest qualities.
    "b1\t16\tchr2\t1999\t255\t16M1S\t=\t1\t0\t=ACMGRSVTWYHKDBNA\t~~~~~~~~~~~~~~~~~",
    # A region across a 16 kb bin border.
    "x1\t0\tchr1\t16000\t3\t500M\t*\t0\t0\t*\t*",
    # Every optional field type.
    M + "\tXA:A:q\tXZ:Z:some text: with colons\tXz:Z:\tXH:H:1AE3\tNM:i:0\tXi:i:-2147483648\tXj:i:2147483647"
        "\tXf:f:0.5\tXg:f:1.0\tXn:f:-3.25\tXe:f:1500000"
        "\tXc:B:c,-128,0,127\tXC:B:C,0,255\tXs:B:s,-32768,32767\tXS:B:S,0,65535"
        "\tXb:B:i,-2147483648,2147483647\tXI:B:I,0,4294967295\tXF:B:f,1.5,-0.25,3\tXE:B:C",
    # The long-CIGAR form.
    "l1\t0\tchr1\t1\t0\t" + LONG_CIGAR + "\t*\t0\t0\t" + "A" * 80000 + "\t" + "5" * 80000,
]


def unpack_seq(packed, length):
    letters = []
    for i in range(length):
        byte = packed[i // 2]
        letters.append(SEQ_CODES[byte >> 4 if i % 2 == 0 else byte & 0xF])
    return "".join(letters)


def same_value(ours, theirs, value_type):
    if value_type == "f":
        return math.isclose(ours, as_float32(theirs), rel_tol=1e-6)
    return ours == theirs


def compare_tags(name, record, segment, skip_cg):
    theirs = [t for t in segment.get_tags(with_value_type=True)]
    ours = [a for a in record["aux"] if not (skip_cg and a["tag"] == "CG")]
    check(len(ours) == len(theirs), f"{name}: {len(ours)} optional fields, pysam has {len(theirs)}")
    for mine, (tag, value, value_type) in zip(ours, theirs):
        where = f"{name} {tag}"
        check(mine["tag"] == tag, f"{where}: tag {mine['tag']}")
        if value_type == "B":
            subtype = SUBTYPES[(value.typecode, value.itemsize)]
            check(mine["type"] == "B" and mine["value"]["subtype"] == subtype,
                  f"{where}: array {mine['value']} vs subtype {subtype}")
            values = mine["value"]["values"]
            check(len(values) == len(value) and all(same_value(a, b, subtype) for a, b in zip(values, value)),
                  f"{where}: {values} vs {list(value)}")
        elif value_type in "cCsSiI":
            # pysam narrows integers to the smallest BAM type; the codec keeps SAM's i.
            check(mine["type"] == "i" and mine["value"] == value, f"{where}: {mine} vs {value}")
        else:
            check(mine["type"] == value_type and same_value(mine["value"], value, value_type),
                  f"{where}: {mine} vs {value!r} {value_type}")


def compare(line, result, header):
    name = line.split("\t", 1)[0]
    check(result["ok"], f"{name}: refused: {result['error']}")
    if not result["ok"]:
        return
    record = result["record"]
    segment = pysam.AlignedSegment.fromstring(line, header)
    check(record["read_name"] == segment.query_name, f"{name}: name")
    check(record["flag"] == segment.flag, f"{name}: flag")
    check(record["ref_id"] == segment.reference_id, f"{name}: ref_id {record['ref_id']}")
    check(record["pos"] == segment.reference_start, f"{name}: pos {record['pos']}")
    check(record["mapq"] == segment.mapping_quality, f"{name}: mapq")
    check(record["next_ref_id"] == segment.next_reference_id, f"{name}: next_ref_id")
    check(record["next_pos"] == segment.next_reference_start, f"{name}: next_pos")
    check(record["tlen"] == segment.template_length, f"{name}: tlen")
    check(record["bin"] == segment.bin, f"{name}: bin {record['bin']} vs {segment.bin}")
    expected_span = segment.reference_length if segment.cigartuples else 1
    check(record["ref_span"] == expected_span, f"{name}: ref_span {record['ref_span']} vs {expected_span}")

    cigar = [tuple(op) for op in record["cigar"]]
    long_form = len(segment.cigartuples or []) > 65535
    if long_form:
        check(cigar == [(4, record["l_seq"]), (3, record["ref_span"])], f"{name}: placeholder {cigar}")
        cg = [a for a in record["aux"] if a["tag"] == "CG"]
        check(len(cg) == 1 and cg[0]["type"] == "B" and cg[0]["value"]["subtype"] == "I",
              f"{name}: CG field {cg[:1]}")
        if cg:
            words = cg[0]["value"]["values"]
            check([(w & 0xF, w >> 4) for w in words] == segment.cigartuples, f"{name}: CG operations")
    else:
        check(cigar == [(op, n) for op, n in (segment.cigartuples or [])], f"{name}: cigar {cigar[:8]}")

    sequence = segment.query_sequence or ""
    check(record["l_seq"] == len(sequence), f"{name}: l_seq {record['l_seq']}")
    check(unpack_seq(record["seq"], record["l_seq"]) == sequence, f"{name}: packed sequence")
    qualities = segment.query_qualities
    if qualities is None:
        check(all(q == 0xFF for q in record["qual"]) and len(record["qual"]) == len(sequence),
              f"{name}: missing qualities {record['qual'][:8]}")
    else:
        check(record["qual"] == list(qualities), f"{name}: qualities")
    compare_tags(name, record, segment, long_form)

    # The written-back line means to pysam what the original means, but for the template length,
    # which is always written 0.
    check(result["written_ok"], f"{name}: not written: {result['error']}")
    written = pysam.AlignedSegment.fromstring(result["written"], header)
    check(written.template_length == 0, f"{name}: template length written {written.template_length}")
    segment.template_length = 0
    check(written.to_string() == segment.to_string(), f"{name}: written back as {result['written'][:200]}")
    if long_form:
        check(result["written"].split("\t")[5] == LONG_CIGAR, f"{name}: long CIGAR not written in full")


def main():
    program, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    lines_path = os.path.join(work, "lines.sam")
    with open(lines_path, "w") as out:
        out.write("\n".join(LINES) + "\n")
    # A cross build's program runs under the emulator the build names.
    emulator = os.environ.get("TAVIK_TEST_EMULATOR", "").split()
    run = subprocess.run(emulator + [program, lines_path] + [name for name, _ in REFS], capture_output=True, text=True,
                         timeout=240)
    if run.returncode != 0:
        print(run.stderr)
        sys.exit(1)
    results = [json.loads(text) for text in run.stdout.splitlines()]
    check(len(results) == len(LINES), f"{len(results)} results for {len(LINES)} lines")
    header = pysam.AlignmentHeader.from_dict({"SQ": [{"SN": n, "LN": l} for n, l in REFS]})
    for line, result in zip(LINES, results):
        compare(line, result, header)
    for failure in FAILURES:
        print("FAIL:", failure)
    print(f"{len(LINES)} lines compared, {len(FAILURES)} differences")
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()

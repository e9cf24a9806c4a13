"""Reads the SAM records written for a set of called reads back with samtools and pysam and
compares every tag with what the reads hold; the expected base modifications are worked out
here from the probabilities, independently of the library.

Usage: sam_output_check.py <writer program> <samtools> <work folder>
"""
import json
import math
import os
import subprocess
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sam_check_support import FAILURES, as_float32, check  # noqa: E402

CANONICAL = "ACGT"
MODIFICATION_CODES = {"6mA": "a", "5mC": "m", "5hmC": "h"}


def close(actual, expected):
    return math.isclose(actual, expected, rel_tol=1e-5, abs_tol=1e-6)


def expected_moves(stride, moves):
    values = [stride]
    for move in moves:
        while move > 126:
            values.append(127)
            move -= 127
        values.append(move)
    return values


def context_positions(sequence, base, context):
    """Positions of `base` inside its motif; the motif must end before the last base."""
    field = context.split(":")["ACGT".index(base)]
    if field == "_":
        return None
    offset = field.index("X")
    motif = field.replace("X", base)
    found = set()
    for i, b in enumerate(sequence):
        start = i - offset
        if b == base and start >= 0 and start + len(motif) < len(sequence) \
                and sequence[start:start + len(motif)] == motif:
            found.add(i)
    return found


def expected_modifications(read):
    """{(base, 0, code): [(position, probability), ...]} of the positions that are called."""
    sequence = read["sequence"]
    alphabet = read["base_mod_alphabet"]
    names = read["base_mod_long_names"].split()
    context = read["base_mod_context"]
    threshold = read["threshold"]
    probabilities = read["base_mod_probs"]
    k = len(alphabet)
    channels = []  # (base, channel index)
    base = None
    for index, letter in enumerate(alphabet):
        if letter in CANONICAL:
            base = letter
        else:
            channels.append((base, index))
    expected = {}
    for (base, index), name in zip(channels, names):
        in_context = context_positions(sequence, base, context) if context else None
        if in_context is None:
            # Every channel of a base lists the positions where any of them is called.
            own = [i for b, i in channels if b == base]
            called = {j for j, b in enumerate(sequence)
                      if b == base and any(probabilities[j * k + c] >= threshold for c in own)}
        else:
            called = in_context
        expected[(base, 0, MODIFICATION_CODES[name])] = [
            (j, probabilities[j * k + index]) for j in sorted(called)]
    return expected


def check_read_tags(name, record, read):
    metadata = read["metadata"]
    tags = dict(record.get_tags())
    expected = {"dx": 1 if metadata.get("duplex_strand_1") else 0}
    if "mean_qscore" in metadata:
        q = as_float32(metadata["mean_qscore"])
        expected["qs"] = int(math.floor(abs(q) + 0.5)) * (1 if q >= 0 else -1)
    for tag, key in (("mx", "mux"), ("ch", "channel"), ("rn", "read_number"),
                     ("ns", "duration"), ("ts", "trimmed_samples"), ("st", "time_stamp")):
        if key in metadata:
            expected[tag] = metadata[key]
    if metadata.get("filename"):
        expected["f5"] = os.path.basename(metadata["filename"])
    if "scaling_median" in metadata and "scaling_med_abs_dev" in metadata:
        expected["sm"] = as_float32(metadata["scaling_median"])
        expected["sd"] = as_float32(metadata["scaling_med_abs_dev"])
        expected["sv"] = metadata.get("scaling_version", "med_mad")
    if "duration" in metadata and "sampling_rate" in metadata:
        expected["du"] = as_float32(as_float32(float(metadata["duration"]))
                                    / as_float32(metadata["sampling_rate"]))
    if "moves" in read:
        expected["mv"] = expected_moves(read["model_stride"], read["moves"])
    for tag, value in expected.items():
        check(tag in tags, f"{name}: tag {tag} missing")
        if tag not in tags:
            continue
        actual = tags[tag]
        if isinstance(value, float):
            check(close(actual, value), f"{name}: {tag} is {actual}, expected {value}")
        elif isinstance(value, list):
            check(list(actual) == value, f"{name}: {tag} is {list(actual)}, expected {value}")
        else:
            check(actual == value, f"{name}: {tag} is {actual!r}, expected {value!r}")
    known = set(expected) | ({"MM", "ML"} if "base_mod_probs" in read else set())
    check(set(tags) == known, f"{name}: tags {sorted(tags)}, expected {sorted(known)}")
    if "mv" in tags:
        check(tags["mv"].typecode == "b", f"{name}: mv is not an array of signed bytes")


def check_modifications(name, record, read):
    if "base_mod_probs" not in read:
        check(not record.modified_bases, f"{name}: unexpected modified bases")
        return
    actual = {key: list(value) for key, value in (record.modified_bases or {}).items()}
    expected = {key: value for key, value in expected_modifications(read).items()}
    # pysam leaves out a modification without any listed position.
    expected = {key: value for key, value in expected.items() if value}
    check(actual == expected, f"{name}: modified bases {actual}, expected {expected}")


def main():
    writer, samtools, work = sys.argv[1:4]
    if not os.path.isfile(samtools):
        print(f"samtools not found ({samtools}): run scripts/install_deps.sh")
        return 1
    os.makedirs(work, exist_ok=True)
    sam_path = os.path.join(work, "called_reads.sam")
    json_path = os.path.join(work, "called_reads.json")
    # A cross build's writer runs under the emulator the build names.
    emulator = os.environ.get("TAVIK_TEST_EMULATOR", "").split()
    subprocess.run(emulator + [writer, sam_path, json_path], check=True, timeout=120)
    with open(json_path) as stream:
        reads = json.load(stream)

    bam_path = os.path.join(work, "called_reads.bam")
    for arguments in (["view", sam_path], ["view", "-b", "-o", bam_path, sam_path]):
        done = subprocess.run([samtools] + arguments, capture_output=True, timeout=120)
        check(done.returncode == 0, f"samtools {arguments[:2]} exit {done.returncode}")
        check(done.stderr == b"", f"samtools {arguments[:2]} wrote {done.stderr!r}")

    with pysam.AlignmentFile(sam_path, "r") as sam:
        records = list(sam)
    position = 0
    for read in reads:
        written = read["records"]
        own = records[position:position + len(written)]
        position += len(written)
        name = read["read_id"]
        metadata = read["metadata"]
        qname = metadata["duplex_strand_1"] + ";" + metadata["duplex_strand_2"] \
            if "duplex_strand_1" in metadata else name
        first = own[0]
        check(first.query_name == qname, f"{name}: QNAME {first.query_name}")
        check(first.query_sequence == read["sequence"], f"{name}: SEQ differs")
        check(pysam.qualities_to_qualitystring(first.query_qualities) == read["qstring"],
              f"{name}: QUAL differs")
        if "alignments" in read:
            check(len(own) == len(read["alignments"]), f"{name}: {len(own)} records")
            for record, line in zip(own[1:], read["alignments"][1:]):
                check(record.to_string() == line, f"{name}: later record changed: {record.to_string()}")
                check(not record.get_tags(), f"{name}: later record has tags")
            flags = [r.flag for r in own]
            check(flags == [0, 256, 2048], f"{name}: flags {flags}")
            check([w["bed_lines"] for w in written] == read["bed_lines"],
                  f"{name}: BED lines {[w['bed_lines'] for w in written]}")
        else:
            check(len(own) == 1 and first.is_unmapped, f"{name}: not one unmapped record")
        check_read_tags(name, first, read)
        check_modifications(name, first, read)
    check(position == len(records), f"{len(records) - position} records left over")

    for failure in FAILURES:
        print("FAIL:", failure)
    print(f"{len(reads)} reads, {len(records)} records, {len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

"""The stand-in server's call of a read, recomputed from the read itself: its read id (the strand
id the client sends), digitiser values and samples give a seed, one draw per model step gives the
moves, bases and qualities, and one draw per base its modification probabilities
(standin_server/deterministic_call.h documents it)."""
import struct

import numpy as np

MASK = (1 << 64) - 1
FNV_OFFSET_BASIS = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def splitmix64(x):
    z = (x + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def _fnv_bytes(value, data):
    for byte in data:
        value = ((value ^ byte) * FNV_PRIME) & MASK
    return value


def call_seed(read_id, daq_offset, daq_scaling, samples):
    value = _fnv_bytes(FNV_OFFSET_BASIS, read_id.encode())
    value = _fnv_bytes(value, struct.pack("<f", daq_offset))
    value = _fnv_bytes(value, struct.pack("<f", daq_scaling))
    patterns = np.asarray(samples, dtype=np.int16).view(np.uint16).astype(np.uint64)
    padded = np.zeros((len(patterns) + 3) // 4 * 4, dtype=np.uint64)
    padded[: len(patterns)] = patterns
    words = padded[0::4] | padded[1::4] << np.uint64(16) | padded[2::4] << np.uint64(32) | padded[3::4] << np.uint64(48)
    for word in words.tolist():
        value = ((value ^ word) * FNV_PRIME) & MASK
    return value


def expected_call(read, model_stride):
    """(sequence, qstring) the stand-in returns for a read dictionary."""
    seed = call_seed(read["read_id"], read["daq_offset"], read["daq_scaling"], read["raw_data"])
    sequence, qstring = [], []
    for step in range(len(read["raw_data"]) // model_stride):
        draw = splitmix64(seed + step)
        if step == 0 or draw & 3:
            sequence.append("ACGT"[(draw >> 2) & 3])
            qstring.append(chr(ord('"') + ((draw >> 8) & 0xFF) % 40))
    return "".join(sequence), "".join(qstring)


def expected_mod_probs(read, model_stride, columns):
    """The base-modification probabilities (0 to 255) the stand-in returns for a read dictionary:
    one list of `columns` values per base of its call."""
    seed = call_seed(read["read_id"], read["daq_offset"], read["daq_scaling"], read["raw_data"])
    steps = len(read["raw_data"]) // model_stride
    bases = len(expected_call(read, model_stride)[0])
    return [[splitmix64(seed + steps + j) >> (8 * (a % 8)) & 0xFF for a in range(columns)] for j in range(bases)]

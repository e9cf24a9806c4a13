"""What the Python checks of written SAM records share: the failures found so far, reported
together at the end, and the float32 rounding the records' float tags went through."""
import struct

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def as_float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]

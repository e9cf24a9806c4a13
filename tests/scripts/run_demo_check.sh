#!/usr/bin/env bash
# scripts/run_demo.sh --no-build on 50 reads: exits 0, ends with the summary line, writes a SAM
# file that samtools reads with as many records as it reported, each read's primary record with
# base-modification and move tags that fit its SEQ, and stops the stand-in server.
# A run whose connection fails (unknown configuration) exits non-zero and stops it too.
#   run_demo_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
export BUILD_DIR=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
server_stopped() {
  local pid
  pid=$(sed -n 's/^stand-in server (pid \([0-9]*\)).*/\1/p' "$1")
  [ -n "$pid" ] || fail "no server pid in $1"
  ! kill -0 "$pid" 2>/dev/null || fail "stand-in server $pid still runs"
}

"$source_dir/scripts/run_demo.sh" --no-build --reads 50 --clients 3 --sam "$out/reads.sam" | tee "$out/log"
server_stopped "$out/log"
summary=$(tail -n 1 "$out/log")
[[ $summary =~ ^passed\ 50\ reads,\ returned\ 50,\ failed\ 0:\ [0-9]+\ reads/s,\ [0-9.]+\ M\ samples/s$ ]] ||
  fail "summary line: $summary"
records=$(sed -n 's/^SAM: \([0-9]*\) records of 50 reads in .*/\1/p' "$out/log")
[ -n "$records" ] && [ "$records" -gt 0 ] || fail "no SAM records reported"
counted=$(samtools view -c "$out/reads.sam")
[ "$counted" = "$records" ] || fail "samtools counts $counted records, the demo reported $records"
# The primary record of every read carries its base-modification tags, as the README says.
for tag in MM ML; do
  tagged=$(samtools view -c -F 0x900 -d "$tag" "$out/reads.sam")
  [ "$tagged" = 50 ] || fail "$tagged of 50 primary records carry $tag"
done
# ... and they describe its SEQ: htslib finds every base MM lists (it reports on stderr those it
# cannot), and mv moves once per base.
/usr/bin/python3 - "$out/reads.sam" >"$out/tags.log" 2>&1 <<'EOF' || true
import sys
import pysam
checked = 0
with pysam.AlignmentFile(sys.argv[1], check_sq=False) as sam:
    for record in sam:
        if record.is_secondary or record.is_supplementary:
            continue
        moves = sum(record.get_tag("mv")[1:])
        assert moves == record.query_length, f"{record.query_name}: {moves} moves, {record.query_length} bases"
        assert record.modified_bases, f"{record.query_name}: no modified bases read from MM/ML"
        checked += 1
print(f"{checked} primary records checked")
EOF
[ "$(cat "$out/tags.log")" = "50 primary records checked" ] || { cat "$out/tags.log" >&2; fail "primary record tags"; }

if "$source_dir/scripts/run_demo.sh" --no-build --reads 5 --config no_such_config \
     --sam "$out/none.sam" >"$out/failed.log" 2>&1; then
  fail "a demo with an unknown configuration exited 0"
fi
server_stopped "$out/failed.log"
echo "run_demo checks passed"

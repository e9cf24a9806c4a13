// A diagnostic listing of a BAI index file: every reference, bin, chunk and linear interval, the
// pseudo-bin's counts of mapped and unmapped reads, and the count of reads without coordinates,
// printed to the standard output. Safe from any thread (lines of concurrent dumps interleave).
#pragma once

#include <string>

namespace vorn::bam::util {

// The four bytes every BAI file starts with: 'B', 'A', 'I', 1.
extern const char BAI_MAGIC_WORD[4];

// Prints the index at `path`, one flushed line per item. Returns true when the whole index was
// read (a trailing surplus is reported on the standard output and still gives true). Otherwise
// returns false with the reason in `error`; the lines printed before stay printed:
// "Cannot open index file <path>", "Encountered malformed BAI header in file <path>",
// "Encountered malformed magic bin in index file <path>" (a pseudo-bin without exactly two
// entries), and "Index file <path> ends before its <item>" when the file is cut short.
bool print_index_from_file(const std::string& path, std::string& error);

}  // namespace vorn::bam::util

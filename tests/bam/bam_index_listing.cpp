// Lists BAI index files with the index reader, for the samtools comparison in bam_index_check.py:
// for each path a line "== <path>", the listing, and "result: ok" or "result: error: <text>".
//
// Usage: bam_index_listing <index file>...
#include <iostream>
#include <string>

#include "bam/bai_index_dump.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::cout << "== " << argv[i] << std::endl;
        std::string error;
        const bool ok = vorn::bam::util::print_index_from_file(argv[i], error);
        std::cout << (ok ? "result: ok" : "result: error: " + error) << std::endl;
    }
    return 0;
}

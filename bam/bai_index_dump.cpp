/*
 * Prints a BAI index to standard output while reading it in file order through one IndexReader.
 * The reader turns every short read into a false return with an "ends before its ..." error.
 * print_index_from_file checks the magic bytes and the reference count, and print_reference walks
 * each reference's bins and then its linear intervals. print_bin handles one bin and treats the
 * pseudo-bin as four values rather than chunks. The reader keeps the caller's path and error
 * string by reference, so both must outlive it.
 */
#include "bam/bai_index_dump.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>

#include "bam/bam_bins.h"

namespace vorn::bam::util {

const char BAI_MAGIC_WORD[4] = {'B', 'A', 'I', 1};

namespace {

// This bin number is reserved in BAI indexes for per-reference metadata. Its two entries hold the
// placed-unmapped range and the mapped and unmapped counts.
constexpr uint32_t PSEUDO_BIN = 37450;
// Each linear-index window is this many bases wide; interval k covers bases 16384·k to 16384·k +
// 16383.
constexpr int64_t LINEAR_INTERVAL = 16384;

// Assembles the integer from the last byte down, so bytes {0x01, 0x02} give 0x0201 (513) whatever
// the host's byte order.
uint64_t little_endian(const unsigned char* raw, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | raw[i];
    }
    return value;
}

// Little-endian reads that never go past the end of the file: a count is only ever taken from
// bytes that are there.
class IndexReader {
public:
    IndexReader(const std::string& path, std::string& error)
            : m_file(path, std::ios::binary), m_path(path), m_error(error) {}

    bool is_open() const { return m_file.is_open(); }

    // Reads `size` bytes; on a short read sets the error naming `what` and returns false.
    bool bytes(void* out, std::size_t size, const char* what) {
        if (read_some(out, size) == size) {
            return true;
        }
        m_error = "Index file " + m_path + " ends before its " + what;
        return false;
    }

    template <typename T>
    bool value(T& out, const char* what) {
        unsigned char raw[sizeof(T)];
        if (!bytes(raw, sizeof(T), what)) {
            return false;
        }
        out = static_cast<T>(little_endian(raw, sizeof(T)));
        return true;
    }

    // Reads up to `size` bytes and returns how many there were.
    std::size_t read_some(void* out, std::size_t size) {
        // After a short read the stream is in a failed state and later reads return 0 bytes. The
        // trailing checks in print_index_from_file rely on this to detect the end of the file.
        m_file.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(m_file.gcount());
    }

private:
    std::ifstream m_file;
    const std::string& m_path;
    std::string& m_error;
};

// " file offset <f> block offset <b>" pieces of a virtual offset.
struct Split {
    uint64_t file;
    uint16_t block;
};
Split split(uint64_t virtual_offset) {
    Split parts{};
    internal::unpack_virtual_offset(virtual_offset, parts.file, parts.block);
    return parts;
}

bool print_bin(IndexReader& reader, int32_t ref, int64_t& real_chunks, const std::string& path, std::string& error) {
    uint32_t bin = 0;
    int32_t n_chunk = 0;
    if (!reader.value(bin, "bin number") || !reader.value(n_chunk, "chunk count")) {
        return false;
    }
    std::cout << "Ref " << ref << " bin " << static_cast<int32_t>(bin) << " has " << n_chunk << " chunks" << std::endl;
    // The pseudo-bin's entries are not chunks, so they are read as four 64-bit values and left out
    // of real_chunks.
    if (bin == PSEUDO_BIN) {
        if (n_chunk != 2) {
            error = "Encountered malformed magic bin in index file " + path;
            return false;
        }
        uint64_t begin = 0, end = 0, mapped = 0, unmapped = 0;
        if (!reader.value(begin, "pseudo-bin") || !reader.value(end, "pseudo-bin") ||
            !reader.value(mapped, "pseudo-bin") || !reader.value(unmapped, "pseudo-bin")) {
            return false;
        }
        const Split b = split(begin);
        const Split e = split(end);
        std::cout << "Magic bin says placed unmapped begin " << b.file << "," << b.block << " end " << e.file << ","
                  << e.block << ", num mapped " << mapped << ", unmapped " << unmapped << std::endl;
        return true;
    }
    // A negative chunk count from the file is added here, but the loop below then runs zero times.
    real_chunks += n_chunk;
    for (int32_t c = 0; c < n_chunk; ++c) {
        uint64_t begin = 0, end = 0;
        if (!reader.value(begin, "chunk") || !reader.value(end, "chunk")) {
            return false;
        }
        const Split b = split(begin);
        const Split e = split(end);
        std::cout << "Start is file offset " << b.file << " block offset " << b.block << std::endl;
        std::cout << "End is file offset " << e.file << " block offset " << e.block << std::endl;
    }
    return true;
}

bool print_reference(IndexReader& reader, int32_t ref, const std::string& path, std::string& error) {
    int32_t n_bin = 0;
    if (!reader.value(n_bin, "bin count")) {
        return false;
    }
    std::cout << std::endl << "Ref " << ref << " has " << n_bin << " bins" << std::endl;
    int64_t real_chunks = 0;
    for (int32_t b = 0; b < n_bin; ++b) {
        if (!print_bin(reader, ref, real_chunks, path, error)) {
            return false;
        }
    }
    std::cout << "Ref " << ref << " has " << real_chunks << " total real chunks" << std::endl;
    int32_t n_intv = 0;
    if (!reader.value(n_intv, "linear interval count")) {
        return false;
    }
    std::cout << "Ref " << ref << " has " << n_intv << " linear intervals" << std::endl;
    for (int32_t k = 0; k < n_intv; ++k) {
        uint64_t offset = 0;
        if (!reader.value(offset, "linear interval")) {
            return false;
        }
        // For example, k = 2 prints the range 32768 - 49151.
        const Split o = split(offset);
        std::cout << "Linear file offset " << o.file << " block offset " << o.block << " (" << LINEAR_INTERVAL * k
                  << " - " << LINEAR_INTERVAL * k + LINEAR_INTERVAL - 1 << ")" << std::endl;
    }
    return true;
}

}  // namespace

bool print_index_from_file(const std::string& path, std::string& error) {
    IndexReader reader(path, error);
    if (!reader.is_open()) {
        error = "Cannot open index file " + path;
        return false;
    }
    char magic[4] = {};
    int32_t n_ref = 0;
    // The magic bytes are compared raw, so they are read with read_some rather than as a number.
    if (reader.read_some(magic, sizeof(magic)) != sizeof(magic) ||
        std::memcmp(magic, BAI_MAGIC_WORD, sizeof(magic)) != 0) {
        error = "Encountered malformed BAI header in file " + path;
        return false;
    }
    if (!reader.value(n_ref, "reference count")) {
        return false;
    }
    std::cout << "n_ref is " << n_ref << std::endl;
    for (int32_t ref = 0; ref < n_ref; ++ref) {
        if (!print_reference(reader, ref, path, error)) {
            return false;
        }
    }
    // The count of reads without coordinates is optional; part of one is a cut file.
    unsigned char raw[8];
    const std::size_t got = reader.read_some(raw, sizeof(raw));
    // Zero bytes here mean the optional count is absent and the index is still whole. One to seven
    // bytes mean the file was cut inside the count.
    if (got == sizeof(raw)) {
        std::cout << "Got n_no_coor " << little_endian(raw, sizeof(raw)) << std::endl;
    } else if (got != 0) {
        error = "Index file " + path + " ends before its count of reads without coordinates";
        return false;
    }
    char extra = 0;
    // A byte beyond the end is reported but does not make the result false.
    if (reader.read_some(&extra, 1) == 1) {
        std::cout << "Error: more bytes available in the index file!" << std::endl;
    }
    return true;
}

}  // namespace vorn::bam::util

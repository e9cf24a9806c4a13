// Fuzzes the BAI index reader with index files from outside. The bytes are handed over as an
// in-memory file; the listing itself is discarded. The sanitizers catch any read past the file's
// bytes, and a count taken from bytes that are not there shows up as a hang or a memory bound.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "bam/bai_index_dump.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct MemoryFile {
    MemoryFile() : fd(memfd_create("bai", 0)), path("/proc/self/fd/" + std::to_string(fd)) {
        if (fd < 0) {
            std::abort();
        }
    }
    ~MemoryFile() { close(fd); }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NullBuffer null_buffer;
    static std::streambuf* const console = std::cout.rdbuf(&null_buffer);
    static MemoryFile file;
    (void)console;
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    std::string error;
    vorn::bam::util::print_index_from_file(file.path, error);
    return 0;
}

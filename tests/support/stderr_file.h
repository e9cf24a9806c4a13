#pragma once
// Standard error sent to a temporary file for the rest of the program, and read back: how a probe
// program sees the log records that it and the children it forks write. Header only, as the other
// probe helpers.
//
// Thread-safety: text() may be called from any thread.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/probe_report.h"

namespace tavik::test {

class StandardErrorFile {
public:
    /// Points standard error at a new file of the temporary folder named after `program`; when it
    /// cannot, says so and ends the program with exit status 2.
    explicit StandardErrorFile(const std::string& program) : m_path("/tmp/" + program + "_XXXXXX") {
        const int fd = mkstemp(m_path.data());
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
            probe::say("no file for standard error");
            std::exit(2);
        }
        close(fd);
    }
    /// Removes the file; standard error still points at it.
    ~StandardErrorFile() { unlink(m_path.c_str()); }
    StandardErrorFile(const StandardErrorFile&) = delete;
    StandardErrorFile& operator=(const StandardErrorFile&) = delete;

    /// What was written so far.
    std::string text() const {
        std::ifstream file(m_path);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

}  // namespace tavik::test

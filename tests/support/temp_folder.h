#pragma once
// A fresh folder under the system's temporary directory, removed with its contents when the
// object goes.
//
// Thread-safety: none needed; made and destroyed by one test.

#include <boost/filesystem/path.hpp>

namespace tavik::test {

class TempFolder {
public:
    /// Creates the folder; throws what the file system throws.
    TempFolder();
    /// Removes the folder and everything in it, ignoring failures.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_path;
};

}  // namespace tavik::test

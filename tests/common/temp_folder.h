#pragma once
// Test helper: a fresh folder under the system's temporary directory, removed with its contents.

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace test_support {

class TempFolder {
public:
    TempFolder()
            : m_path(boost::filesystem::temp_directory_path() /
                     boost::filesystem::unique_path("tavik-test-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_path;
};

}  // namespace test_support

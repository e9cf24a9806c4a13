/*
 * Makes a uniquely named folder under the system temporary directory and removes it with its
 * contents at destruction; the error_code overload of remove_all keeps that destruction from
 * throwing.
 */
#include "tests/support/temp_folder.h"

#include <boost/filesystem/operations.hpp>

namespace tavik::test {

TempFolder::TempFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("tavik-test-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

}  // namespace tavik::test

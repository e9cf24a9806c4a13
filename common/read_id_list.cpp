#include "common/read_id_list.h"

#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "common/string_utils.h"

namespace common {

std::unordered_set<std::string> getReadIdWhitelist(const std::string& path) {
    if (!boost::filesystem::exists(boost::filesystem::path(path))) {
        throw std::runtime_error("Could not load readIdWhitelist file: '" + path + "'");
    }
    std::unordered_set<std::string> ids;
    std::ifstream file(path);
    std::string line;
    // A path that cannot be opened or read (a directory, no permission) ends at the first read.
    while (std::getline(file, line)) {
        ids.insert(trim(line));
    }
    return ids;
}

}  // namespace common

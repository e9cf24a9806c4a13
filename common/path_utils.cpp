#include "common/path_utils.h"

#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace common {

std::string make_canonical_path(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    const boost::filesystem::path input(path);
    if (input.has_root_directory()) {
        return path;
    }
    const auto base = boost::filesystem::current_path();
    boost::system::error_code error;
    const auto canonical = boost::filesystem::canonical(input, base, error);
    if (error) {
        throw std::runtime_error("Error while converting relative path " + path + " to file: " + error.message());
    }
    return canonical.string();
}

std::string relativePath(const std::string& path, const std::string& base) {
    std::string trimmed_base = base;
    while (!trimmed_base.empty() && (trimmed_base.back() == '/' || trimmed_base.back() == '\\')) {
        trimmed_base.pop_back();
    }
    const boost::filesystem::path target(path);
    const boost::filesystem::path from(trimmed_base);
    auto target_it = target.begin();
    auto from_it = from.begin();
    while (target_it != target.end() && from_it != from.end() && *target_it == *from_it) {
        ++target_it;
        ++from_it;
    }
    boost::filesystem::path result;
    for (; from_it != from.end(); ++from_it) {
        result /= "..";
    }
    for (; target_it != target.end(); ++target_it) {
        result /= *target_it;
    }
    return result.string();
}

boost::filesystem::path executable_path() {
    const auto link_target = boost::filesystem::read_symlink("/proc/self/exe");
    return boost::filesystem::canonical(link_target, boost::filesystem::current_path());
}

}  // namespace common

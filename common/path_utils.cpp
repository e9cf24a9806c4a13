#include "common/path_utils.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/filesystem/exception.hpp>

namespace common {

namespace {

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

/// The absolute path of `path` with every link, "." and ".." resolved, which requires it to
/// exist; none when it cannot be resolved, with `error` set to the reason (an errno value). The
/// C library's realpath rather than the file-system library's canonical(), which compares every
/// element with static paths of its own that exit destroys: clients resolve their files as they
/// connect, and the tracing worker names its files, also while the process exits.
std::optional<std::string> resolved_path(const std::string& path, int& error) {
    const std::unique_ptr<char, FreeText> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        error = errno;
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace

std::string make_canonical_path(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    if (boost::filesystem::path(path).has_root_directory()) {
        return path;
    }
    int error = 0;
    std::optional<std::string> canonical = resolved_path(path, error);
    if (!canonical) {
        throw std::runtime_error("Error while converting relative path " + path +
                                 " to file: " + std::generic_category().message(error));
    }
    return std::move(*canonical);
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
    const char* const link = "/proc/self/exe";
    int error = 0;
    std::optional<std::string> canonical = resolved_path(link, error);
    if (!canonical) {
        throw boost::filesystem::filesystem_error("executable_path", link,
                                                  boost::system::error_code(error, boost::system::system_category()));
    }
    return *canonical;
}

}  // namespace common

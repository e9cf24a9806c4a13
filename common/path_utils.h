#pragma once
// File path helpers: canonical and relative paths, and the running executable's own path.

#include <string>

#include <boost/filesystem/path.hpp>

namespace common {

/// Empty stays empty; a path with a root directory is returned exactly as given (not checked);
/// a relative path is made absolute and canonical against the working directory, which
/// requires it to exist.
/// @throws std::runtime_error "Error while converting relative path <path> to file: <reason>".
std::string make_canonical_path(const std::string& path);

/// The relative path leading from `base` to `path`, element by element (trailing separators of
/// base ignored; a root counts as an element). Equal paths give an empty text.
std::string relativePath(const std::string& path, const std::string& base);

/// Canonical path of the running executable.
/// @throws boost::filesystem::filesystem_error when it cannot be read.
boost::filesystem::path executable_path();

}  // namespace common

// Test helper program: applies a logging set-up and writes a fixed set of records, so that a test
// can look at what reaches the standard streams and the log files of a fresh process.
//
//   log_probe defaults
//   log_probe application-then-defaults <folder>
//   log_probe files <folder> <count>

#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/log/utility/manipulators/add_value.hpp>

#include "common/logging/attributes.h"
#include "common/logging/boost_logger.h"
#include "common/logging/logger_options.h"

namespace {

using common::logging::LoggerOptionsUtils;
using common::logging::attributes::SeverityLevel;

void message_record(const std::string& text) {
    BOOST_LOG_SEV(common::logging::info::get(), SeverityLevel::message)
            << boost::log::add_value(common::logging::attributes::names::function(), std::string("void probe::say()"))
            << text;
}

void one_of_each() {
    TAVIK_LOG_AS(common::logging::warning, "void probe::emit_warning(int)") << "careful";
    message_record("bare");
    TAVIK_LOG_AS(common::logging::info, "void probe::emit_info()") << "info record";
    TAVIK_LOG_AS(common::logging::verbose, "void probe::emit_verbose()") << "verbose record";
    TAVIK_LOG_AS(common::logging::error, "int probe::ns::emit_error() const") << "bad";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "defaults") {
        LoggerOptionsUtils::SetDefaultLogOptions();
        LoggerOptionsUtils::SetDefaultLogOptions();
        one_of_each();
        return 0;
    }
    if (mode == "application-then-defaults" && argc == 3) {
        LoggerOptionsUtils::SetDefaultTavikLogOptions(argv[2], "core", "verbose", true, false, "");
        LoggerOptionsUtils::SetDefaultLogOptions();
        one_of_each();
        return 0;
    }
    if (mode == "files" && argc == 4) {
        LoggerOptionsUtils::SetDefaultTavikLogOptions(argv[2], "core", "verbose", true, true, "");
        const long count = std::strtol(argv[3], nullptr, 10);
        const std::string padding(1000, '.');
        for (long i = 0; i < count; ++i) {
            TAVIK_LOG_INFO << "record " << i << ' ' << padding;
        }
        return 0;
    }
    std::cerr << "usage: log_probe defaults | application-then-defaults <folder> | files <folder> <count>\n";
    return 2;
}

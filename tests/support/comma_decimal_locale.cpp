#include "tests/support/comma_decimal_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "tests/support/process.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_LEAK_CHECKS 1
#endif
#endif
#ifdef TAVIK_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace tavik::test {
namespace {

constexpr const char* LOCALE_NAME = "de_DE.UTF-8";

// localedef found on PATH; empty when there is none.
std::string find_localedef() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const boost::filesystem::path candidate = boost::filesystem::path(folder) / "localedef";
        boost::system::error_code ignored;
        if (!folder.empty() && boost::filesystem::is_regular_file(candidate, ignored)) {
            return candidate.string();
        }
    }
    return {};
}

// glibc's newlocale (behind std::locale's constructor) never frees the search list it builds
// from LOCPATH: 47 bytes lost per locale made from the generated folder. That allocation is
// glibc's, not ours, so the leak checker ignores what is allocated while the locale is made.
class IgnoreLeaksWhileAlive {
public:
#ifdef TAVIK_LEAK_CHECKS
    IgnoreLeaksWhileAlive() { __lsan_disable(); }
    ~IgnoreLeaksWhileAlive() { __lsan_enable(); }
#else
    IgnoreLeaksWhileAlive() {}
#endif
    IgnoreLeaksWhileAlive(const IgnoreLeaksWhileAlive&) = delete;
    IgnoreLeaksWhileAlive& operator=(const IgnoreLeaksWhileAlive&) = delete;
};

std::optional<std::locale> named_locale() {
    const IgnoreLeaksWhileAlive glibc_locpath_leak;
    try {
        return std::locale(LOCALE_NAME);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// True when both the C locale and the global C++ locale write a comma as the decimal point.
bool comma_decimal_in_effect() {
    char c_text[16];
    std::snprintf(c_text, sizeof c_text, "%.1f", 0.5);
    std::ostringstream cpp_text;
    cpp_text << 0.5;
    return std::string(c_text) == "0,5" && cpp_text.str() == "0,5";
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
    std::optional<std::locale> comma = named_locale();
    if (!comma && generate()) {
        comma = named_locale();
        if (!comma) {
            m_reason = std::string("the generated locale ") + LOCALE_NAME + " could not be loaded";
        }
    }
    if (!comma) {
        return;
    }
    m_previous = std::locale::global(*comma);
    if (!comma_decimal_in_effect()) {
        m_reason = std::string("the locale ") + LOCALE_NAME + " does not write a decimal comma here";
        std::locale::global(*m_previous);
        m_previous.reset();
    }
}

CommaDecimalLocale::~CommaDecimalLocale() {
    if (m_previous) {
        std::locale::global(*m_previous);
    }
    if (m_locpath_set) {
        if (m_previous_locpath) {
            ::setenv("LOCPATH", m_previous_locpath->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }
}

bool CommaDecimalLocale::generate() {
    const std::string localedef = find_localedef();
    if (localedef.empty()) {
        m_reason = std::string("no comma-decimal locale is installed (") + LOCALE_NAME +
                   ") and localedef is not on PATH to generate one";
        return false;
    }
    m_folder = std::make_unique<TempFolder>();
    const boost::filesystem::path output = m_folder->path() / "output";
    boost::filesystem::create_directories(output);
    ProcessOptions options;
    options.capture_folder = output;
    options.host_program = true;
    const ProcessResult result = run_program(
            localedef, {"-i", "de_DE", "-f", "UTF-8", (m_folder->path() / LOCALE_NAME).string()}, options);
    // localedef exits with 1 for warnings while still writing the locale; the load below decides.
    if (result.exit_status != 0 && result.exit_status != 1) {
        m_reason = "localedef could not generate " + std::string(LOCALE_NAME) + " (exit status " +
                   std::to_string(result.exit_status) + "): " + result.err;
        return false;
    }
    if (const char* previous = std::getenv("LOCPATH")) {
        m_previous_locpath = previous;
    }
    ::setenv("LOCPATH", m_folder->path().c_str(), 1);
    m_locpath_set = true;
    return true;
}

}  // namespace tavik::test

#pragma once
// A comma-decimal named locale ("de_DE.UTF-8") made the global locale, of C and C++ alike, for
// the object's lifetime: a test that numbers are written in the classic locale can then fail
// whether the code under test follows the C locale (printf, std::to_string) or the global C++
// locale (an unimbued stream).
//
// The locale is taken from the system when it is installed; otherwise it is generated with
// `localedef` into a temporary folder that LOCPATH names while the object lives. Where neither
// works the object stays inactive and says why, so that the test can be skipped.
//
// Thread-safety: none; it changes process-wide state (the locales and LOCPATH), so make it
// while no other thread formats numbers or reads the environment.

#include <locale>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace tavik::test {

class CommaDecimalLocale {
public:
    /// Installs the locale, or leaves everything as it was and records why it could not.
    CommaDecimalLocale();
    /// Restores the previous global locale and LOCPATH.
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    /// True when the comma-decimal locale is the global one.
    bool active() const { return m_previous.has_value(); }
    /// Why the locale is not active; empty when it is.
    const std::string& unavailable_reason() const { return m_reason; }

private:
    // Generates the locale into m_folder and points LOCPATH at it; false with m_reason set
    // when it cannot.
    bool generate();

    std::unique_ptr<TempFolder> m_folder;
    std::optional<std::string> m_previous_locpath;
    bool m_locpath_set = false;
    std::optional<std::locale> m_previous;
    std::string m_reason;
};

}  // namespace tavik::test

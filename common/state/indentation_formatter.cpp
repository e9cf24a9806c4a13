/*
 * Renders state records as indented text in one pass over them, keeping a section depth. An open
 * record writes its name at the current depth and deepens the lines after it. A close record only
 * steps back a level. A value record writes "name: text". Values become text through
 * visit_state_value, so an unsupported held type throws from there.
 */
#include "common/state/indentation_formatter.h"

#include <cstddef>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "common/tracing/trace_domain.h"

namespace common::diagnostics::state {
namespace {

constexpr std::size_t SPACES_PER_LEVEL = 4;
constexpr int DOUBLE_DECIMALS = 6;

// A number as the classic locale writes it, whatever locale the host program has set; a
// double in the "%f" form with six decimals.
template <typename Number>
std::string classic_number_text(Number value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    if constexpr (std::is_floating_point_v<Number>) {
        // For example, 1.5 gives "1.500000" and 2e-7 gives "0.000000"; integers skip this branch
        // and print whole.
        text << std::fixed << std::setprecision(DOUBLE_DECIMALS);
    }
    text << value;
    return text.str();
}

std::string value_text(const boost::any& value) {
    return visit_state_value(value, [](const auto& held) -> std::string {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::string>) {
            return held;
        } else if constexpr (std::is_same_v<Held, bool>) {
            return held ? "true" : "false";
        } else if constexpr (std::is_same_v<Held, std::nullptr_t>) {
            // An empty value yields no text, so its line reads "name: ".
            return {};
        } else {
            return classic_number_text(held);
        }
    });
}

}  // namespace

std::string IndentationFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = common::diagnostics::tracing::TraceDomain<IndentationFormatter>::create_trace("operator()");
    std::string text = "\n";
    std::size_t depth = 0;
    for (const auto& record : records) {
        // The indentation is taken before depth changes, so a section's own name sits at its
        // parent's level: open "a", value "x" = 1L, close gives "\na\n    x: 1\n".
        const std::string indentation(depth * SPACES_PER_LEVEL, ' ');
        switch (record.kind) {
            case StateRecord::Kind::open_section:
                text += indentation + record.name + "\n";
                ++depth;
                break;
            case StateRecord::Kind::close_section:
                // This check stops the unsigned depth from wrapping below zero.
                if (depth == 0) {
                    throw std::runtime_error("Malformed StateTable detected while formatting.");
                }
                --depth;
                break;
            case StateRecord::Kind::value:
                text += indentation + record.name + ": " + value_text(record.value) + "\n";
                break;
            default:
                break;
        }
    }
    return text;
}

}  // namespace common::diagnostics::state

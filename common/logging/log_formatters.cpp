/*
 * Turns a sink's five display flags into a Boost.Log formatter, and shortens compiler function
 * signatures for display. All 32 flag combinations become separate formatter-making functions,
 * kept in a table indexed by the flags' bit mask. Choosing a layout is therefore one lookup, and
 * formatting a record tests no flags. The function element reads the "Function" attribute and
 * prints it through shorten_function_name.
 */
#include "common/logging/log_formatters.h"

#include <array>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/date_time.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/expressions/formatters/stream.hpp>
#include <boost/log/support/date_time.hpp>

#include "common/logging/attributes.h"

namespace common { namespace logging {

// For example, "static void ns::Foo<int, char>::bar(int) const" is cut to "static void
// ns::Foo<int, char>::bar", then to "static void ns::Foo<>::bar", and last to "ns::Foo<>::bar".
std::string shorten_function_name(std::string text) {
    const auto open_paren = text.find('(');
    if (open_paren == std::string::npos) {
        return text;
    }
    text.erase(open_paren);
    // Template arguments are emptied before the last-blank search, since their blanks, as in
    // "<int, char>", would otherwise be taken for the return-type separator.
    const auto first_angle = text.find('<');
    const auto last_angle = text.rfind('>');
    if (first_angle != std::string::npos && last_angle != std::string::npos) {
        if (last_angle > first_angle) {
            text.erase(first_angle + 1, last_angle - first_angle - 1);
        } else {
            // When the last '>' lies before the first '<', everything after the '<' is dropped;
            // for example, "a>b<c" becomes "a>b<".
            text.erase(first_angle + 1);
        }
    }
    const auto last_blank = text.rfind(' ');
    if (last_blank != std::string::npos) {
        text.erase(0, last_blank + 1);
    }
    return text;
}

namespace expressions { namespace detail {
void format_pretty_function(const boost::log::record_view& record, boost::log::formatting_ostream& stream) {
    const auto value = boost::log::extract<std::string>(attributes::names::function(), record);
    if (value) {
        stream << shorten_function_name(value.get());
    }
}
}}  // namespace expressions::detail

namespace {

namespace expr = boost::log::expressions;

// These bit values fix the table index. For example, showing the timestamp, severity and function
// gives 16 | 4 | 2 = 22.
enum LayoutBit : unsigned { thread_id_bit = 1, function_bit = 2, severity_bit = 4, channel_bit = 8, timestamp_bit = 16 };

// Appends the element made by `add` when the layout has it; the result is a distinct
// expression type per layout, so formatting a record tests no flags.
template <bool On, typename Expr, typename Add>
auto append_if(const Expr& expression, Add add) {
    // if constexpr discards the untaken branch, so `add` is instantiated only for layouts that
    // show its element.
    if constexpr (On) {
        return add(expression);
    } else {
        return expression;
    }
}

template <unsigned Layout>
boost::log::formatter make_layout() {
    // Elements are appended in a fixed order whatever the bit values: time, channel, severity,
    // function, thread id, then the message.
    auto with_time = append_if<(Layout & timestamp_bit) != 0>(expr::stream, [](const auto& e) {
        // The "TimeStamp" and "ThreadID" attributes come from boost::log::add_common_attributes,
        // which SetLoggerOptions installs; %f prints fractional seconds.
        return e << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%d %H:%M:%S.%f ");
    });
    auto with_channel = append_if<(Layout & channel_bit) != 0>(with_time, [](const auto& e) {
        return e << "[qel/" << expr::attr<std::string>(attributes::log_channel.get_name()) << "] ";
    });
    auto with_severity = append_if<(Layout & severity_bit) != 0>(with_channel, [](const auto& e) {
        return e << "{" << expr::attr<SeverityLevel>(attributes::severity.get_name()) << "} ";
    });
    auto with_function = append_if<(Layout & function_bit) != 0>(with_severity, [](const auto& e) {
        return e << expressions::pretty_function() << ": ";
    });
    auto with_thread = append_if<(Layout & thread_id_bit) != 0>(with_function, [](const auto& e) {
        return e << "(thread: " << expr::attr<attributes::thread_id_type::value_type>(attributes::thread_id.get_name())
                 << ") ";
    });
    // The expression type differs for each Layout, and the type-erased formatter wraps it.
    return boost::log::formatter(with_thread << expr::message);
}

template <unsigned... Layouts>
constexpr std::array<boost::log::formatter (*)(), sizeof...(Layouts)> layout_table(
        std::integer_sequence<unsigned, Layouts...>) {
    // Entry i is make_layout<i>, so an entry's index equals its layout mask.
    return {&make_layout<Layouts>...};
}

// 2^5 = 32 entries cover every combination of the five bits, and the index built from the settings
// never exceeds 31.
constexpr auto layouts = layout_table(std::make_integer_sequence<unsigned, 32>{});

}  // namespace

boost::log::formatter CreateLogFormatters(const FormatterSettings& settings) {
    // For example, show_timestamp with show_thread_id gives 16 | 1 = 17, which selects
    // make_layout<17>.
    const unsigned index = (settings.show_timestamp ? timestamp_bit : 0U) | (settings.show_channel ? channel_bit : 0U) |
                           (settings.show_severity ? severity_bit : 0U) | (settings.show_function ? function_bit : 0U) |
                           (settings.show_thread_id ? thread_id_bit : 0U);
    // Each call builds a new formatter; nothing is cached between calls.
    return layouts[index]();
}

}}  // namespace common::logging

/*
 * Holds the "Function" attribute name shared by the record writer and the function-name formatter.
 */
#include "common/logging/attributes.h"

namespace common { namespace logging { namespace attributes {

namespace names {
const boost::log::attribute_name& function() {
    static const boost::log::attribute_name name("Function");
    return name;
}
}  // namespace names

}}}  // namespace common::logging::attributes

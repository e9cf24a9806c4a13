#include "common/utils.h"

#include <boost/log/attributes/current_process_name.hpp>

#include "common/contract.h"

namespace common {

const std::string& app_name(const char* name) {
    static const std::string process_name =
            name != nullptr ? std::string(name) : boost::log::aux::get_process_name();
    TAVIK_EXPECTS(!name || process_name == name, "");
    return process_name;
}

}  // namespace common

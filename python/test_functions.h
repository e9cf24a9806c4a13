// The module-level test functions: the conversions run on fixed sample values, so that Python
// tests can check them without a server.
#pragma once

#include <pybind11/pybind11.h>

namespace tavik::python {

/// Registers test_metadata_to_dict, test_datasets_to_dict, test_dict_to_readholder,
/// test_readholder_to_dict, test_str_list_concat and test_config_details_to_dict on the module,
/// in that order.
void register_test_functions(pybind11::module_& module);

}  // namespace tavik::python

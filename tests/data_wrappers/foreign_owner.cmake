# A shared object with hidden visibility and its own copy of the metadata container and data
# views (as the Python binding is built), whose maps and views the library then copies, moves,
# clears and destroys.
file(GLOB dw_foreign_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data_wrappers/*.cpp)
add_library(dw_foreign_module SHARED ${CMAKE_CURRENT_SOURCE_DIR}/foreign_module/foreign_module.cpp
                                     ${dw_foreign_sources})
target_include_directories(dw_foreign_module PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(dw_foreign_module PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
tavik_no_undefined_symbols(dw_foreign_module)
tavik_set_warnings(dw_foreign_module)

tavik_add_gtest(data_wrappers_foreign_owner
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/foreign_owner_test.cpp
  LIBS tavik_data_wrappers dw_foreign_module ${CMAKE_DL_LIBS}
  LABELS data_wrappers)
target_include_directories(data_wrappers_foreign_owner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

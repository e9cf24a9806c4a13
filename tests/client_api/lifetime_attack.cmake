# The lifetime attacks: a probe program plays one cell (several clients ending and waiting on each
# other as applications drive them) in a process of its own, against stand-ins of its own, so that a
# hang can be killed and an exit judged; the attacks' test runs it for every cell.
add_executable(client_api_lifetime_attack_probe
  ${CMAKE_CURRENT_LIST_DIR}/lifetime_attack_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_lifetime_attack_probe
  PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_lifetime_attack_probe)
tavik_tsan_zmq_suppressions(client_api_lifetime_attack_probe)
add_dependencies(client_api_test_lifetime_attacks client_api_lifetime_attack_probe)
target_compile_definitions(client_api_test_lifetime_attacks
  PRIVATE LIFETIME_ATTACK_PROBE="$<TARGET_FILE:client_api_lifetime_attack_probe>")

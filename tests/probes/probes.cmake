vpncheckup_add_test(NAME tst_probe_openvpn
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_openvpn.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  LIBS vpncheckup-ui LABELS net)
target_include_directories(tst_probe_openvpn PRIVATE ${CMAKE_CURRENT_LIST_DIR})
vpncheckup_add_test(NAME tst_probe_echo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_echo.cpp
  LIBS vpncheckup-ui LABELS net)
target_include_directories(tst_probe_echo PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(tst_probe_echo vpncheckup-checkserver)
vpncheckup_add_test(NAME tst_probe_misc SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_misc.cpp
  LIBS vpncheckup-ui LABELS net)
target_include_directories(tst_probe_misc PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Benchmark, run by hand: build/tests/bench_probes
add_executable(bench_probes ${CMAKE_CURRENT_LIST_DIR}/bench_probes.cpp)
set_target_properties(bench_probes PROPERTIES AUTOUIC OFF)
target_link_libraries(bench_probes PRIVATE vpncheckup-ui)

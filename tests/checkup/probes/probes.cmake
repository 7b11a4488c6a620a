# The engine's probes, one at a time, against real and scripted peers on
# loopback: no window, only the engine and a fixture for its inputs/outputs.
foreach(name openvpn echo misc gateway)
  vpncheckup_add_test(NAME tst_probe_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_${name}.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
    LIBS vpncheckup-engine LABELS net)
endforeach()
add_dependencies(tst_probe_echo vpncheckup-checkserver)
# Benchmark, run by hand: build/tests/bench_probes
add_executable(bench_probes ${CMAKE_CURRENT_LIST_DIR}/bench_probes.cpp)
target_link_libraries(bench_probes PRIVATE vpncheckup-engine)

# The engine's probes, one at a time, against real and scripted peers on
# loopback: no window, only the engine and a fixture for its inputs/outputs.
foreach(name openvpn echo misc gateway sizes)
  vpncheckup_add_test(NAME tst_probe_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_${name}.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
    LIBS vpncheckup-engine LABELS net)
endforeach()
add_dependencies(tst_probe_echo vpncheckup-checkserver)
# Benchmark, run by hand: build/tests/bench_probes
add_executable(bench_probes ${CMAKE_CURRENT_LIST_DIR}/bench_probes.cpp)
target_link_libraries(bench_probes PRIVATE vpncheckup-engine)
# The gateway's packet-size probe against charon in a namespace of its own.
vpncheckup_add_test(NAME tst_probe_ikesize
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_ikesize.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/StrongSwanResponder.cpp
  LIBS vpncheckup-engine LABELS net ROOT TIMEOUT 150)
# The largest-packet probe against ICMP "fragmentation needed" and ICMPv6
# "packet too big" reports, real and forged, in a namespace of its own.
vpncheckup_add_test(NAME tst_probe_fragneeded
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_fragneeded.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
  LIBS vpncheckup-engine LABELS net ROOT TIMEOUT 150)

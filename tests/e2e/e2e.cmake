# End-to-end checkups in a test network of two namespaces (root only; the
# programs skip otherwise). One program, run by CTest as several groups of
# test functions so the slow scenarios (silent firewalls wait out every
# probe's time-out) run in parallel, each group well under 90 s.
set(VCE2E_SUPPORT
  ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestBed.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/WindowDriver.cpp)

add_library(vce2e-support STATIC ${VCE2E_SUPPORT})
set_target_properties(vce2e-support PROPERTIES AUTOUIC OFF)
target_compile_definitions(vce2e-support PRIVATE VPNCHECKUP_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(vce2e-support PUBLIC vpncheckup-window Qt6::Test Qt6::Network)
# The peers the fixture starts.
add_dependencies(vce2e-support vpncheckup-checkserver)

add_executable(tst_e2e_checkup ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_checkup.cpp)
set_target_properties(tst_e2e_checkup PROPERTIES AUTOUIC OFF)
target_link_libraries(tst_e2e_checkup PRIVATE vce2e-support)

function(vce2e_add_group name)
  set_property(GLOBAL APPEND PROPERTY VCE2E_GROUPED ${ARGN})
  add_test(NAME tst_e2e_checkup_${name} COMMAND $<TARGET_FILE:tst_e2e_checkup> ${ARGN})
  set_tests_properties(tst_e2e_checkup_${name} PROPERTIES
    LABELS "e2e" TIMEOUT 150
    SKIP_REGULAR_EXPRESSION "${VPNCHECKUP_ALL_SKIPPED_REGEX}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()

vce2e_add_group(quick
  "standardCheckup:all open" "standardCheckup:network firewall rejects all"
  "standardCheckup:only TCP 443 open" "standardCheckup:unknown server name"
  "fullPortCheckup:all open" "fullPortCheckup:unknown check server name"
  "fullPortCheckup:check server name resolves elsewhere"
  proxyCheckup proxySelectedDuringTheRun cancel errorEscapingTheRun)
vce2e_add_group(rejected
  "fullPortCheckup:network firewall rejects all" "fullPortCheckup:only TCP 443 open")
vce2e_add_group(hostfirewall
  "standardCheckup:host firewall drops all" "fullPortCheckup:host firewall drops all")
vce2e_add_group(silent_standard
  "standardCheckup:network firewall drops all" "fullPortCheckup:UDP blocked")
vce2e_add_group(silent_full
  "fullPortCheckup:network firewall drops all" "fullPortCheckup:IPSec ports blocked")

# Why each probe failed, against the same test bed (engine without a window).
add_executable(tst_e2e_reasons ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_reasons.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/VcntpSntpPeer.cpp)
set_target_properties(tst_e2e_reasons PROPERTIES AUTOUIC OFF)
target_link_libraries(tst_e2e_reasons PRIVATE vce2e-support)
# Two groups, so the silent rows (each waits out its probe's time-out) run in
# parallel, each well under 90 s.
foreach(group "tcp;tcp" "udp;udp" "others;ping;dns;ntp;proxy" "checkups;checkups")
  list(POP_FRONT group name)
  add_test(NAME tst_e2e_reasons_${name} COMMAND tst_e2e_reasons ${group})
  set_tests_properties(tst_e2e_reasons_${name} PROPERTIES
    LABELS "e2e" TIMEOUT 150
    SKIP_REGULAR_EXPRESSION "${VPNCHECKUP_ALL_SKIPPED_REGEX}"
    ENVIRONMENT "LC_ALL=C.UTF-8")
endforeach()

# Every row of the program in exactly one group (cmake/CheckTestGroups.cmake).
# TESTNETWORK_INSIDE: list the rows without building the test network.
get_property(vce2e_grouped GLOBAL PROPERTY VCE2E_GROUPED)
list(JOIN vce2e_grouped "\n" vce2e_grouped)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tst_e2e_checkup_groups.txt "${vce2e_grouped}\n")
add_test(NAME tst_e2e_checkup_groups COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tst_e2e_checkup>
  -DGROUPS_FILE=${CMAKE_CURRENT_BINARY_DIR}/tst_e2e_checkup_groups.txt -P ${PROJECT_SOURCE_DIR}/cmake/CheckTestGroups.cmake)
set_tests_properties(tst_e2e_checkup_groups PROPERTIES LABELS "unit" TIMEOUT 60
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TESTNETWORK_INSIDE=rows-only")

# The benchmark: a program, not a test (its figures go to the report).
add_executable(bench_e2e_checkup ${CMAKE_CURRENT_LIST_DIR}/bench_e2e_checkup.cpp)
set_target_properties(bench_e2e_checkup PROPERTIES AUTOUIC OFF)
target_link_libraries(bench_e2e_checkup PRIVATE vce2e-support)
target_compile_definitions(bench_e2e_checkup PRIVATE VPNCHECKUP_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_e2e_checkup vpncheckup-cli)

# The VPN gateway probes against real openvpn and charon peers, in a test
# network of their own (charon takes UDP 500 and 4500 of its namespace). The
# silent rows wait out every probe's 4000 ms, so the functions run as groups
# side by side.
add_executable(tst_e2e_gateway ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_gateway.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/StrongSwanResponder.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/cli/CliProcess.cpp)
set_target_properties(tst_e2e_gateway PROPERTIES AUTOUIC OFF)
target_compile_definitions(tst_e2e_gateway PRIVATE VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>")
target_link_libraries(tst_e2e_gateway PRIVATE vce2e-support)
add_dependencies(tst_e2e_gateway vpncheckup-cli)
foreach(group "unsigned;unsignedResets" "profiles;profiles" "cli;commandLine;fullCheckupOrder" "window;window"
    "tls;tlsCut;verdictOfOpenVpnClient")
  list(POP_FRONT group name)
  add_test(NAME tst_e2e_gateway_${name} COMMAND tst_e2e_gateway ${group})
  set_tests_properties(tst_e2e_gateway_${name} PROPERTIES
    LABELS "e2e" TIMEOUT 220
    SKIP_REGULAR_EXPRESSION "${VPNCHECKUP_ALL_SKIPPED_REGEX}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endforeach()

# The packet-size lines through a router namespace: the real command line
# and check server, one layout per row.
vpncheckup_add_test(NAME tst_e2e_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_sizes.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp ${PROJECT_SOURCE_DIR}/tests/support/StrongSwanResponder.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/SizesCheckup.cpp
  LIBS Qt6::Network LABELS e2e TIMEOUT 300 ROOT)
add_dependencies(tst_e2e_sizes vpncheckup-cli vpncheckup-checkserver)
# The same over both families: the IPv6 twins of the size lines through a
# dual-stack router (root).
vpncheckup_add_test(NAME tst_e2e_sizes_ipv6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_sizes_ipv6.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp ${PROJECT_SOURCE_DIR}/tests/support/SizesCheckup.cpp
  LIBS Qt6::Network LABELS e2e TIMEOUT 150 ROOT)
add_dependencies(tst_e2e_sizes_ipv6 vpncheckup-cli vpncheckup-checkserver)

# Both address families: the checkups in a dual-stack network whose router
# forwards IPv6 or drops it (root; engine without a window).
vpncheckup_add_test(NAME tst_e2e_ipv6 ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_ipv6.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp ${PROJECT_SOURCE_DIR}/tests/tools/cli/CliProcess.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/VcpingDnsPeer.cpp
  LIBS vpncheckup-engine LABELS e2e TIMEOUT 150)
target_compile_definitions(tst_e2e_ipv6 PRIVATE VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>")
add_dependencies(tst_e2e_ipv6 vpncheckup-checkserver vpncheckup-cli)

# The VPN gateway's lines over both families: a dual-stack openvpn and
# charon, the gateway's firewall dropping IPv6 or not (root; engine without
# a window). Two groups side by side, each in a test network of its own, so
# the silent rows wait out their time-outs beside the others.
add_executable(tst_e2e_gateway_ipv6 ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_gateway_ipv6.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/StrongSwanResponder.cpp)
set_target_properties(tst_e2e_gateway_ipv6 PROPERTIES AUTOUIC OFF)
target_link_libraries(tst_e2e_gateway_ipv6 PRIVATE Qt6::Test Qt6::Network vpncheckup-engine)
foreach(group
    "passing;gatewayLines:UDP profile by name, IPv6 works;gatewayLines:TCP profile by name, IPv6 works;gatewayLines:no profile, the VPN server, IPv6 works;gatewayLines:UDP profile, the gateway's IPv6 address unique-local"
    "dropped;gatewayLines:UDP profile by name, IPv6 dropped at the gateway;gatewayLines:TCP profile by name, IPv6 dropped at the gateway")
  list(POP_FRONT group name)
  add_test(NAME tst_e2e_gateway_ipv6_${name} COMMAND tst_e2e_gateway_ipv6 ${group})
  set_tests_properties(tst_e2e_gateway_ipv6_${name} PROPERTIES
    LABELS "e2e" TIMEOUT 150
    SKIP_REGULAR_EXPRESSION "${VPNCHECKUP_ALL_SKIPPED_REGEX}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endforeach()

# The checkups from an IPv6-only client behind NAT64 (tayga) and DNS64
# (unbound) to an IPv4-only server (root; engine without a window).
vpncheckup_add_test(NAME tst_e2e_nat64 ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_nat64.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/Nat64Network.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  LIBS vpncheckup-engine LABELS e2e TIMEOUT 150)
add_dependencies(tst_e2e_nat64 vpncheckup-checkserver)

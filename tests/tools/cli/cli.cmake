# vpncheckup-cli: its pure parts, the program's command line, real checkups
# against the check server on loopback, Ctrl-C, and the Debian package.
set(VCCL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VCCL_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_cli_options
  SOURCES ${VCCL_DIR}/tst_cli_options.cpp
  LIBS vpncheckup-cli-core LABELS unit TIMEOUT 60)
vpncheckup_add_test(NAME tst_cli_monitor
  SOURCES ${VCCL_DIR}/tst_cli_monitor.cpp
  LIBS vpncheckup-cli-core LABELS unit TIMEOUT 60)

# Programs that run the real vpncheckup-cli (and the check server): one per
# scenario, so CTest runs their real time-outs side by side.
foreach(name usage settings pass standard fail sigint package metrics tls)
  set(labels e2e)
  set(timeout 120)
  if(name STREQUAL "usage" OR name STREQUAL "settings")
    set(labels unit)
  elseif(name STREQUAL "tls")
    set(timeout 300)
  elseif(name STREQUAL "package")
    set(labels package)
    set(timeout 400)
  endif()
  vpncheckup_add_test(NAME tst_cli_${name}
    SOURCES ${VCCL_DIR}/tst_cli_${name}.cpp ${VCCL_DIR}/CliProcess.cpp ${VCCL_SUPPORT}/VccsServer.cpp
            ${VCCL_SUPPORT}/OpenVpnServer.cpp
    LIBS Qt6::Network LABELS ${labels} TIMEOUT ${timeout})
  target_compile_definitions(tst_cli_${name} PRIVATE
    VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>"
    VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
  add_dependencies(tst_cli_${name} vpncheckup-cli vpncheckup-checkserver)
endforeach()
# cpack installs all three programs.
add_dependencies(tst_cli_package vpncheckup)
# The package test installs into /opt and /usr: never beside itself.
set_tests_properties(tst_cli_package PROPERTIES RUN_SERIAL TRUE)

# The proxy password while the real program holds it (/proc, dumpable).
vpncheckup_add_test(NAME tst_cli_secrets ROOT
  SOURCES ${VCCL_DIR}/tst_cli_secrets.cpp ${VCCL_DIR}/CliProcess.cpp ${VCCL_SUPPORT}/VccsServer.cpp
          ${VCCL_SUPPORT}/OpenVpnServer.cpp
  LIBS Qt6::Network LABELS e2e TIMEOUT 120)
target_compile_definitions(tst_cli_secrets PRIVATE
  VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>"
  VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
add_dependencies(tst_cli_secrets vpncheckup-cli)

# A real monitoring engine (Icinga 2) runs the plugin in the test network.
vpncheckup_add_test(NAME tst_cli_engine ROOT
  SOURCES ${VCCL_DIR}/tst_cli_engine.cpp ${VCCL_DIR}/CliProcess.cpp ${VCCL_SUPPORT}/IcingaEngine.cpp
  LIBS vce2e-support Qt6::Network LABELS e2e TIMEOUT 200)
target_compile_definitions(tst_cli_engine PRIVATE VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>")
add_dependencies(tst_cli_engine vpncheckup-cli)

# lintian on the package cpack builds (no install, so no root and no
# serial run).
vpncheckup_add_test(NAME tst_cli_lintian
  SOURCES ${VCCL_DIR}/tst_cli_lintian.cpp
  LABELS package TIMEOUT 400)
add_dependencies(tst_cli_lintian vpncheckup vpncheckup-cli vpncheckup-checkserver)

# Files opened in folders others can write (the report, a profile's key),
# raced under strace.
vpncheckup_add_test(NAME tst_cli_files
  SOURCES ${VCCL_DIR}/tst_cli_files.cpp ${VCCL_DIR}/CliProcess.cpp ${VCCL_SUPPORT}/VccsServer.cpp
  LIBS Qt6::Network LABELS e2e TIMEOUT 180)
target_compile_definitions(tst_cli_files PRIVATE
  VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>"
  VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
add_dependencies(tst_cli_files vpncheckup-cli vpncheckup-checkserver)

# The proxy password the driver takes: every copy overwritten in the heap.
vpncheckup_add_test(NAME tst_cli_driver
  SOURCES ${VCCL_DIR}/tst_cli_driver.cpp
  LIBS vpncheckup-cli-core LABELS unit TIMEOUT 60)

# --pac on the command line: the proxy a PAC file names gets the tunnel
# requests, and a Negotiate-only proxy reads as such, with its advice.
vpncheckup_add_test(NAME tst_cli_sysproxy
  SOURCES ${VCCL_DIR}/tst_cli_sysproxy.cpp ${VCCL_DIR}/CliProcess.cpp
  LIBS Qt6::Network LABELS e2e TIMEOUT 300)
target_compile_definitions(tst_cli_sysproxy PRIVATE VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>")
add_dependencies(tst_cli_sysproxy vpncheckup-cli)

# The manual, the man pages and the README against the programs: synopses
# against --help, the advice table against the program's advice, and the
# documented runs against real runs on loopback.
vpncheckup_add_test(NAME tst_docs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_docs.cpp ${PROJECT_SOURCE_DIR}/tests/tools/cli/CliProcess.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/VccsServer.cpp
  LIBS vpncheckup-common LABELS e2e TIMEOUT 120)
target_compile_definitions(tst_docs PRIVATE
  VCCL_CLI="$<TARGET_FILE:vpncheckup-cli>"
  VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
add_dependencies(tst_docs vpncheckup-cli vpncheckup-checkserver)

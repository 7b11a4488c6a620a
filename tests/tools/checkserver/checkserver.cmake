# The check server: its parsers without a network, then the real program on
# loopback, started and stopped by the fixture (tests/support/VccsServer).
set(VCCS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VCCS_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_checkserver_parsers
  SOURCES ${VCCS_DIR}/tst_checkserver_parsers.cpp
  LIBS vpncheckup-checkserver-core LABELS unit TIMEOUT 60)

foreach(name echo limits process sized)
  vpncheckup_add_test(NAME tst_checkserver_${name}
    SOURCES ${VCCS_DIR}/tst_checkserver_${name}.cpp ${VCCS_SUPPORT}/VccsServer.cpp
    LIBS Qt6::Network LABELS net TIMEOUT 90)
  target_compile_definitions(tst_checkserver_${name} PRIVATE
    VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
  add_dependencies(tst_checkserver_${name} vpncheckup-checkserver)
endforeach()
# The low-port case runs in a network namespace of its own.
target_sources(tst_checkserver_process PRIVATE ${VCCS_SUPPORT}/TestNetwork.cpp)
# The sized-echo test builds its requests with the client's own codec.
target_link_libraries(tst_checkserver_sized PRIVATE components)
# Don't-fragment on the echo is seen in a network namespace of its own.
target_sources(tst_checkserver_sized PRIVATE ${VCCS_SUPPORT}/TestNetwork.cpp)

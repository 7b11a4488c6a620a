# The engine's run contract, without a window.
vpncheckup_add_test(NAME tst_checkup_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkup_engine.cpp
  LIBS vpncheckup-engine LABELS unit net TIMEOUT 60)

# The full checkup's advice against the real check server.
vpncheckup_add_test(NAME tst_checkup_advice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkup_advice.cpp ${PROJECT_SOURCE_DIR}/tests/support/VccsServer.cpp
  LIBS vpncheckup-engine LABELS net TIMEOUT 120)
target_compile_definitions(tst_checkup_advice PRIVATE VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
add_dependencies(tst_checkup_advice vpncheckup-checkserver)

# Fast and sequential runs of one checkup against the real check server.
vpncheckup_add_test(NAME tst_checkup_fast
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkup_fast.cpp ${PROJECT_SOURCE_DIR}/tests/support/VccsServer.cpp
  LIBS vpncheckup-engine LABELS net TIMEOUT 240)
target_compile_definitions(tst_checkup_fast PRIVATE VCCS_SERVER="$<TARGET_FILE:vpncheckup-checkserver>")
add_dependencies(tst_checkup_fast vpncheckup-checkserver)

# The reason record, its vocabulary and the answer recogniser.
vpncheckup_add_test(NAME tst_line_outcome
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_line_outcome.cpp
  LIBS vpncheckup-engine LABELS unit TIMEOUT 60)
target_compile_definitions(tst_line_outcome PRIVATE VPNCHECKUP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

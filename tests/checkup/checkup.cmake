# The engine's run contract, without a window.
vpncheckup_add_test(NAME tst_checkup_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkup_engine.cpp
  LIBS vpncheckup-engine LABELS unit net TIMEOUT 240)
target_include_directories(tst_checkup_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(tst_checkup_engine vpncheckup-checkserver)

# The reason record, its vocabulary and the answer recogniser.
vpncheckup_add_test(NAME tst_line_outcome
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_line_outcome.cpp
  LIBS vpncheckup-engine LABELS unit TIMEOUT 60)
target_compile_definitions(tst_line_outcome PRIVATE VPNCHECKUP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

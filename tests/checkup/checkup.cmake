# The engine's run contract, without a window.
vpncheckup_add_test(NAME tst_checkup_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkup_engine.cpp
  LIBS vpncheckup-engine LABELS unit net TIMEOUT 60)
target_include_directories(tst_checkup_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR})

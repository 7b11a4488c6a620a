vpncheckup_add_test(NAME tst_ttimer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ttimer.cpp
  LIBS components LABELS unit)

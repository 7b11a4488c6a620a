vpncheckup_add_test(NAME tst_portnumber SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_portnumber.cpp
  LIBS components LABELS unit)

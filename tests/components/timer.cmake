vpncheckup_add_test(NAME tst_ttimer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ttimer.cpp
  LIBS components LABELS unit)
if(NOT WIN32)
  vpncheckup_add_test(NAME tst_signalrelay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_signalrelay.cpp
    LIBS components LABELS unit)
endif()

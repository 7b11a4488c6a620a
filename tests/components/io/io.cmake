vpncheckup_add_test(NAME tst_inifile_encoding SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_inifile_encoding.cpp
  LIBS components LABELS unit)

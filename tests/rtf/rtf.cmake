vpncheckup_add_test(NAME tst_rtfwriter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rtfwriter.cpp
  LIBS vpncheckup-rtf vpncheckup-common
  LABELS unit)

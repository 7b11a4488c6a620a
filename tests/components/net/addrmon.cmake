# Address monitor against namespaces whose interfaces the test lays out (root).
vpncheckup_add_test(NAME tst_tidipaddrmon ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tidipaddrmon.cpp ${PROJECT_SOURCE_DIR}/tests/support/VcntpNetns.cpp
  LIBS components LABELS net TIMEOUT 60)

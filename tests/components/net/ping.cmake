# TPing: lookups and a loopback echo in this host's namespace, then name
# lookups against a scripted DNS server and echoes to a second host with
# firewalls, both inside network namespaces (root).
set(VCSK_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_tping
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tping.cpp
  LIBS components LABELS unit net TIMEOUT 60)

# The advice beside the reason vocabulary and the firewall rules built from
# the settings and a run: pure, Qt Core only.
vpncheckup_add_test(NAME tst_reason_advice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reason_advice.cpp
  LIBS vpncheckup-common LABELS unit)

vpncheckup_add_test(NAME tst_firewall_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_firewall_rules.cpp
  LIBS vpncheckup-common LABELS unit)

vpncheckup_add_test(NAME tst_portal_ports
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_portal_ports.cpp
  LIBS vpncheckup-common LABELS unit)

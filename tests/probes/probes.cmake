vpncheckup_add_test(NAME tst_probe_openvpn
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_probe_openvpn.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  LIBS vpncheckup-ui LABELS net)
target_include_directories(tst_probe_openvpn PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# VPN gateway probes' codecs against real peers: Debian's openvpn on
# loopback, strongSwan's charon in a test namespace (root). The codecs alone
# are tested in tests/codec.
vpncheckup_add_test(NAME tst_openvpnhardreset_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpnhardreset_server.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  LIBS components LABELS net TIMEOUT 180)

vpncheckup_add_test(NAME tst_ikesainit_charon ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ikesainit_charon.cpp ${PROJECT_SOURCE_DIR}/tests/support/StrongSwanResponder.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
  LIBS components LABELS net TIMEOUT 120)

vpncheckup_add_test(NAME tst_openvpntlssession
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_openvpntlssession.cpp ${PROJECT_SOURCE_DIR}/tests/support/OpenVpnServer.cpp
  LIBS vpncheckup-ovpn components LABELS net TIMEOUT 300)

# TWSocket: real peers on loopback, then the refusals of a host firewall and
# of routing inside a network namespace (root).
set(VCSK_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_twsocket
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_twsocket.cpp ${VCSK_SUPPORT}/VcsockPeer.cpp
  LIBS components LABELS unit net TIMEOUT 60)

vpncheckup_add_test(NAME tst_twsocket_netns ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_twsocket_netns.cpp ${VCSK_SUPPORT}/VcsockPeer.cpp
          ${VCSK_SUPPORT}/TestNetwork.cpp
  LIBS components LABELS net TIMEOUT 60)

# The socket layer's error numbers (Linux and Windows alike).
vpncheckup_add_test(NAME tst_systemsockets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_systemsockets.cpp
  LIBS components LABELS unit net TIMEOUT 60)

# TWSocket over IPv6: real peers on ::1.
vpncheckup_add_test(NAME tst_twsocket_ipv6
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_twsocket_ipv6.cpp
  LIBS components Qt6::Network LABELS unit net TIMEOUT 60)

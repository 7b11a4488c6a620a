# TPing: lookups and a loopback echo in this host's namespace, then name
# lookups against a scripted DNS server and echoes to a second host with
# firewalls, both inside network namespaces (root).
set(VCSK_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_tping
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tping.cpp
  LIBS components LABELS unit net TIMEOUT 60)

vpncheckup_add_test(NAME tst_tping_dns ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tping_dns.cpp ${VCSK_SUPPORT}/VcpingDnsPeer.cpp
          ${VCSK_SUPPORT}/TestNetwork.cpp
  LIBS components LABELS net TIMEOUT 60)

# One ping as another user: the unprivileged case runs it under setpriv.
add_executable(vcping_once ${VCSK_SUPPORT}/vcping_once.cpp)
target_link_libraries(vcping_once PRIVATE components)

vpncheckup_add_test(NAME tst_tping_icmp ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tping_icmp.cpp ${VCSK_SUPPORT}/VcsockPeer.cpp
          ${VCSK_SUPPORT}/TestNetwork.cpp
  LIBS components LABELS net TIMEOUT 60)
target_compile_definitions(tst_tping_icmp PRIVATE VCPING_ONCE="$<TARGET_FILE:vcping_once>")
add_dependencies(tst_tping_icmp vcping_once)

# The name server asked directly, against a scripted server on loopback.
vpncheckup_add_test(NAME tst_resolverquestion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resolverquestion.cpp ${VCSK_SUPPORT}/VcpingDnsPeer.cpp
  LIBS components LABELS unit net TIMEOUT 60)

# Both address families between two namespaces (root): the lookup of A and
# AAAA against the scripted DNS server, NAT64 discovery, the route checks and
# ICMPv6 echo.
vpncheckup_add_test(NAME tst_dualstack ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dualstack.cpp ${VCSK_SUPPORT}/VcpingDnsPeer.cpp
          ${VCSK_SUPPORT}/TestNetwork.cpp
  LIBS components vpncheckup-codec LABELS net TIMEOUT 120)

# An IPv6-only client behind NAT64 (tayga) and DNS64 (unbound) in three
# namespaces (root).
vpncheckup_add_test(NAME tst_nat64 ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nat64.cpp ${VCSK_SUPPORT}/TestNetwork.cpp ${VCSK_SUPPORT}/Nat64Network.cpp
  LIBS components vpncheckup-codec LABELS net TIMEOUT 120)

# SNTP client: real and scripted peers on loopback port 123 (root), then
# name lookup and firewall cases inside a network namespace (root).
set(VCNTP_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)

vpncheckup_add_test(NAME tst_tidsntp_peers ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tidsntp_peers.cpp
          ${VCNTP_SUPPORT}/VcntpSntpPeer.cpp ${VCNTP_SUPPORT}/VcntpNetns.cpp
  LIBS components LABELS net TIMEOUT 60)

vpncheckup_add_test(NAME tst_tidsntp_chrony ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tidsntp_chrony.cpp ${VCNTP_SUPPORT}/VcntpNetns.cpp
  LIBS components LABELS net TIMEOUT 60)

# Runs one query inside a namespace: `ip netns exec` bind-mounts the
# namespace's own hosts and resolv.conf only for a new process.
add_executable(vcntp_sntpquery ${VCNTP_SUPPORT}/vcntp_sntpquery.cpp)
target_link_libraries(vcntp_sntpquery PRIVATE components)

vpncheckup_add_test(NAME tst_tidsntp_netns ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tidsntp_netns.cpp ${VCNTP_SUPPORT}/VcntpNetns.cpp
  LIBS components LABELS net TIMEOUT 60)
target_compile_definitions(tst_tidsntp_netns PRIVATE VCNTP_SNTPQUERY="$<TARGET_FILE:vcntp_sntpquery>")
add_dependencies(tst_tidsntp_netns vcntp_sntpquery)

# The proxy this computer uses: the PAC answer reader and WPAD's names
# (pure), the script engine with its helpers and bounds, and the whole
# look-up against PAC files served on loopback and the environment.
vpncheckup_add_test(NAME tst_pac_result
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pac_result.cpp
  LIBS vpncheckup-sysproxy LABELS unit TIMEOUT 60)

vpncheckup_add_test(NAME tst_pac_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pac_script.cpp
  LIBS vpncheckup-pacscript LABELS unit TIMEOUT 60)

# The helper program as the checkup runs it: hostile scripts end as a
# failed look-up with their cause, within the bound.
vpncheckup_add_test(NAME tst_pac_helper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pac_helper.cpp
  LIBS vpncheckup-sysproxy vpncheckup-codec LABELS unit TIMEOUT 120)

vpncheckup_add_test(NAME tst_system_proxy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_system_proxy.cpp
  LIBS vpncheckup-sysproxy LABELS net TIMEOUT 120)

# WPAD by DNS and the environment in a namespace of its own, with squid as
# the proxy found: the tunnel lines through it against the same proxy typed.
vpncheckup_add_test(NAME tst_system_proxy_netns ROOT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_system_proxy_netns.cpp ${PROJECT_SOURCE_DIR}/tests/support/VcpingDnsPeer.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/TestNetwork.cpp
  LIBS vpncheckup-sysproxy vpncheckup-engine LABELS net TIMEOUT 180)

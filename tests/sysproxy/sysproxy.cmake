# The proxy this computer uses: the PAC answer reader and WPAD's names
# (pure), the script engine with its helpers and bounds, and the whole
# look-up against PAC files served on loopback and the environment.
vpncheckup_add_test(NAME tst_pac_result
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pac_result.cpp
  LIBS vpncheckup-sysproxy LABELS unit TIMEOUT 60)

vpncheckup_add_test(NAME tst_pac_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pac_script.cpp
  LIBS vpncheckup-sysproxy LABELS unit TIMEOUT 60)

vpncheckup_add_test(NAME tst_system_proxy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_system_proxy.cpp
  LIBS vpncheckup-sysproxy LABELS net TIMEOUT 120)

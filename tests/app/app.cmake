vpncheckup_add_test(NAME tst_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp
  LIBS vpncheckup-window LABELS gui)
# Driven through the window as a technician does, against a silent proxy on
# loopback.
vpncheckup_add_test(NAME tst_fastcheckup_choice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_fastcheckup_choice.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/WindowDriver.cpp LIBS vpncheckup-window LABELS gui)

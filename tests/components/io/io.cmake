# The INI reader (components/io). Its settings-path and title cases still
# call TForm_Main's static rules, hence the window library for now.
vpncheckup_add_test(NAME tst_inifile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_inifile.cpp
  LIBS vpncheckup-ui LABELS unit)

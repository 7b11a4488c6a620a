# The INI reader (components/io): its rules and the encodings it decodes. The
# settings-path and title cases check ServerSettings, which sits on it.
vpncheckup_add_test(NAME tst_inifile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_inifile.cpp
  LIBS vpncheckup-common LABELS unit)
vpncheckup_add_test(NAME tst_inifile_encoding SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_inifile_encoding.cpp
  LIBS components LABELS unit)
# The atomic writer of the report and the metrics file: what may stand at the
# name it replaces (a device node needs root; skipped otherwise).
vpncheckup_add_test(NAME tst_atomicfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_atomicfile.cpp
  LIBS components LABELS unit)

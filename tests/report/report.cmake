# The report text is pure: built from its own source, without the window code.
vpncheckup_add_test(NAME tst_reporttext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reporttext.cpp
  LIBS vpncheckup-common
  LABELS unit)

vpncheckup_add_test(NAME tst_tform_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tform_report.cpp
  LIBS vpncheckup-window
  LABELS gui)

# Faults of the file system (a tmpfs mounted as root for the full disk) and
# the volume figures of large reports.
vpncheckup_add_test(NAME tst_report_save
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report_save.cpp
  LIBS vpncheckup-window
  LABELS gui
  ROOT)

vpncheckup_add_test(NAME tst_btnreportclick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_btnreportclick.cpp
  LIBS vpncheckup-window
  LABELS gui)

# LibreOffice reads the saved files back; two soffice starts, seconds each.
vpncheckup_add_test(NAME tst_report_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report_reader.cpp
  LIBS vpncheckup-window
  LABELS reader
  TIMEOUT 600)

# A report with reasons saved as RTF and PDF, by the window and by the
# command line's module, read back by unrtf and pdftotext.
vpncheckup_add_test(NAME tst_report_readback
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report_readback.cpp
  LIBS vpncheckup-window
  LABELS gui
  TIMEOUT 120)
if(TARGET vpncheckup-rtfreport)
  target_compile_definitions(tst_report_readback PRIVATE
    VPNCHECKUP_RTFREPORT_MODULE_FILE="$<TARGET_FILE:vpncheckup-rtfreport>")
  add_dependencies(tst_report_readback vpncheckup-rtfreport)
endif()
if(TARGET vpncheckup-cli)
  target_compile_definitions(tst_report_readback PRIVATE VPNCHECKUP_CLI="$<TARGET_FILE:vpncheckup-cli>")
  add_dependencies(tst_report_readback vpncheckup-cli)
endif()

# The report text is pure: built from its own source, without the window code.
vpncheckup_add_test(NAME tst_reporttext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reporttext.cpp ${PROJECT_SOURCE_DIR}/report/ReportText.cpp
    ${PROJECT_SOURCE_DIR}/app/LocaleFormat.cpp
  LIBS Qt6::Core
  LABELS unit)
target_include_directories(tst_reporttext PRIVATE ${PROJECT_SOURCE_DIR}/report ${PROJECT_SOURCE_DIR}/app)

vpncheckup_add_test(NAME tst_tform_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tform_report.cpp
  LIBS vpncheckup-ui
  LABELS gui)

# Faults of the file system (a tmpfs mounted as root for the full disk) and
# the volume figures of large reports.
vpncheckup_add_test(NAME tst_report_save
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report_save.cpp
  LIBS vpncheckup-ui
  LABELS gui
  ROOT)

vpncheckup_add_test(NAME tst_btnreportclick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_btnreportclick.cpp
  LIBS vpncheckup-ui
  LABELS gui)

# LibreOffice reads the saved files back; two soffice starts, seconds each.
vpncheckup_add_test(NAME tst_report_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_report_reader.cpp
  LIBS vpncheckup-ui
  LABELS reader
  TIMEOUT 600)

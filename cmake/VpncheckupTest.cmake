# vpncheckup_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>]
#                     [LABELS <labels...>] [TIMEOUT <s>] [ROOT] [WRAPPER <cmd...>])
# Builds one QtTest program and registers it with CTest. Tests run with the
# offscreen platform; ROOT marks tests that need root (network namespaces,
# raw sockets, binding port 123) and are skipped by the test itself otherwise.
#
# A program whose every case skipped shows as skipped in CTest, not passed.
# QtTest counts initTestCase and cleanupTestCase as passes: "2 passed" with
# skips and no failure means no case of its own ran ("0 passed" when
# initTestCase itself skipped); any real case that passes makes it 3 or more.
set(VPNCHECKUP_ALL_SKIPPED_REGEX "Totals: [02] passed, 0 failed, [1-9][0-9]* skipped")
function(vpncheckup_add_test)
  cmake_parse_arguments(T "ROOT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # Form headers come from the window library; tests never generate their own.
  set_target_properties(${T_NAME} PROPERTIES AUTOUIC OFF)
  # Qt Network for the peers most tests start on loopback.
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test Qt6::Network ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VPNCHECKUP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VPNCHECKUP_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  else()
    # By target name, so a cross build's CMAKE_CROSSCOMPILING_EMULATOR (Wine)
    # runs it.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "${VPNCHECKUP_ALL_SKIPPED_REGEX}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()

# Installation and the Debian package.
#
# The three programs live together in one directory, so an administrator puts
# the INI (vpncheckup.INI, vpncheckup-cli.INI) beside them; /usr/bin holds
# symbolic links. The programs find their INI beside the *real* executable:
# QCoreApplication::applicationFilePath() resolves the link on Linux.
#
#   <VPNCHECKUP_INSTALL_DIR>/        vpncheckup, vpncheckup-cli, vpncheckup-checkserver,
#                                    vpncheckup.INI.example
#   <prefix>/bin/                    links to the three programs
#   <prefix>/share/applications/     vpncheckup.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/vpncheckup.svg
#   <prefix>/share/man/man1/         vpncheckup-cli.1.gz, vpncheckup-checkserver.1.gz
#   <prefix>/lib/systemd/system/     vpncheckup-checkserver.service and .socket (not enabled)
#
# Include it from the top-level CMakeLists.txt after project(); the rules
# that name targets are deferred to the end of the top directory, so it may
# come before or after the add_subdirectory() calls (and works as
# CMAKE_PROJECT_INCLUDE too).
include_guard(GLOBAL)

include(GNUInstallDirs)

set(VPNCHECKUP_INSTALL_DIR "/opt/vpncheckup" CACHE PATH
  "Directory of the programs and their INI files (absolute)")
set(VPNCHECKUP_PROGRAMS vpncheckup vpncheckup-cli vpncheckup-checkserver)
set(_vpncheckup_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_vpncheckup_stage ${PROJECT_BINARY_DIR}/packaging)

# Links made at configure time and installed as links: file(INSTALL) copies a
# symbolic link as a link, so DESTDIR and CPack staging keep it pointing at
# the final absolute path.
file(MAKE_DIRECTORY ${_vpncheckup_stage}/bin)
foreach(program ${VPNCHECKUP_PROGRAMS})
  file(CREATE_LINK ${VPNCHECKUP_INSTALL_DIR}/${program} ${_vpncheckup_stage}/bin/${program} SYMBOLIC)
endforeach()

configure_file(${_vpncheckup_pkg}/vpncheckup-checkserver.service.in
  ${_vpncheckup_stage}/vpncheckup-checkserver.service @ONLY)

# Debian wants compressed manual pages; gzip -n keeps the bytes reproducible.
# Made at configure time (an edit of a page configures again), so no build
# target is needed before cpack.
find_program(VPNCHECKUP_GZIP gzip REQUIRED)
set(_vpncheckup_man)
foreach(page vpncheckup-cli.1 vpncheckup-checkserver.1)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vpncheckup_pkg}/${page})
  execute_process(COMMAND ${VPNCHECKUP_GZIP} -9 -n -c ${_vpncheckup_pkg}/${page}
    OUTPUT_FILE ${_vpncheckup_stage}/${page}.gz
    RESULT_VARIABLE _vpncheckup_rc)
  if(NOT _vpncheckup_rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${_vpncheckup_rc}")
  endif()
  list(APPEND _vpncheckup_man ${_vpncheckup_stage}/${page}.gz)
endforeach()

function(_vpncheckup_install_targets)
  install(TARGETS ${VPNCHECKUP_PROGRAMS} RUNTIME DESTINATION ${VPNCHECKUP_INSTALL_DIR})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vpncheckup_install_targets)

install(FILES ${_vpncheckup_pkg}/vpncheckup.INI.example DESTINATION ${VPNCHECKUP_INSTALL_DIR})
foreach(program ${VPNCHECKUP_PROGRAMS})
  install(FILES ${_vpncheckup_stage}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES ${_vpncheckup_pkg}/vpncheckup.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${_vpncheckup_pkg}/vpncheckup.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${_vpncheckup_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_vpncheckup_stage}/vpncheckup-checkserver.service ${_vpncheckup_pkg}/vpncheckup-checkserver.socket
  DESTINATION lib/systemd/system)

# The package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vpncheckup)
set(CPACK_PACKAGE_VENDOR "vpncheckup")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks whether a remote-maintenance VPN client can reach its portal")
set(CPACK_PACKAGE_DESCRIPTION
  "vpncheckup tells a technician whether the network of the computer it runs on lets a\n"
  "remote-maintenance VPN client reach the servers of its portal: name lookup, ping,\n"
  "OpenVPN and echo probes on the VPN's TCP and UDP ports, HTTP proxy tunnels with\n"
  "Basic, Digest and NTLM authentication, an NTP query and the local addresses.\n"
  "Contains the window program, the command-line checkup vpncheckup-cli and the\n"
  "check server vpncheckup-checkserver with a systemd unit (not enabled).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "vpncheckup maintainers <vpncheckup@example.net>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vpncheckup.example.net/")
# dpkg-shlibdeps (from dpkg-dev) turns the linked Qt libraries into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform plugins (xcb for the window, offscreen for the command line)
# come with libqt6gui6; qt6-qpa-plugins adds the input contexts for typing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
include(CPack)

# Installation and the Debian package.
#
# The three programs live together in one directory, so an administrator puts
# the INI (vpncheckup.INI, vpncheckup-cli.INI) beside them; /usr/bin holds
# symbolic links. The programs find their INI beside the *real* executable:
# QCoreApplication::applicationFilePath() resolves the link on Linux.
#
#   <VPNCHECKUP_INSTALL_DIR>/        vpncheckup, vpncheckup-cli, vpncheckup-checkserver,
#                                    vpncheckup-pac (the PAC helper), libvpncheckup-rtfreport.so
#                                    (the command line's RTF writer), vpncheckup.INI.example
#   <prefix>/bin/                    links to the three programs
#   <prefix>/share/applications/     vpncheckup.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/vpncheckup.svg
#   <prefix>/share/man/man1/         vpncheckup.1.gz, vpncheckup-cli.1.gz, vpncheckup-checkserver.1.gz
#   <prefix>/lib/systemd/system/     vpncheckup-checkserver.service and .socket,
#                                    vpncheckup-monitor.service and .timer (none enabled)
#   <prefix>/share/doc/vpncheckup/   copyright, changelog.gz, examples/ (Icinga 2, Nagios)
#   <prefix>/share/lintian/overrides/vpncheckup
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
configure_file(${_vpncheckup_pkg}/vpncheckup-monitor.service.in
  ${_vpncheckup_stage}/vpncheckup-monitor.service @ONLY)

# Debian wants compressed manual pages and changelog; gzip -9 -n keeps the
# bytes reproducible. Made at configure time (an edit of a file configures
# again), so no build target is needed before cpack.
find_program(VPNCHECKUP_GZIP gzip REQUIRED)
set(_vpncheckup_man)
foreach(file vpncheckup.1 vpncheckup-cli.1 vpncheckup-checkserver.1 changelog)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vpncheckup_pkg}/${file})
  execute_process(COMMAND ${VPNCHECKUP_GZIP} -9 -n -c ${_vpncheckup_pkg}/${file}
    OUTPUT_FILE ${_vpncheckup_stage}/${file}.gz
    RESULT_VARIABLE _vpncheckup_rc)
  if(NOT _vpncheckup_rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${_vpncheckup_rc}")
  endif()
  if(file MATCHES "[.]1$")
    list(APPEND _vpncheckup_man ${_vpncheckup_stage}/${file}.gz)
  endif()
endforeach()

function(_vpncheckup_install_targets)
  install(TARGETS ${VPNCHECKUP_PROGRAMS} RUNTIME DESTINATION ${VPNCHECKUP_INSTALL_DIR})
  # The proxy auto-config helper lies beside the programs that start it; it
  # is no command of its own, so /usr/bin has no link to it.
  if(TARGET vpncheckup-pac)
    install(TARGETS vpncheckup-pac RUNTIME DESTINATION ${VPNCHECKUP_INSTALL_DIR})
  endif()
  # The command line's RTF writer, loaded only for --report.
  if(TARGET vpncheckup-rtfreport)
    install(TARGETS vpncheckup-rtfreport LIBRARY DESTINATION ${VPNCHECKUP_INSTALL_DIR})
  endif()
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
  ${_vpncheckup_stage}/vpncheckup-monitor.service ${_vpncheckup_pkg}/vpncheckup-monitor.timer
  DESTINATION lib/systemd/system)
# Debian policy 12.5 and 12.7: the copyright file and a native package's
# changelog.gz beside it.
install(FILES ${_vpncheckup_pkg}/copyright ${_vpncheckup_stage}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vpncheckup)
install(FILES ${_vpncheckup_pkg}/icinga2-vpncheckup.conf ${_vpncheckup_pkg}/nagios-vpncheckup.cfg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vpncheckup/examples)
install(FILES ${_vpncheckup_pkg}/vpncheckup.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vpncheckup)

# The package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vpncheckup)
set(CPACK_PACKAGE_VENDOR "vpncheckup")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks whether a remote-maintenance VPN client can reach its portal")
# Lines of at most 80 columns (Debian policy 3.4.1).
set(CPACK_PACKAGE_DESCRIPTION
  "vpncheckup tells a technician whether the network of the computer it runs on\n"
  "lets a remote-maintenance VPN client reach the servers of its portal: name\n"
  "lookup, ping, OpenVPN and echo probes on the VPN's TCP and UDP ports, HTTP\n"
  "proxy tunnels with Basic, Digest and NTLM authentication, an NTP query and\n"
  "the local addresses.\n"
  "Contains the window program, the command-line checkup vpncheckup-cli (also a\n"
  "monitoring plugin and a Prometheus textfile writer, with a systemd timer) and\n"
  "the check server vpncheckup-checkserver with a systemd unit (none enabled).")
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

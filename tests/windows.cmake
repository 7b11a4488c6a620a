# The test programs of the Windows build (tools/windows/test.sh runs them
# under Wine): the components, the probes against peers on loopback, the
# report and the command line's pure parts. What needs network namespaces,
# root or a Debian peer (openvpn, squid, chrony, charon) stays with the Linux
# suite; the Windows checkup against the check server and openvpn on
# loopback is tools/windows/test.sh's own.
set(VCW_TESTS ${CMAKE_CURRENT_LIST_DIR})
set(VCW_SUPPORT ${VCW_TESTS}/support)

# Under Wine a program may linger after its last case for tens of seconds
# (seen up to 40 s on an idle machine, and some never ended), so the limit is
# 150 s, and tools/windows/test.sh runs a program that outlived it once more.
function(vcw_test name dir libs)
  vpncheckup_add_test(NAME ${name} SOURCES ${VCW_TESTS}/${dir}/${name}.cpp ${ARGN}
    LIBS ${libs} LABELS windows TIMEOUT 150)
endfunction()

foreach(name tst_portnumber tst_twsocket_linesplitter tst_tidsntp_packet tst_httpresponsereader tst_httpauth
             tst_openvpnstatickey tst_openvpnhardreset tst_ikesainit tst_sizesearch)
  vcw_test(${name} codec "vpncheckup-codec;OpenSSL::Crypto")
endforeach()
vcw_test(tst_ovpnprofile codec "components;vpncheckup-codec")
vcw_test(tst_ttimer components components)
vcw_test(tst_inifile components/io vpncheckup-common)
vcw_test(tst_inifile_encoding components/io components)
# The dialogues' transcripts are read from the source tree: Wine's Z: drive
# is this machine's root, the drive the tests start from.
foreach(name tst_httpcli_scripted tst_httpcli_timeouts)
  vcw_test(${name} components/net/http components ${VCW_SUPPORT}/ProxyTranscript.cpp)
  target_compile_definitions(${name} PRIVATE VC_PROXY_TRANSCRIPTS="${VCW_TESTS}/data/proxy")
endforeach()
vcw_test(tst_systemsockets components/net components)
vcw_test(tst_twsocket components/net components ${VCW_SUPPORT}/VcsockPeer.cpp)
vcw_test(tst_tping components/net components)
vcw_test(tst_twsocket_ipv6 components/net "components;Qt6::Network")

vcw_test(tst_line_outcome checkup vpncheckup-engine)
target_compile_definitions(tst_line_outcome PRIVATE VPNCHECKUP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
vcw_test(tst_checkup_engine checkup vpncheckup-engine)
vcw_test(tst_probe_gateway checkup/probes vpncheckup-engine)
vcw_test(tst_probe_sizes checkup/probes vpncheckup-engine)

foreach(name tst_reason_advice tst_firewall_rules)
  vcw_test(${name} common vpncheckup-common)
endforeach()

vcw_test(tst_rtfwriter rtf vpncheckup-rtf)
vcw_test(tst_reporttext report vpncheckup-common)
foreach(name tst_tform_report tst_btnreportclick)
  vcw_test(${name} report vpncheckup-window)
endforeach()

vcw_test(tst_checkserver_parsers tools/checkserver vpncheckup-checkserver-core)
vcw_test(tst_cli_options tools/cli vpncheckup-cli-core)
vcw_test(tst_cli_monitor tools/cli vpncheckup-cli-core)

# The window's and the command line's start-up from the unpacked zip, with
# only the plug-ins it carries: not a CTest test, since it proves something
# only when copied into the unpacked folder and run there, in a Wine prefix
# without a drive onto this machine (tools/windows/zip-test.sh).
add_executable(tst_packedstartup ${VCW_TESTS}/windows/tst_packedstartup.cpp)
set_target_properties(tst_packedstartup PROPERTIES AUTOUIC OFF)
target_link_libraries(tst_packedstartup PRIVATE Qt6::Test vpncheckup-window)

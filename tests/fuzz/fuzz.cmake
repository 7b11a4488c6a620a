# libFuzzer targets for every parser of bytes that come from outside: proxy
# answers, authentication challenges, the proxy auto-config helper's
# records, the computer's proxy configuration
# (PAC answers, GNOME's settings, resolv.conf for WPAD), SNTP datagrams, echo
# lines, sized-echo requests, the first bytes of unexpected answers, the INI
# file, the text the RTF writer gets, and the VPN gateway probe's OpenVPN
# profiles, static keys, OpenVPN server answers and control packets, and IKE
# answers. Built only
# with clang and
# -DVPNCHECKUP_FUZZ=ON (tools/dev/fuzz.sh does both in build-fuzz); the
# normal build sees nothing of them.
#
# The parsers are compiled again here with coverage instrumentation and the
# sanitizers, so the fuzz build never depends on how the libraries are built.
option(VPNCHECKUP_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VPNCHECKUP_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "VPNCHECKUP_FUZZ needs clang (libFuzzer); fuzz targets are not built")
elseif(VPNCHECKUP_FUZZ)
  set(VCFZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The codec library's own sources, compiled again with coverage.
  get_target_property(VCFZ_CODEC_SOURCES vpncheckup-codec SOURCES)
  list(FILTER VCFZ_CODEC_SOURCES INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM VCFZ_CODEC_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/codec/)

  add_library(vcfz_parsers STATIC
    ${VCFZ_CODEC_SOURCES}
    ${PROJECT_SOURCE_DIR}/components/io/IniFile.cpp
    ${PROJECT_SOURCE_DIR}/components/io/RegularFile.cpp
    ${PROJECT_SOURCE_DIR}/rtf/RtfWriter.cpp)
  set_target_properties(vcfz_parsers PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(vcfz_parsers PRIVATE -fsanitize=fuzzer-no-link ${VCFZ_SANITIZERS})
  target_link_libraries(vcfz_parsers PUBLIC Qt6::Core Qt6::Gui OpenSSL::Crypto PkgConfig::LIBPSL)

  # GNOME's proxy listing (the other proxy configuration readers are codecs).
  add_library(vcfz_proxyconfig STATIC ${PROJECT_SOURCE_DIR}/sysproxy/GnomeProxySettings.cpp)
  set_target_properties(vcfz_proxyconfig PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(vcfz_proxyconfig PRIVATE -fsanitize=fuzzer-no-link ${VCFZ_SANITIZERS})
  target_link_libraries(vcfz_proxyconfig PUBLIC vcfz_parsers Qt6::Network)

  add_custom_target(vcfz_all)
  foreach(name httpresponse digest ntlm sntp linesplitter inifile rtfwriter answerkind
               ovpnprofile statickey openvpnanswer ovpncontrol ikeanswer proxyconfig sizedecho pacframe
               nat64prefix)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp)
    set_target_properties(fuzz_${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${VCFZ_SANITIZERS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${VCFZ_SANITIZERS})
    target_link_libraries(fuzz_${name} PRIVATE vcfz_parsers vcfz_proxyconfig)
    add_dependencies(vcfz_all fuzz_${name})
  endforeach()
endif()

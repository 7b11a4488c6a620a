# libFuzzer targets for every parser of bytes that come from outside: proxy
# answers, authentication challenges, SNTP datagrams, echo lines, sized-echo
# requests, the first bytes of unexpected answers, the INI file, the text
# the RTF writer gets, and the VPN gateway probe's OpenVPN profiles, static
# keys, OpenVPN server answers and IKE answers. Built only with clang and
# -DVPNCHECKUP_FUZZ=ON (tools/dev/fuzz.sh does both in build-fuzz); the
# normal build sees nothing of them.
#
# The parsers are compiled again here with coverage instrumentation and the
# sanitizers, so the fuzz build never depends on how `components` is built.
option(VPNCHECKUP_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VPNCHECKUP_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "VPNCHECKUP_FUZZ needs clang (libFuzzer); fuzz targets are not built")
elseif(VPNCHECKUP_FUZZ)
  set(VCFZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(VCFZ_COMPONENTS ${PROJECT_SOURCE_DIR}/components)

  add_library(vcfz_parsers STATIC
    ${VCFZ_COMPONENTS}/net/HttpResponseReader.cpp
    ${VCFZ_COMPONENTS}/net/auth/AuthChallenge.cpp
    ${VCFZ_COMPONENTS}/net/auth/DigestAuth.cpp
    ${VCFZ_COMPONENTS}/net/auth/NtlmAuth.cpp
    ${VCFZ_COMPONENTS}/net/SntpPacket.cpp
    ${VCFZ_COMPONENTS}/net/SizedEcho.cpp
    ${VCFZ_COMPONENTS}/net/LineSplitter.cpp
    ${VCFZ_COMPONENTS}/net/TextChecks.cpp
    ${VCFZ_COMPONENTS}/io/IniFile.cpp
    ${PROJECT_SOURCE_DIR}/rtf/RtfWriter.cpp
    ${PROJECT_SOURCE_DIR}/checkup/AnswerKind.cpp)
  set_target_properties(vcfz_parsers PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(vcfz_parsers PRIVATE -fsanitize=fuzzer-no-link ${VCFZ_SANITIZERS})
  target_include_directories(vcfz_parsers PUBLIC ${VCFZ_COMPONENTS} ${PROJECT_SOURCE_DIR}/rtf
    ${PROJECT_SOURCE_DIR}/checkup)
  target_link_libraries(vcfz_parsers PUBLIC Qt6::Core Qt6::Gui)

  # The gateway probe's parsers need libcrypto (HMAC, AES, Diffie-Hellman).
  add_library(vcfz_vpn STATIC
    ${VCFZ_COMPONENTS}/net/vpn/OvpnProfile.cpp
    ${VCFZ_COMPONENTS}/net/vpn/OpenVpnStaticKey.cpp
    ${VCFZ_COMPONENTS}/net/vpn/OpenVpnHardReset.cpp
    ${VCFZ_COMPONENTS}/net/vpn/IkeSaInit.cpp
    ${VCFZ_COMPONENTS}/net/vpn/IkePadding.cpp
    ${VCFZ_COMPONENTS}/net/SecretWipe.cpp)
  set_target_properties(vcfz_vpn PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(vcfz_vpn PRIVATE -fsanitize=fuzzer-no-link ${VCFZ_SANITIZERS})
  target_include_directories(vcfz_vpn PUBLIC ${VCFZ_COMPONENTS})
  target_link_libraries(vcfz_vpn PUBLIC Qt6::Core Qt6::Network OpenSSL::Crypto)

  add_custom_target(vcfz_all)
  foreach(name httpresponse digest ntlm sntp linesplitter inifile rtfwriter answerkind
               ovpnprofile statickey openvpnanswer ikeanswer sizedecho)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp)
    set_target_properties(fuzz_${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${VCFZ_SANITIZERS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${VCFZ_SANITIZERS})
    target_link_libraries(fuzz_${name} PRIVATE vcfz_parsers vcfz_vpn)
    add_dependencies(vcfz_all fuzz_${name})
  endforeach()
endif()

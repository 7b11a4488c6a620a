# The pure codecs on their own, without a socket: profiles and keys, the
# OpenVPN hard reset, control channel and tls-crypt-v2 key, IKE_SA_INIT,
# proxy answers and authentication, SNTP packets, port numbers and the line
# splitter. The profile's file reading is
# the io layer's, so that test links components too.
foreach(name openvpnstatickey openvpnhardreset openvpncontrolchannel openvpntlscryptv2key ikesainit
             httpresponsereader httpauth portnumber tidsntp_packet dnsquestion twsocket_linesplitter sizesearch
             nat64prefix)
  vpncheckup_add_test(NAME tst_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${name}.cpp
    LIBS vpncheckup-codec OpenSSL::Crypto LABELS unit TIMEOUT 60)
endforeach()
vpncheckup_add_test(NAME tst_ovpnprofile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ovpnprofile.cpp
  LIBS components vpncheckup-codec LABELS unit TIMEOUT 60)

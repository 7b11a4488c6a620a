# The proxy probe's HTTP client: pure readers and authentication first, then
# the client against scripted proxies and against a real squid. The slow
# cases (time-outs, squid start-up) are programs of their own so CTest can
# run them side by side.
set(VCHTTP_DIR ${CMAKE_CURRENT_LIST_DIR})

vpncheckup_add_test(NAME tst_httpresponsereader
  SOURCES ${VCHTTP_DIR}/tst_httpresponsereader.cpp
  LIBS components LABELS unit TIMEOUT 60)

vpncheckup_add_test(NAME tst_httpauth
  SOURCES ${VCHTTP_DIR}/tst_httpauth.cpp
  LIBS components LABELS unit TIMEOUT 60)

vpncheckup_add_test(NAME tst_httpcli_scripted
  SOURCES ${VCHTTP_DIR}/tst_httpcli_scripted.cpp
  LIBS components LABELS net TIMEOUT 120)

# About 35 s: the 4000 ms tick and the client's own 30 s limit, kept real.
vpncheckup_add_test(NAME tst_httpcli_timeouts
  SOURCES ${VCHTTP_DIR}/tst_httpcli_timeouts.cpp
  LIBS components LABELS net TIMEOUT 90)

# Three squid instances (Basic, Digest, NTLM) started once for the program.
vpncheckup_add_test(NAME tst_httpcli_squid
  SOURCES ${VCHTTP_DIR}/tst_httpcli_squid.cpp
  LIBS components LABELS net TIMEOUT 120)

# The proxy probe's HTTP client against scripted proxies and against a real
# squid (its answer reader and authentication alone are in tests/codec). The slow
# cases (time-outs, squid start-up) are programs of their own so CTest can
# run them side by side.
set(VCHTTP_DIR ${CMAKE_CURRENT_LIST_DIR})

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

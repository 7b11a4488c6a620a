# The proxy probe's HTTP client against scripted proxies and against a real
# squid (its answer reader and authentication alone are in tests/codec). The slow
# cases (time-outs, squid start-up) are programs of their own so CTest can
# run them side by side.
set(VCHTTP_DIR ${CMAKE_CURRENT_LIST_DIR})

# The scripted proxies' dialogues that read best as data are transcripts in
# tests/data/proxy, read at run time (format: tests/support/ProxyTranscript.h).
set(VCHTTP_TRANSCRIPTS ${PROJECT_SOURCE_DIR}/tests/data/proxy)

vpncheckup_add_test(NAME tst_httpcli_scripted
  SOURCES ${VCHTTP_DIR}/tst_httpcli_scripted.cpp ${PROJECT_SOURCE_DIR}/tests/support/ProxyTranscript.cpp
  LIBS components LABELS net TIMEOUT 120)
target_compile_definitions(tst_httpcli_scripted PRIVATE VC_PROXY_TRANSCRIPTS="${VCHTTP_TRANSCRIPTS}")

# About 35 s: the 4000 ms tick and the client's own 30 s limit, kept real.
vpncheckup_add_test(NAME tst_httpcli_timeouts
  SOURCES ${VCHTTP_DIR}/tst_httpcli_timeouts.cpp ${PROJECT_SOURCE_DIR}/tests/support/ProxyTranscript.cpp
  LIBS components LABELS net TIMEOUT 90)
target_compile_definitions(tst_httpcli_timeouts PRIVATE VC_PROXY_TRANSCRIPTS="${VCHTTP_TRANSCRIPTS}")

# Three squid instances (Basic, Digest, NTLM) started once for the program.
vpncheckup_add_test(NAME tst_httpcli_squid
  SOURCES ${VCHTTP_DIR}/tst_httpcli_squid.cpp
  LIBS components LABELS net TIMEOUT 120)

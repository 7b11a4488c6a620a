# The packet-size search and the sized-echo codec, without a network.
vpncheckup_add_test(NAME tst_sizesearch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sizesearch.cpp
  LIBS components LABELS unit)

# The yardstick of the start-up benchmark (tools/dev/bench-startup.sh): a
# program that starts Qt Core and prints a version, nothing else, built with
# the same compiler and flags as the command line it is held against.
add_executable(bench_core_baseline ${CMAKE_CURRENT_LIST_DIR}/bench_core_baseline.cpp)
set_target_properties(bench_core_baseline PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_link_libraries(bench_core_baseline PRIVATE Qt6::Core)

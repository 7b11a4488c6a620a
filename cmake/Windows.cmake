# The Windows build: the window program is a GUI program (no console
# window opens with it); vpncheckup-cli stays a console program. Both are
# packed with the DLLs they import by tools/windows/build.sh.
include_guard(GLOBAL)

set_target_properties(vpncheckup PROPERTIES WIN32_EXECUTABLE ON)
# Static C++ and GCC runtimes would clash with the ones Qt's DLLs use: the
# programs ship libstdc++-6, libgcc_s_seh-1 and libwinpthread-1 beside them.

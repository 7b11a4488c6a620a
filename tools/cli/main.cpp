// vpncheckup-cli: the window's checkup without a window, for SSH sessions,
// scripts and monitoring.
#include "tools/cli/CliProgram.h"

int main(int argc, char **argv)
{
    return commandline::runCli(argc, argv);
}

#pragma once

namespace commandline {

// The whole command-line program; returns its exit status.
int runCli(int argc, char **argv);

} // namespace commandline

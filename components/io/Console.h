#pragma once

#include <QString>

// The console a command-line program runs in: a terminal on Linux, the
// console window on Windows.
namespace Console {

// A process that holds a secret cannot be attached to by another user's
// debugger or leave it in a core file (Linux: not dumpable).
void holdSecret();

// Standard output goes to a terminal (not a file or a pipe).
bool stdoutIsTerminal();

// Reads one line from the terminal (/dev/tty, or the console's CONIN$)
// after writing `prompt` there, with echo off. On Linux the terminal's
// settings come back also when Ctrl-C, Ctrl-\ (quit), SIGTERM or a hang-up
// ends the program while it waits, and while Ctrl-Z has stopped it (echo goes
// off again when it continues). False when there is no terminal or nothing
// was read.
bool readLineWithoutEcho(const QString &prompt, QString *line);

// The environment variable's value, after which the variable is gone from
// the process (its bytes overwritten in place where the system keeps them
// readable, as /proc/PID/environ does). False when it is not set.
bool takeSecretVariable(const char *name, QString *value);

} // namespace Console

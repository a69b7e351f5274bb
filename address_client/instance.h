// Instance control and start-up: the running-instance check through the pid file, SIGWINCH
// and the alive file; detaching; the pid file and the start messages.
#pragma once

namespace korvalink {

// Ends the process with status 0 when a running instance answers; otherwise sets daemonMode
// where the mode asks for it.
void checkRunningInstance();

// Daemon mode: fork, the parent ends, the child starts a new session on /dev/null.
// Debug mode: the banner on standard output.
void daemonize();

// Writes the pid file, installs the SIGWINCH handler, logs the start, pauses when offline.
void startUp();

// The SIGWINCH handler: writes the own PID to the alive file.
void writeAliveFile(int signal);

}  // namespace korvalink

// checkRunningInstance, daemonize, startUp and the SIGWINCH handler that answers a second
// instance. A pid file naming 0, 1 or a negative number names no process: kill() would then
// reach a process group or every process, so no signal is sent.
#include "instance.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "korvalink.h"
#include "log.h"
#include "service_settings.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

namespace {

// A PID of 0, 1 or below names a group, init or every process, never one instance.
bool namesOneProcess(int32_t value) { return value > 1; }

void reopenOnDevNull() {
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  int fd = open("/dev/null", O_RDWR);  // the lowest free descriptor: 0
  while (fd >= 0 && fd < 2) fd = dup(0);
}

}  // namespace

void writeAliveFile(int) {
  const int saved = errno;
  writeNumberFile(FILEalive, static_cast<int32_t>(getpid()));
  errno = saved;
}

void checkRunningInstance() {
  if (force) unlink(FILEpid);
  if (debug || offline) return;

  int32_t found = 0;
  if (readNumberFile(FILEpid, &found) != NumberFile::kNumber) found = 0;
  pid = found;
  if (namesOneProcess(pid) && kill(pid, 0) == 0) {
    unlink(FILEalive);
    kill(pid, SIGWINCH);
    pauseSeconds(2);
    int32_t answer = 0;
    const bool answered = readNumberFile(FILEalive, &answer) == NumberFile::kNumber;
    unlink(FILEalive);
    if (answered && answer == pid) std::exit(0);
  }
  std::printf("KorvalinkPoster starts in DAEMON-MODE\n\n");
  daemonMode = true;
}

void daemonize() {
  if (debug) {
    std::printf("DEBUG-MODE\n\n\n");
    std::fflush(stdout);
    pid = static_cast<int32_t>(getpid());
    return;
  }
  if (!daemonMode) return;
  std::fflush(stdout);  // nothing buffered may be written twice
  const pid_t child = fork();
  if (child < 0) {
    std::printf("Can't fork: %d\n", static_cast<int>(getpid()));
    std::exit(1);
  }
  if (child > 0) std::exit(0);
  reopenOnDevNull();
  setsid();
}

void startUp() {
  writeNumberFile(FILEpid, static_cast<int32_t>(getpid()));
  struct sigaction action {};
  action.sa_handler = writeAliveFile;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  logMessage("KorvalinkPoster is starting!!", 1);
  logFormatted(3, "Version: %s %s %d", kAuthCode, kBuildNumber, SysLog);
  if (offline) pauseSeconds(15);
}

}  // namespace korvalink

// logMessage: syslog (ident KorvalinkPoster, facility daemon) filtered by -SysLog=, the log file
// under an exclusive lock, and standard output in debug mode. The log file may be any path:
// opening and writing it never waits, so a FIFO or a device there cannot stall the daemon.
#include "log.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "korvalink.h"

namespace korvalink {

namespace {

void vformatBuffer(const char* format, va_list args) {
  std::vsnprintf(buffer, kBufferSize, format, args);
}

void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Writes a line to the log file, which was opened without blocking: a line that does not fit
// at once (a FIFO whose pipe is full) is dropped, and a FIFO whose reader has gone gives an
// error instead of SIGPIPE, which would end the daemon.
void writeLogLine(int fd, const char* data, size_t length) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
  writeAll(fd, data, length);
  sigpending(&pending);
  if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    sigtimedwait(&pipeSignal, nullptr, &none);  // the signal this write raised
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

const char* formatBuffer(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformatBuffer(format, args);
  va_end(args);
  return buffer;
}

void logFormatted(int8_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformatBuffer(format, args);
  va_end(args);
  logMessage(buffer, level);
}

void logMessage(const char* text, int8_t level) {
  const time_t now = time(nullptr);
  if (level <= SysLog) {
    openlog(kProgramName, LOG_CONS | LOG_PID, LOG_DAEMON);
    syslog(LOG_INFO, "[%s] %s\n", sessionId, text);
    closelog();
  }
  if (level > SysLog && level > 2) return;

  char stamp[32] = "";
  ctime_r(&now, stamp);
  char line[kBufferSize + 1];
  int length = std::snprintf(line, kBufferSize, "%-24.24s   %-1.120s  ", stamp, text);
  if (length < 0) return;
  if (length > kBufferSize - 1) length = kBufferSize - 1;
  line[length++] = '\n';

  if (FILElog[0] != 0) {
    // Without waiting: a FIFO without a reader skips the line, and a terminal is not taken as
    // the daemon's controlling terminal.
    const int fd =
        open(FILElog, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      writeLogLine(fd, line, static_cast<size_t>(length));
      flock(fd, LOCK_UN);
      close(fd);
    }
  }
  if (debug) {
    std::fwrite(line, 1, static_cast<size_t>(length), stdout);
    std::fflush(stdout);
  }
}

}  // namespace korvalink

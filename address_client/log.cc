// logMessage: syslog (ident KorvalinkPoster, facility daemon) filtered by -SysLog=, the log file
// under an exclusive lock, and standard output in debug mode.
#include "log.h"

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
    const int fd = open(FILElog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      writeAll(fd, line, static_cast<size_t>(length));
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

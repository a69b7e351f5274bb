// Private namespaces for one test process: its own network (loopback only, up), so every test
// can serve port 3132 at once; and for syslog checks its own mounts with a datagram socket of
// the test bound at /dev/log.
#pragma once

#include <string>
#include <vector>

// Moves the calling process into a new network namespace with lo up. Throws on failure.
void enter_private_network();

// Moves the calling process into a new mount namespace in which /etc/hosts holds `content`.
void replace_hosts_file(const std::string &content);

class syslog_sink {
 public:
  syslog_sink();  // new mount namespace, a fresh /dev, the socket at /dev/log
  ~syslog_sink();
  syslog_sink(const syslog_sink &) = delete;
  syslog_sink &operator=(const syslog_sink &) = delete;

  // Every record received so far, in arrival order.
  std::vector<std::string> records();

 private:
  int fd_ = -1;
};

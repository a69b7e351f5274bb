// Namespaces of a test: network with loopback up, and /dev/log captured in a mount namespace.
#include "sandbox.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Reads errno when the message is built, so it must be called right after the failing call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void enter_private_mounts() {
  // Gives the calling process its own mount table, then marks every mount under / private and
  // recursive, so the tmpfs and bind mounts made afterward do not propagate back to the namespace
  // it came from.
  if (unshare(CLONE_NEWNS) != 0) fail("unshare mounts");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make mounts private");
}

}  // namespace

void enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) fail("unshare network");
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  // A new network namespace starts with lo down, so its flags are read, IFF_UP is added and they
  // are written back; the comma runs the write only when the read succeeded.
  const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  close(s);
  if (!up) fail("bring lo up");
}

void replace_hosts_file(const std::string &content) {
  enter_private_mounts();
  // A tmpfs of our own holds the file, so nothing is left behind on disk.
  if (mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") != 0) fail("mount /mnt");
  FILE *f = std::fopen("/mnt/hosts", "w");
  if (!f) fail("write hosts");
  std::fputs(content.c_str(), f);
  std::fclose(f);
  // The bind mount lays /mnt/hosts over /etc/hosts for this mount namespace and for processes
  // forked from it later.
  if (mount("/mnt/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) fail("bind /etc/hosts");
}

syslog_sink::syslog_sink() {
  enter_private_mounts();
  // An empty tmpfs over /dev hides any existing /dev/log, so the bind below creates a fresh socket
  // file, and records sent to it land on fd_.
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) fail("mount /dev");
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket /dev/log");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  if (bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) fail("bind /dev/log");
}

syslog_sink::~syslog_sink() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> syslog_sink::records() {
  std::vector<std::string> out;
  char buf[8192];
  for (int i = 0; i < 10000; ++i) {
    // MSG_DONTWAIT makes the read fail once the queue is empty, which ends the loop; a datagram
    // longer than buf is cut to 8192 bytes.
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) break;
    out.emplace_back(buf, static_cast<std::size_t>(n));
  }
  return out;
}

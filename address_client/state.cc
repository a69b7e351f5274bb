// Definitions of the client's static state with the start values the daemon begins with.
#include "korvalink.h"

#include <cstdio>
#include <cstring>

namespace korvalink {

// Start values until the first reply is read; readReply then sets every timer, with 1800, 120, 0,
// 0 and 3600 when a key is missing.
int64_t TimerSI = 1, TimerMI = 0, TimerHI = 0, TimerCI = 0, TimerRI = 0;

int64_t lastAccountCheck = 0, lastDeactivatedLog = 0, lastHeartBeat = 0, lastPushIP = 0,
        lastOwnIP = 0, lastDnsDiff = 0, lastResolve = 0;

// Every address starts as the no-address text that the checks compare against.
char pushIPSocketIP[kAddrSize] = "0.0.0.0", ownIPSocketIP[kAddrSize] = "0.0.0.0",
     HBSocketIP[kAddrSize] = "0.0.0.0", serverIP[kAddrSize] = "0.0.0.0",
     registeredIP[kAddrSize] = "0.0.0.0", actualIP[kAddrSize] = "0.0.0.0";
char firstA[kAddrSize] = "0.0.0.0", secondA[kAddrSize] = "0.0.0.0", thirdA[kAddrSize] = "0.0.0.0";

char sessionId[4] = "AAA";
// readReply stores at most 21 characters here.
char HBcode[32] = "";
// 39 characters, the longest IPv6 text, plus the zero.
char actualIPv6[40] = "";

int32_t ec = 0, ec2 = 0, dnsdiff = 0, dnsproblem = 0;

// While haveReply is 0, buildPushIPRequest sends all four counters as zero.
int8_t accountActive = 1, haveReply = 0;
int32_t ownPid = 0;

char account[kTextSetting] = "", domain[kTextSetting] = "", hostname[kTextSetting] = "",
     passwd[kTextSetting] = "";
char FILEpid[kPathSetting] = "/var/run/korvalink/KorvalinkPoster.pid";
char FILEalive[kPathSetting] = "/var/run/korvalink/KorvalinkPoster.alive";
char FILElog[kPathSetting] = "";
int8_t UseHeartBeat = 1, SysLog = 1, LOGHeartBeat = 0, LOGownIP = 0, LOGpushIP = 1, LOGresolv = 0;
bool debug = false, offline = false, force = false, daemonMode = false;

// An account of at least 2 and a domain of at least 8 characters select the account form; "a" with
// "domain12" falls back to the host name.
bool accountMode() { return std::strlen(account) >= 2 && std::strlen(domain) >= 8; }

const char* serviceName() {
  // One static area is reused on every call; it holds account, dot, domain and the zero.
  static char name[2 * kTextSetting + 2];
  if (!accountMode()) return hostname;
  std::snprintf(name, sizeof name, "%s.%s", account, domain);
  return name;
}

}  // namespace korvalink

extern "C" {
char buffer[korvalink::kBufferSize];
char isIPResult[20];
int32_t pid = 0;
}

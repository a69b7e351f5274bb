// The dynamic address client's state: every variable the daemon keeps, static for the life of
// the process.
//
// The client is one thread driven by one loop in main (loop.cc). Once a second a cycle checks
// that this instance still owns the pid file, guards the time stamps against a clock that was
// set back, checks the account every 300 seconds and runs the five timed activities whose
// period has passed: heartbeat, registration, address check, DNS-difference check and random
// lookup. The service sets the periods and the server addresses in its registration replies,
// so the state below is shared by every concern of the client: the activities read the
// settings and the periods, stamp their own times and leave their findings (addresses,
// counters, flags) for the next registration request to carry.
//
// Nothing here is allocated: texts live in fixed areas of the sizes the protocol gives, an
// address text is dotted IPv4 of at most 20 characters with "0.0.0.0" meaning none, and every
// message is formatted into the one 255-byte `buffer` before it is logged.
#pragma once

#include <climits>
#include <cstdint>

namespace korvalink {

inline constexpr int kAddrSize = 21;      // address texts: 20 characters and a zero
inline constexpr int kBufferSize = 255;   // `buffer`, replies: 254 characters and a zero
inline constexpr int kTextSetting = 256;  // account, domain, hostname, passwd
inline constexpr int kPathSetting = PATH_MAX;

inline constexpr char kProgramName[] = "KorvalinkPoster";
inline constexpr char kBuildNumber[] = "111213";
inline constexpr char kNoAddress[] = "0.0.0.0";

// Periods in seconds; 0 or less switches the activity off.
extern int64_t TimerSI, TimerMI, TimerHI, TimerCI, TimerRI;

// Time stamps, seconds since the epoch; 0 makes an activity due at once.
extern int64_t lastAccountCheck, lastDeactivatedLog, lastHeartBeat, lastPushIP, lastOwnIP,
    lastDnsDiff, lastResolve;

// Address texts.
extern char pushIPSocketIP[kAddrSize], ownIPSocketIP[kAddrSize], HBSocketIP[kAddrSize],
    serverIP[kAddrSize], registeredIP[kAddrSize], actualIP[kAddrSize];
extern char firstA[kAddrSize], secondA[kAddrSize], thirdA[kAddrSize];

extern char sessionId[4];
extern char HBcode[32];
extern char actualIPv6[40];

// Sent in every registration request; they saturate instead of wrapping.
extern int32_t ec, ec2, dnsdiff, dnsproblem;

extern int8_t accountActive, haveReply;
extern int32_t ownPid;  // own PID, noted after detaching

// Settings from the command line, fixed once parseOptions has returned.
extern char account[kTextSetting], domain[kTextSetting], hostname[kTextSetting],
    passwd[kTextSetting];
extern char FILEpid[kPathSetting], FILEalive[kPathSetting], FILElog[kPathSetting];
extern int8_t UseHeartBeat, SysLog, LOGHeartBeat, LOGownIP, LOGpushIP, LOGresolv;
extern bool debug, offline, force, daemonMode;

// Account mode: account of at least 2 characters and domain of at least 8.
bool accountMode();
// `account`.`domain` in account mode, else `hostname`.
const char* serviceName();

}  // namespace korvalink

extern "C" {
extern char buffer[korvalink::kBufferSize];
extern char isIPResult[20];
extern int32_t pid;
}

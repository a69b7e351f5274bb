// run: the start-up sequence, then one cycle about every second. Every test reads the clock
// anew, after the steps before it have run, since a step may pause for minutes.
#include "loop.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "dns_checks.h"
#include "instance.h"
#include "korvalink.h"
#include "options.h"
#include "own_ip.h"
#include "push_ip.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

namespace {

int64_t now() { return time(nullptr); }

bool due(int64_t period, int64_t stamp) {
  return period > 0 && now() - stamp >= period && accountActive > 0;
}

void ensureOwnership() {
  int32_t found = pid;
  if (readNumberFile(FILEpid, &found) == NumberFile::kUnreadable) std::exit(0);
  pid = found;
  if (pid != ownPid) std::exit(0);
}

// A clock set back makes the guarded activities due at once instead of waiting for old times.
void guardClock() {
  const int64_t t = now();
  if (t + 300 < lastPushIP || t + 600 < lastOwnIP || t + 300 < lastAccountCheck ||
      t + 300 < lastResolve)
    lastAccountCheck = lastHeartBeat = lastPushIP = lastOwnIP = lastResolve = 0;
}

}  // namespace

void run(int argc, char** argv) {
  lastOwnIP = lastHeartBeat = now();
  srand(static_cast<unsigned>(time(nullptr)));
  for (int i = 0; i < 3; ++i) sessionId[i] = static_cast<char>('A' + rand() % 25);
  parseOptions(argc, argv);
  checkRunningInstance();
  daemonize();
  startUp();
  ownPid = static_cast<int32_t>(getpid());
  resolveAccountRecords();

  for (;;) {
    ensureOwnership();
    guardClock();
    if (now() - lastAccountCheck >= 300) checkAccount();
    if (due(TimerHI, lastHeartBeat)) sendHeartBeat();
    if (due(TimerSI, lastPushIP)) {
      checkAccount();
      checkOwnIP6();
      exchangePushIP();
    }
    if (due(TimerMI, lastOwnIP)) checkOwnIP();
    if (due(TimerCI, lastDnsDiff)) checkDnsDifference();
    if (due(TimerRI, lastResolve)) resolveRandomName();
    pauseSeconds(1);
  }
}

}  // namespace korvalink

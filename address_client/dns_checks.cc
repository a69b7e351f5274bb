// resolveAccountRecords keeps the answers for the three check names (the registered address
// stands in for a name without a valid answer), checkDnsDifference compares them with the
// public address, checkAccount watches the service name for the deactivation answer.
#include "dns_checks.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>

#include "check_ip.h"
#include "korvalink.h"
#include "log.h"
#include "service_settings.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

namespace {

// checkAccount compares the checked answer for the service name with this text to mark the account
// deactivated.
constexpr char kDeactivated[] = "127.0.0.9";

}  // namespace

// Only the first entry of the resolver's list is used; the result is false when the lookup fails,
// the answer is not IPv4, the list is empty or the dotted text does not fit in size.
bool lookupIPv4(const char* name, char* dotted, size_t size) {
  const hostent* host = gethostbyname(name);
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) return false;
  return inet_ntop(AF_INET, host->h_addr_list[0], dotted, static_cast<socklen_t>(size)) != nullptr;
}

// Index 0 gives kCheckNamePrefixes[0].account.domain in account mode, else
// kCheckNamePrefixes[0].hostname; snprintf cuts a longer name at size - 1 characters.
void checkName(int index, char* name, size_t size) {
  if (accountMode())
    std::snprintf(name, size, "%s.%s.%s", kCheckNamePrefixes[index], account, domain);
  else
    std::snprintf(name, size, "%s.%s", kCheckNamePrefixes[index], hostname);
}

void resolveAccountRecords() {
  // The three pointers alias firstA, secondA and thirdA, so each pass writes a global directly,
  // and the log tests of later passes compare against answers already stored.
  char* answers[3] = {firstA, secondA, thirdA};
  for (int i = 0; i < 3; ++i) {
    char name[600];
    checkName(i, name, sizeof name);
    char dotted[INET_ADDRSTRLEN] = "";
    char checked[kAddrSize] = "0.0.0.0";
    if (lookupIPv4(name, dotted, sizeof dotted)) copyCheckedIP(checked, dotted);
    if (std::strcmp(checked, kNoAddress) == 0) {
      copyCheckedIP(checked, registeredIP);
      saturatingAdd(dnsproblem);
    }
    std::strcpy(answers[i], checked);
    // A later answer equal to an earlier one is not logged again, so three equal answers give one
    // line.
    if (LOGresolv != 1) continue;
    if (i == 0) logFormatted(1, "Resolving first  A: %s", firstA);
    if (i == 1 && std::strcmp(secondA, firstA) != 0)
      logFormatted(1, "Resolving second A: %s", secondA);
    if (i == 2 && std::strcmp(thirdA, firstA) != 0 && std::strcmp(thirdA, secondA) != 0)
      logFormatted(1, "Resolving third  A: %s", thirdA);
  }
  // A single private answer replaces all three with the registered address; 999 is above the limit
  // of 4 in checkDnsDifference, so a differing public address then only counts instead of being
  // reported.
  if (isPrivateIP(firstA) || isPrivateIP(secondA) || isPrivateIP(thirdA)) {
    copyCheckedIP(firstA, registeredIP);
    std::strcpy(secondA, firstA);
    std::strcpy(thirdA, firstA);
    dnsdiff = 999;
  }
}

void checkDnsDifference() {
  resolveAccountRecords();
  // A match with any of the three answers resets the count. A lasting difference is reported while
  // dnsdiff runs 0 to 4: five reports, after which it only counts.
  if (!std::strcmp(actualIP, firstA) || !std::strcmp(actualIP, secondA) ||
      !std::strcmp(actualIP, thirdA)) {
    dnsdiff = 0;
  } else if (dnsdiff <= 4) {
    // Zero makes the registration due on the next cycle, when TimerSI is positive and the account
    // is active.
    lastPushIP = 0;
    logMessage("dns-difference detected!", 1);
    if (LOGownIP == 1)
      logFormatted(1, "dns-difference detected!   %s not in %s, %s, %s", actualIP, firstA, secondA,
                   thirdA);
    saturatingAdd(dnsdiff);
  } else {
    saturatingAdd(dnsdiff);
  }
  lastDnsDiff = time(nullptr);
}

void resolveRandomName() {
  char name[sizeof kRandomLookupName];
  std::strcpy(name, kRandomLookupName);
  // Overwrites the first five characters of kRandomLookupName, which must be at least that long;
  // the answer is never used, only the lookup and its time stamp.
  for (int i = 0; i < 5; ++i) name[i] = static_cast<char>('a' + rand() % 25);
  char dotted[INET_ADDRSTRLEN];
  lookupIPv4(name, dotted, sizeof dotted);
  logFormatted(3, "--> Resolving: %s", name);
  lastResolve = time(nullptr);
}

void checkAccount() {
  const char* name = serviceName();
  char dotted[INET_ADDRSTRLEN] = "";
  // A failed lookup counts as active, and returning before the stamp makes the loop check again on
  // its next cycle.
  if (!lookupIPv4(name, dotted, sizeof dotted)) {
    accountActive = 1;
    return;
  }
  if (std::strcmp(CheckIP(dotted), kDeactivated) == 0) {
    accountActive = 0;
    const time_t now = time(nullptr);
    // Level 1 at most once an hour, level 2 in between; the 300-second pause then holds the whole
    // loop.
    const bool hourly = now - lastDeactivatedLog >= 3600;
    logFormatted(hourly ? 1 : 2, "Account  %s  is deactivated", name);
    if (hourly) lastDeactivatedLog = now;
    pauseSeconds(300);
  } else {
    accountActive = 1;
  }
  lastAccountCheck = time(nullptr);
}

}  // namespace korvalink

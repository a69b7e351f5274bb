// What DNS says about the account: the three check names, the DNS-difference check, the random
// lookup and the account check with its deactivation answer 127.0.0.9.
#pragma once

#include <cstddef>

namespace korvalink {

// Asks the system resolver for IPv4 addresses of name; true with the first in dotted form.
bool lookupIPv4(const char* name, char* dotted, size_t size);

// The i-th check name (0..2) for the present mode.
void checkName(int index, char* name, size_t size);

void resolveAccountRecords();
void checkDnsDifference();
void resolveRandomName();
void checkAccount();

}  // namespace korvalink

// The small exchanges beside the registration: the address check over TCP 906, the IPv6 check
// over TCP 902 and the UDP heartbeat to port 910.
#pragma once

namespace korvalink {

void checkOwnIP();
void checkOwnIP6();
void sendHeartBeat();

// "AuthCode=", the build authentication code and a newline: 21 bytes, no zero sent.
const char* authCodeLine();
inline constexpr int kAuthCodeLineLength = 21;

}  // namespace korvalink

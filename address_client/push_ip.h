// The registration exchange with the service over TCP 905: server choice, the scrambled request
// line, the reply with its fields, and the counters and timers it sets.
#pragma once

#include <cstddef>

namespace korvalink {

// Null when the settings that travel in the request line fit it and hold only bytes that the
// scrambling keeps apart from a zero and a line end; otherwise the reason to refuse them.
const char* requestSettingsProblem();

// The scrambled request line with its newline, in `buffer`; length (newline included) in *length.
char* buildPushIPRequest(size_t* length = nullptr);

enum class ReplyOutcome { kGood, kBlocked, kNoIP, kStop };

// Reads the reply's fields into the state (steps after "pushIP done" and the echo). Pauses for
// "SLEEP:". kStop when the service orders the client to stop.
ReplyOutcome readReply(char* reply);

// Picks the registration server into pushIPSocketIP.
void choosePushIPServer();

void exchangePushIP();

}  // namespace korvalink

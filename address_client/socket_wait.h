// The socket waits of the client: one 5-second budget per call, measured on the monotonic clock
// (timing.h) and waited out with select.
//
// One convention for the three: 0 when the call did its work, non-zero when it failed. The
// non-zero values are the protocol's own (sendAll 1, recvReply -1); connectWithin gives -1.
#pragma once

#include <cstddef>
#include <sys/socket.h>

namespace korvalink {

inline constexpr double kWaitBudget = 5.0;

// 0 when all length bytes were sent, 1 otherwise.
int sendAll(int socket, const char* data, size_t length);

// Zero-fills area and reads at most size - 1 characters: 0 when the peer closed, the area is
// full or the budget is spent; -1 when a wait failed.
int recvReply(int socket, char* area, size_t size);

// Connects within the budget; the socket is left non-blocking. 0 when connected, -1 otherwise.
int connectWithin(int socket, const sockaddr* address, socklen_t length);

}  // namespace korvalink

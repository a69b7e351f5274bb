// The client layer's exchange, called in a forked child against the scripted service in a
// private network: how a URL becomes a connection and a request, the session operations,
// requests that do not fit their areas, waits on high descriptors, and failed allocations.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <fstream>
#include <string>

#include "auth_service.h"
#include "capture.h"
#include "sandbox.h"
#include "tal_client.h"

namespace {

// An empty JSON object has no exception member, so every operation below judges it a success.
const std::string kOkReply = http_reply("HTTP/1.0 200 OK", "{}");

// The exact head the client sends; requests are compared with it byte for byte, so it must change
// only together with the client.
std::string request_text(const std::string &path, const std::string &host) {
  return "GET " + path + " HTTP/1.0\r\nPragma: no-cache\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

class Exchange : public testing::Test {
 protected:
  // Each test process gets its own network with lo up, so it can listen on port 3132 without
  // clashing with other tests; children started afterward share it.
  void SetUp() override { enter_private_network(); }
};

struct url_case {
  const char *name;
  std::string url;
  std::uint16_t listen_port;
  int result;
  std::string request;  // what the service must receive; empty: no connection at all
  std::string err;
};

void PrintTo(const url_case &c, std::ostream *os) { *os << c.name; }

class ExchangeUrl : public Exchange, public testing::WithParamInterface<url_case> {};

TEST_P(ExchangeUrl, ConnectsAndSendsAsTheUrlSays) {
  const auto &c = GetParam();
  const auth_service service({kOkReply}, c.listen_port);
  const auto r = run_in_child([&] { return tal_http_request(0, c.url.c_str(), "alice", authenticate_reply); });
  EXPECT_EQ(r.exit_code, c.result);
  EXPECT_EQ(r.err, c.err);
  if (c.request.empty()) {
    EXPECT_EQ(service.connections(), 0);
  } else {
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], c.request);
  }
}

const std::string kSuccess = "INFO - user alice login success\n";

// A path that makes the request text exactly `size` bytes for the given Host value.
std::string path_for_request_size(std::size_t size, const std::string &host) {
  // fixed is the request with an empty path, and the path adds '/' plus size - fixed - 1 letters,
  // so size must exceed fixed. For kLocalHost, fixed is 70, and a size of 1023 gives '/' and 952
  // letters.
  const std::size_t fixed = request_text("", host).size();
  return "/" + std::string(size - fixed - 1, 'p');
}

const std::string kLocalHost = "127.0.0.1:3132";

INSTANTIATE_TEST_SUITE_P(
    Urls, ExchangeUrl,
    testing::Values(
        url_case{"NoPathMeansSlash", "http://127.0.0.1:3132", 3132, 0, request_text("/", kLocalHost), kSuccess},
        url_case{"NoSchemeSeparator", "127.0.0.1:3132/a/b?x=1&y=2", 3132, 0, request_text("/a/b?x=1&y=2", kLocalHost),
                 kSuccess},
        url_case{"NoPortMeansEighty", "http://127.0.0.1/p", 80, 0, request_text("/p", "127.0.0.1"), kSuccess},
        url_case{"PortKeptToSixteenBits", "http://127.0.0.1:68668/p", 3132, 0, request_text("/p", "127.0.0.1:68668"),
                 kSuccess},
        url_case{"NameLookedUp", "http://localhost:3132/p", 3132, 0, request_text("/p", "localhost:3132"), kSuccess},
        url_case{"PortThatIsNoNumber", "http://127.0.0.1:http/p", 3132, 11, "", "ERROR - error opening socket\n"},
        url_case{"NothingListening", "http://127.0.0.1:3133/p", 3132, 11, "", "ERROR - error opening socket\n"},
        url_case{"ShortDottedFormIsNoAddress", "http://127.1:3132/p", 3132, 10, "", "ERROR - unknown host: 127.1\n"},
        url_case{"HexFormIsNoAddress", "http://0x7f000001:3132/p", 3132, 10, "", "ERROR - unknown host: 0x7f000001\n"},
        url_case{"OctetOutOfRange", "http://300.0.0.1:3132/p", 3132, 10, "", "ERROR - unknown host: 300.0.0.1\n"},
        url_case{"NameThatDoesNotResolve", "http://no-such-host.invalid:3132/p", 3132, 10, "",
                 "ERROR - unknown host: no-such-host.invalid\n"},
        url_case{"HostPartOf255Fits", "http://127.0.0.1:" + std::string(241, '0') + "3132/p", 3132, 0,
                 request_text("/p", "127.0.0.1:" + std::string(241, '0') + "3132"), kSuccess},
        url_case{"HostPartOf256DoesNotFit", "http://127.0.0.1:" + std::string(242, '0') + "3132/p", 3132, 12, "",
                 "ERROR - error sending HTTP request\n"},
        url_case{"RequestOf1023BytesFits", "http://127.0.0.1:3132" + path_for_request_size(1023, kLocalHost), 3132, 0,
                 request_text(path_for_request_size(1023, kLocalHost), kLocalHost), kSuccess},
        url_case{"RequestOf1024BytesIsNotSentCut", "http://127.0.0.1:3132" + path_for_request_size(1024, kLocalHost),
                 3132, 12, "", "ERROR - error sending HTTP request\n"}),
    [](const auto &info) { return std::string(info.param.name); });

enum class op { authenticate, open_session, close_session };

struct operation_case {
  const char *name;
  op operation;
  // local_or_password is the password for authenticate and the local value for the session
  // operations.
  std::string user, scope, local_or_password;
  std::string reply_body;
  int result;
  std::string path;
  std::string err;
};

void PrintTo(const operation_case &c, std::ostream *os) { *os << c.name; }

class Operation : public Exchange, public testing::WithParamInterface<operation_case> {};

int call(const operation_case &c) {
  // The argument orders differ: tal_authenticate takes the password before the scope, while the
  // session calls take the scope before the local value.
  const char *u = c.user.c_str(), *s = c.scope.c_str(), *v = c.local_or_password.c_str();
  switch (c.operation) {
    case op::authenticate:
      return tal_authenticate(0, "127.0.0.1", 3132, u, v, s);
    case op::open_session:
      return tal_open_session(0, "127.0.0.1", 3132, u, s, v);
    case op::close_session:
      return tal_close_session(0, "127.0.0.1", 3132, u, s, v);
  }
  // Reached only for a value outside the enumeration; -1 matches no expected result.
  return -1;
}

TEST_P(Operation, BuildsItsUrlAndJudgesTheReply) {
  const auto &c = GetParam();
  // The service must listen on 3132, the port call passes to every operation.
  const auth_service service({http_reply("HTTP/1.0 200 OK", c.reply_body)});
  const auto r = run_in_child([&] { return call(c); });
  EXPECT_EQ(r.exit_code, c.result);
  EXPECT_EQ(r.err, c.err);
  // With no path, the client must stop before connecting and print no body; otherwise stdout is
  // the reply body echoed with a line end.
  if (c.path.empty()) {
    EXPECT_EQ(service.connections(), 0);
    EXPECT_EQ(r.out, "");
  } else {
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], request_text(c.path, kLocalHost));
    EXPECT_EQ(r.out, c.reply_body + "\n");
  }
}

// Scope and local values are form encoded like the user, so "office vpn" becomes office+vpn and
// '&' becomes %26; an empty local leaves out the local parameter. A member named exception in
// either case is a refusal with result 1, and its value ends the error line.
INSTANTIATE_TEST_SUITE_P(
    Operations, Operation,
    testing::Values(
        operation_case{"OpenWithoutLocal", op::open_session, "al ice", "office vpn", "", "{}", 0,
                       "/acct/open_session?username=al+ice&scope=office+vpn", "INFO - session opened for al ice\n"},
        operation_case{"OpenWithLocal", op::open_session, "alice", "vpn", "10.0.0.7 tty&1", "{}", 0,
                       "/acct/open_session?username=alice&scope=vpn&local=10.0.0.7+tty%261",
                       "INFO - session opened for alice\n"},
        operation_case{"OpenRefused", op::open_session, "alice", "vpn", "", R"({"Exception":"no seat"})", 1,
                       "/acct/open_session?username=alice&scope=vpn",
                       "ERROR - error opening session for alice: no seat\n"},
        operation_case{"CloseWithoutLocal", op::close_session,
                       "b\xc3\xb8"
                       "b",
                       "vpn", "", "{}", 0, "/acct/close_session?username=b%c3%b8b&scope=vpn",
                       "INFO - session closed for b\xc3\xb8"
                       "b\n"},
        operation_case{"CloseWithLocal", op::close_session, "alice", "vpn", "x=y", "{}", 0,
                       "/acct/close_session?username=alice&scope=vpn&local=x%3dy", "INFO - session closed for alice\n"},
        operation_case{"CloseRefused", op::close_session, "alice", "vpn", "", R"({"exception":"gone"})", 1,
                       "/acct/close_session?username=alice&scope=vpn",
                       "ERROR - error closing session for alice: gone\n"},
        operation_case{"AuthenticateOnGivenHostAndPort", op::authenticate, "alice", "vpn", "pw", "{}", 0,
                       "/authenticate?username=alice&password=pw&scope=vpn", "INFO - user alice login success\n"},
        // 253 + 253 + 511 encoded characters make a URL past its 1,023: refused, not cut.
        operation_case{"UrlThatDoesNotFitIsNotSent", op::open_session, std::string(300, 'u'), std::string(300, 's'),
                       std::string(600, 'l'), "{}", 12, "", "ERROR - error sending HTTP request\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A host beginning with a digit is taken as a dotted address and never looked up by name,
// even when the name would resolve.
TEST_F(Exchange, DigitLeadHostIsNeverLookedUp) {
  replace_hosts_file("127.0.0.1 one.test 1and1.test\n");
  const auth_service service({kOkReply});
  const auto named =
      run_in_child([] { return tal_http_request(0, "http://one.test:3132/p", "alice", authenticate_reply); });
  EXPECT_EQ(named.exit_code, 0);
  const auto digit =
      run_in_child([] { return tal_http_request(0, "http://1and1.test:3132/p", "alice", authenticate_reply); });
  EXPECT_EQ(digit.exit_code, 10);
  EXPECT_EQ(digit.err, "ERROR - unknown host: 1and1.test\n");
  // Only the request by name reached the service.
  EXPECT_EQ(service.connections(), 1);
}

// Waits must work for any descriptor number, also past the 1,024 a select set can hold.
TEST_F(Exchange, WorksOnDescriptorsAbove1024) {
  const auth_service service({kOkReply});
  const auto r = run_in_child([] {
    // The limit is raised to 2048 and stderr is duplicated until a descriptor of 1100 or more is
    // taken; the client's socket then gets the lowest free number, which lies above 1100.
    rlimit lim{2048, 2048};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 100;
    int fd = dup(2);
    while (fd >= 0 && fd < 1100) fd = dup(2);
    // 100 and 101 mark a failed setup and match no result of the client.
    if (fd < 0) return 101;
    return tal_http_request(0, "http://127.0.0.1:3132/x", "alice", authenticate_reply);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{}\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

long vm_size_kib() {
  // VmSize is in KiB; any other line is skipped to its end, and 0 comes back when the key is
  // absent.
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// A body that cannot grow any further ends the exchange cleanly with 16 and its message.
TEST_F(Exchange, BodyThatCannotBeEnlarged) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's reservations defeat an address-space limit";
  // The 900 KiB of padding is far more than the two 64 KiB blocks given back, so the body's buffer
  // runs out while it grows.
  const std::string body = "{\"pad\":\"" + std::string(900 * 1024, 'x') + "\"}";
  const auth_service service({http_reply("HTTP/1.0 200 OK", body)});
  const auto r = run_in_child([] {
    // Cap the address space, take all of it in blocks and give back two: small
    // allocations still succeed, a body of a few hundred KiB cannot grow.
    const rlim_t limit = static_cast<rlim_t>(vm_size_kib() + 8 * 1024) * 1024;
    // The limit is the present size plus 8 MiB, converted from KiB to bytes.
    rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) return 100;
    static void *blocks[1024];
    std::size_t taken = 0;
    while (taken < std::size(blocks) && (blocks[taken] = std::malloc(64 * 1024)) != nullptr) ++taken;
    // Fewer than two blocks leaves nothing to give back, and all 1024 blocks (64 MiB) means the
    // cap never applied, so either way the setup fails with 101.
    if (taken < 2 || taken == std::size(blocks)) return 101;
    std::free(blocks[--taken]);
    std::free(blocks[--taken]);
    return tal_http_request(0, "http://127.0.0.1:3132/x", "alice", authenticate_reply);
  });
  // The child must exit with 16 rather than die by a signal, print the message and write nothing
  // on stdout.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.err, "ERROR - failed to alocate memory\n");
  EXPECT_EQ(r.out, "");
}

struct wait_case {
  const char *name;
  std::string pending;  // bytes waiting on the socket
  bool peer_closed;
  std::size_t size;
  // seconds is how long the call may wait; count is the expected return value and timed_out the
  // expected flag.
  int seconds;
  int count;
  int timed_out;
};

void PrintTo(const wait_case &c, std::ostream *os) { *os << c.name; }

class RecvTimeout : public testing::TestWithParam<wait_case> {};

TEST_P(RecvTimeout, ReceivesOnceOrReportsWhyNot) {
  const auto &c = GetParam();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  if (!c.pending.empty()) {
    // Pending bytes are written before the call, so only NothingComes has to wait out its second.
    ASSERT_EQ(write(pair[1], c.pending.data(), c.pending.size()), ssize_t(c.pending.size()));
  }
  if (c.peer_closed) close(pair[1]);
  char buf[64] = {};
  int timed_out = 7;  // cleared by every call
  EXPECT_EQ(tal_recv_timeout(pair[0], buf, c.size, c.seconds, &timed_out), c.count);
  EXPECT_EQ(timed_out, c.timed_out);
  // Only the first count bytes are compared; PeerClosed and NothingComes both return 0 and differ
  // only in the flag.
  if (c.count > 0) {
    EXPECT_EQ(std::string(buf, c.count), c.pending.substr(0, c.count));
  }
  close(pair[0]);
  // A peer that is already closed is not closed a second time.
  if (!c.peer_closed) close(pair[1]);
}

// AtMostSize shows that one call returns at most size bytes even with five waiting; DataThenClose
// returns the 2 bytes before the close shows.
INSTANTIATE_TEST_SUITE_P(Waits, RecvTimeout,
                         testing::Values(wait_case{"DataWaiting", "hello", false, 64, 1, 5, 0},
                                         wait_case{"AtMostSize", "hello", false, 2, 1, 2, 0},
                                         wait_case{"DataThenClose", "hi", true, 64, 1, 2, 0},
                                         wait_case{"PeerClosed", "", true, 64, 1, 0, 0},
                                         wait_case{"NothingComes", "", false, 64, 1, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RecvTimeoutFailure, ClosedDescriptorIsNegative) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[0]);
  close(pair[1]);
  char buf[4];
  int timed_out = 1;
  // Both ends are closed, so pair[0] names no open descriptor here; the call must return a
  // negative value and still clear the flag, which starts at 1.
  EXPECT_LT(tal_recv_timeout(pair[0], buf, sizeof buf, 1, &timed_out), 0);
  EXPECT_EQ(timed_out, 0);
}

}  // namespace

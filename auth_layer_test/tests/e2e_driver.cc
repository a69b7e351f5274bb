// pam-tal-test end to end: the real program against the scripted authentication service on
// port 3132 of a private loopback. Covers the command line, the exact request bytes, every
// kind of reply the client tells apart, the waits and socket calls, the password never showing
// in its output, and the libraries the program needs at run time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "auth_service.h"
#include "capture.h"
#include "sandbox.h"

namespace {

// BUILD_DIR comes from the build. Every test in this file runs this one binary.
const std::string kProgram = std::string(BUILD_DIR) + "/bin/pam-tal-test";

// A password with characters that change under form encoding and JSON escaping, and its forms.
const std::string kMarker = "Zq7 \"pw\"/&+\xc3\xa9";
// The marker as the client must send it. The blank becomes '+'; quote, slash, ampersand and plus
// become lower-case percent codes; each of the two high bytes becomes a percent code of its own.
const std::string kMarkerEncoded = "Zq7+%22pw%22%2f%26%2b%c3%a9";
// The marker as a JSON string carries it: quotes escaped with a backslash, the slash left as is,
// which JSON allows.
const std::string kMarkerJson = "Zq7 \\\"pw\\\"/&+\xc3\xa9";

std::string request_for(const std::string &path_and_query) {
  // Compared byte for byte with what the service recorded: HTTP/1.0 with these three headers in
  // this order, ending in the blank line that read_request waits for.
  return "GET " + path_and_query + " HTTP/1.0\r\nPragma: no-cache\r\nHost: localhost:3132\r\nAccept: */*\r\n\r\n";
}

run_result run_driver(const std::vector<std::string> &args) {
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

// Only cJSON and the C library are shared: the C++ runtime is linked in. The C library's
// dynamic loader may be named too (the linked-in runtime calls into it).
TEST(DriverProgram, NeedsOnlyCJsonAndTheCLibrary) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer runtime needs the shared C++ runtime";
  // readelf -d lists the dynamic section. Each NEEDED entry names a library in square brackets,
  // which the loop cuts out.
  FILE *p = popen(("readelf -d " + kProgram).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> needed;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    const std::string l(line);
    const auto open = l.find('[');
    if (l.find("(NEEDED)") != std::string::npos && open != std::string::npos)
      needed.insert(l.substr(open + 1, l.find(']') - open - 1));
  }
  // A non-zero status means readelf itself failed, so the set is not judged from a failed run.
  ASSERT_EQ(pclose(p), 0);
  // The dynamic loader may appear but need not, so it is dropped before the set is compared.
  needed.erase("ld-linux-x86-64.so.2");
  EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libcjson.so.1"}));
}

class Driver : public testing::Test {
 protected:
  // Each test gets its own network namespace, so port 3132 is free and only the test's own service
  // can answer on it.
  void SetUp() override { enter_private_network(); }
};

TEST_F(Driver, FewerThanThreeArgumentsIsAUsageError) {
  // A service is listening so that a count of zero below shows the program gave up before
  // connecting, not that it could not connect.
  const auth_service service({http_reply("HTTP/1.0 200 OK", "{}")});
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"vpn"}, {"vpn", "alice"}}) {
    // Tags any failure with the argument count: 0, 1 or 2.
    SCOPED_TRACE(args.size());
    const auto r = run_driver(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Usage: pam_tal_test scope username password\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(service.connections(), 0);
}

TEST_F(Driver, NoServiceListening) {
  // No auth_service is created, so the connect to 3132 is refused. The run expects exit code 11,
  // the socket error, and nothing on standard output.
  const auto r = run_driver({"vpn", "alice", kMarker});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.err, "ERROR - error opening socket\n");
  EXPECT_EQ(r.out, "");
}

// The calls strace saw on the program's TCP socket after its creation, each as strace wrote
// it with the descriptor written "fd" and the padding before the result taken out.
std::vector<std::string> socket_calls(const std::string &trace) {
  std::istringstream lines(trace);
  std::string line;
  std::string fd;
  std::vector<std::string> calls;
  while (std::getline(lines, line)) {
    const auto open = line.find('(');
    const auto result = line.rfind(" = ");
    if (open == std::string::npos || result == std::string::npos) continue;
    // Lines before the socket call are skipped. The result of that call, after " = ", is the
    // descriptor number as text.
    if (fd.empty()) {
      if (line.starts_with("socket(AF_INET, SOCK_STREAM")) fd = line.substr(result + 3);
      continue;
    }
    const std::string first = line.substr(open + 1, fd.size() + 1);
    // The first argument must be the descriptor followed by ',' or ')', so a call on descriptor 30
    // is not taken for one on 3.
    if (first != fd + "," && first != fd + ")") continue;
    const auto call_end = line.find_last_not_of(' ', result);
    // The call is rebuilt from four parts: its name, "fd", the rest of its arguments up to the
    // last non-blank before the result, and the result. For example, "close(3)      = 0" becomes
    // "close(fd) = 0".
    calls.push_back(line.substr(0, open + 1) + "fd" + line.substr(open + 1 + fd.size(), call_end - open - fd.size()) +
                    line.substr(result));
  }
  return calls;
}

// A peer that has hung up and reset before the request goes out: the send fails with 12, the
// socket is shut down in both directions before it is closed, and the process is not killed
// by SIGPIPE. strace holds the program for a moment after connect so that the hang-up has
// arrived when it sends, and shows the socket calls: SO_LINGER on for 5 seconds before connect.
TEST_F(Driver, PeerResetBeforeTheRequestIsSent) {
  // The service answers the connection with FIN then RST without reading, so no request is
  // recorded.
  const auth_service service({"", reply_end::hangup_reset});
  char trace_path[] = "/tmp/pam-tal-strace-XXXXXX";
  // mkstemp replaces the X's and creates the file. The descriptor is closed at once because strace
  // opens the file by its name.
  const int trace_fd = mkstemp(trace_path);
  ASSERT_GE(trace_fd, 0);
  close(trace_fd);
  // A traced program cannot have its leaks checked (in the sanitized build): strace runs it without.
  const char *asan = std::getenv("ASAN_OPTIONS");
  // The sanitizer options already set are kept, with detect_leaks=0 appended after them.
  const std::string no_leak_check = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  // strace traces only these six calls, quietly (-qq), into the temporary file. It holds each
  // connect 300000 microseconds (0.3 s) after it returns, well past the 50 ms between the
  // service's FIN and its RST.
  const auto r = run_program({"env", no_leak_check, "strace", "-qq", "-o", trace_path, "-e",
                              "trace=socket,setsockopt,connect,sendto,shutdown,close", "-e",
                              "inject=connect:delay_exit=300000", kProgram, "vpn", "alice", kMarker});
  // The trace is read after the run and the file removed before any check, so a failing check
  // leaves no file behind.
  std::ifstream trace_file(trace_path);
  const std::string trace((std::istreambuf_iterator<char>(trace_file)), std::istreambuf_iterator<char>());
  unlink(trace_path);
  // Signal 0 shows that the failed send did not end the program with SIGPIPE.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.err, "ERROR - error sending HTTP request\n");
  EXPECT_EQ(r.out, "");

  const auto calls = socket_calls(trace);
  // Exactly five calls are expected, in the order setsockopt, connect, sendto, shutdown, close. If
  // the count differs, the whole trace is printed.
  ASSERT_EQ(calls.size(), 5u) << trace;
  // Linger on with a 5 second timeout, set before connect.
  EXPECT_EQ(calls[0], "setsockopt(fd, SOL_SOCKET, SO_LINGER, {l_onoff=1, l_linger=5}, 8) = 0");
  EXPECT_TRUE(calls[1].starts_with("connect(fd, ")) << calls[1];
  EXPECT_TRUE(calls[2].starts_with("sendto(fd, ")) << calls[2];
  // Only the start is compared; the result of shutdown on the reset socket is not checked.
  EXPECT_TRUE(calls[3].starts_with("shutdown(fd, SHUT_RDWR) = ")) << calls[3];
  EXPECT_EQ(calls[4], "close(fd) = 0");
}

struct request_case {
  const char *name;
  std::vector<std::string> args;  // scope, user name, password, ...
  std::string path_and_query;
};

// Makes gtest show the case's name instead of its bytes.
void PrintTo(const request_case &c, std::ostream *os) { *os << c.name; }

class DriverRequest : public Driver, public testing::WithParamInterface<request_case> {};

// The service always answers success, so each case judges only the request, the log line and the
// echo.
TEST_P(DriverRequest, SendsTheExactRequest) {
  const auto &c = GetParam();
  const auth_service service({http_reply("HTTP/1.0 200 OK", "{}")});
  const auto r = run_driver(c.args);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(service.requests().size(), 1u);
  // The query always goes username, password, scope, although the command line gives scope first.
  EXPECT_EQ(service.requests()[0], request_for(c.path_and_query));
  // Messages carry the user name as given, not its encoding.
  EXPECT_EQ(r.err, "INFO - user " + c.args[1] + " login success\n");
  EXPECT_EQ(r.out, "{}\n");
}

// Builds the cut username of LongValuesAreCutInTheirAreas. The encoder takes a byte only while at
// most 252 characters are written. From 100 '&' it keeps 85 escapes (255 characters), and from 300
// plain bytes it keeps 253, which is what an area of 256 yields.
std::string times(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Another worked case is PlusAndPercent: the password "%2b+%" goes out as "%252b%2b%25", since '%'
// itself is escaped and a literal '+' becomes "%2b". Case names become test names through the last
// argument.
INSTANTIATE_TEST_SUITE_P(
    Values, DriverRequest,
    testing::Values(
        request_case{"Plain", {"vpn", "alice", "s3cret"}, "/authenticate?username=alice&password=s3cret&scope=vpn"},
        request_case{"Blanks",
                     {"office vpn", "al ice", " pass word "},
                     "/authenticate?username=al+ice&password=+pass+word+&scope=office+vpn"},
        request_case{"AmpersandAndEquals",
                     {"a=b", "a b&", "x&password=y"},
                     "/authenticate?username=a+b%26&password=x%26password%3dy&scope=a%3db"},
        request_case{"PlusAndPercent",
                     {"100%", "a+b", "%2b+%"},
                     "/authenticate?username=a%2bb&password=%252b%2b%25&scope=100%25"},
        request_case{"Utf8",
                     {"Z\xc3\xbcrich", "J\xc3\xb6rg", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"},
                     "/authenticate?username=J%c3%b6rg&password=%d0%bf%d0%b0%d1%80%d0%be%d0%bb%d1%8c"
                     "&scope=Z%c3%bcrich"},
        request_case{"EmptyPassword", {"vpn", "alice", ""}, "/authenticate?username=alice&password=&scope=vpn"},
        request_case{"AllEmpty", {"", "", ""}, "/authenticate?username=&password=&scope="},
        request_case{"LongValuesAreCutInTheirAreas",
                     {std::string(300, 's'), std::string(100, '&'), std::string(300, 'p')},
                     "/authenticate?username=" + times("%26", 85) + "&password=" + std::string(253, 'p') +
                         "&scope=" + std::string(253, 's')},
        request_case{"ArgumentsAfterTheThirdAreIgnored",
                     {"vpn", "alice", "pw", "extra", "more"},
                     "/authenticate?username=alice&password=pw&scope=vpn"}),
    [](const auto &info) { return std::string(info.param.name); });

struct reply_case {
  const char *name;
  scripted_reply reply;
  int exit_code;
  std::string out;
  std::string err;
};

void PrintTo(const reply_case &c, std::ostream *os) { *os << c.name; }

class DriverReply : public Driver, public testing::WithParamInterface<reply_case> {};

TEST_P(DriverReply, EndsWithTheResultOfTheReply) {
  const auto &c = GetParam();
  // Every connection gets this same reply.
  const auth_service service(c.reply);
  const auto start = std::chrono::steady_clock::now();
  // The password is the marker, so every reply case also checks that the marker stays hidden.
  const auto r = run_driver({"vpn", "alice", kMarker});
  // Measured around the whole run, process start included.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, c.exit_code);
  // A service that falls silent is given up on only after one wait of 20 seconds.
  if (c.reply.end == reply_end::hold) {
    EXPECT_GE(took, std::chrono::seconds(20));
    // Staying under 40 s shows a single wait, not two.
    EXPECT_LT(took, std::chrono::seconds(40));
  }
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  // None of the three forms may appear in either output, whatever the case expects there.
  for (const auto &form : {kMarker, kMarkerEncoded, kMarkerJson}) {
    EXPECT_EQ(r.out.find(form), std::string::npos) << form;
    EXPECT_EQ(r.err.find(form), std::string::npos) << form;
  }
  // The password did reach the service.
  ASSERT_EQ(service.requests().size(), 1u);
  // The password is the middle value of the query, so its encoding is followed by '&' before
  // scope.
  EXPECT_NE(service.requests()[0].find("&password=" + kMarkerEncoded + "&"), std::string::npos);
}

const std::string kOk = "HTTP/1.0 200 OK";
const std::string kSuccess = "INFO - user alice login success\n";
const std::string kJsonError = "ERROR - error in json decoding\n";
// These cases expect exit code 13 with a header error when the head has no valid status line, has
// a first line of 2000 characters, or has a status line padded with 1100 blanks. A head that falls
// silent gets 13 with a timeout. A status line after another line, or lines ending in a bare line
// feed, still succeed.
const std::string kHeaderError = "ERROR - HTTP header error\n";

// The whole JSON text is exactly size bytes: 8 of head, 2 of tail, the rest 'x'. So padded_json(1
// << 20) is 1048576 bytes, the largest body the cases accept.
std::string padded_json(std::size_t size) {
  const std::string head = "{\"pad\":\"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// "X-Long: " is 8 characters, so the line is exactly the given length before its CRLF. With 1024
// characters the line ends the head, and the rest, starting at its CRLF, is echoed and fails to
// parse as JSON.
std::string header_line(std::size_t characters) { return "X-Long: " + std::string(characters - 8, 'a'); }

// Only the body decides success: a 500 status with "{}" succeeds. Only a top-level "exception", in
// any case and first in document order, refuses, and a non-string one reads as "unknown error". A
// body that ends at the connection's end, even by reset, is judged whole. A body cut short by a
// reset fails to parse, and one held open ends with 17.
INSTANTIATE_TEST_SUITE_P(
    Replies, DriverReply,
    testing::Values(
        reply_case{"Success", {http_reply(kOk, "{}")}, 0, "{}\n", kSuccess},
        reply_case{"ServerErrorStatusWithEmptyObject",
                   {http_reply("HTTP/1.1 500 Internal Server Error", "{}")},
                   0,
                   "{}\n",
                   kSuccess},
        reply_case{"Exception",
                   {http_reply(kOk, R"({"exception":"bad credentials"})")},
                   1,
                   "{\"exception\":\"bad credentials\"}\n",
                   "ERROR - user alice login error: bad credentials\n"},
        reply_case{"ExceptionInCapitals",
                   {http_reply(kOk, R"({"EXCEPTION":"locked"})")},
                   1,
                   "{\"EXCEPTION\":\"locked\"}\n",
                   "ERROR - user alice login error: locked\n"},
        reply_case{"FirstExceptionInDocumentOrder",
                   {http_reply(kOk, R"({"ok":1,"eXcEpTiOn":"first","exception":"second"})")},
                   1,
                   "{\"ok\":1,\"eXcEpTiOn\":\"first\",\"exception\":\"second\"}\n",
                   "ERROR - user alice login error: first\n"},
        reply_case{"ExceptionNumber",
                   {http_reply(kOk, R"({"exception":42})")},
                   1,
                   "{\"exception\":42}\n",
                   "ERROR - user alice login error: unknown error\n"},
        reply_case{"ExceptionNull",
                   {http_reply(kOk, R"({"exception":null})")},
                   1,
                   "{\"exception\":null}\n",
                   "ERROR - user alice login error: unknown error\n"},
        reply_case{"ExceptionObject",
                   {http_reply(kOk, R"({"exception":{"code":3}})")},
                   1,
                   "{\"exception\":{\"code\":3}}\n",
                   "ERROR - user alice login error: unknown error\n"},
        reply_case{"NestedExceptionIsNotARefusal",
                   {http_reply(kOk, R"({"detail":{"exception":"x"}})")},
                   0,
                   "{\"detail\":{\"exception\":\"x\"}}\n",
                   kSuccess},
        reply_case{
            "ArrayIsASuccess", {http_reply(kOk, R"([{"exception":"x"}])")}, 0, "[{\"exception\":\"x\"}]\n", kSuccess},
        reply_case{"BareNumberIsASuccess", {http_reply(kOk, "7")}, 0, "7\n", kSuccess},
        reply_case{"StatusLineOnTheSecondLine", {"X-Banner: hello\r\n" + kOk + "\r\n\r\n{}"}, 0, "{}\n", kSuccess},
        reply_case{"BareLineFeeds", {"HTTP/1.0 200 OK\nX-A: b\n\n{}"}, 0, "{}\n", kSuccess},
        reply_case{"NoStatusLine", {"X-Banner: hello\r\nContent-Type: text/plain\r\n\r\n{}"}, 13, "", kHeaderError},
        reply_case{"MalformedStatusLines", {"HTTP/\r\nHTTP/1.0 OK\r\n\r\n{}"}, 13, "", kHeaderError},
        reply_case{"Silence", {"", reply_end::hold}, 13, "", "ERROR - timeout\n"},
        reply_case{"HeaderStopsMidway", {kOk + "\r\n", reply_end::hold}, 13, "", "ERROR - timeout\n"},
        reply_case{"HeaderClosedBeforeItsEnd", {kOk + "\r\n"}, 16, "", ""},
        reply_case{"HeaderWithoutBody", {http_reply(kOk, "")}, 16, "", ""},
        reply_case{"HeaderWithoutBodyHeldOpen", {http_reply(kOk, ""), reply_end::hold}, 16, "", ""},
        reply_case{"BodyHeldOpen", {http_reply(kOk, "{}"), reply_end::hold}, 17, "", "ERROR - connection timeout\n"},
        reply_case{"NotJson", {http_reply(kOk, "Access granted")}, 15, "Access granted\n", kJsonError},
        reply_case{"ZeroByteEndsTheText", {http_reply(kOk, std::string("{}\0junk", 7))}, 0, "{}\n", kSuccess},
        reply_case{"ResetBeforeAnyReply", {"", reply_end::reset}, 13, "", kHeaderError},
        reply_case{"ResetAfterHeader", {http_reply(kOk, ""), reply_end::reset}, 16, "", ""},
        reply_case{"ResetAfterWholeBody", {http_reply(kOk, "{}"), reply_end::reset}, 0, "{}\n", kSuccess},
        reply_case{"ResetInsideBody", {http_reply(kOk, "{\"exc"), reply_end::reset}, 15, "{\"exc\n", kJsonError},
        reply_case{"VeryLongFirstLine", {std::string(2000, 'A') + "\r\n" + kOk + "\r\n\r\n{}"}, 13, "", kHeaderError},
        reply_case{"VeryLongStatusLine", {kOk + std::string(1100, ' ') + "\r\n\r\n{}"}, 13, "", kHeaderError},
        reply_case{"HeaderLineOf1023Characters",
                   {kOk + "\r\n" + header_line(1023) + "\r\nX-B: c\r\n\r\n{}"},
                   0,
                   "{}\n",
                   kSuccess},
        reply_case{"HeaderLineOf1024CharactersEndsTheHeader",
                   {kOk + "\r\n" + header_line(1024) + "\r\nX-B: c\r\n\r\n{}"},
                   15,
                   "\r\nX-B: c\r\n\r\n{}\n",
                   kJsonError},
        reply_case{
            "BodyOfOneMebibyte", {http_reply(kOk, padded_json(1 << 20))}, 0, padded_json(1 << 20) + "\n", kSuccess},
        reply_case{"BodyOverOneMebibyte",
                   {http_reply(kOk, padded_json((1 << 20) + 1))},
                   16,
                   "",
                   "ERROR - failed to alocate memory\n"},
        reply_case{"PasswordInTheReply",
                   {http_reply(kOk, "{\"exception\":\"wrong password " + kMarkerJson + "\",\"sent\":\"" +
                                        kMarkerEncoded + "\"}")},
                   1,
                   "{\"exception\":\"wrong password ***\",\"sent\":\"***\"}\n",
                   "ERROR - user alice login error: wrong password ***\n"},
        reply_case{"PasswordInATextReply", {http_reply(kOk, "no: " + kMarker + ".")}, 15, "no: ***.\n", kJsonError}),
    [](const auto &info) { return std::string(info.param.name); });

// What a service may echo of the password, in any form it could write it in, is masked; the
// program's own message words never are, whatever the password.
struct echo_case {
  const char *name;
  std::vector<std::string> args;        // scope, user name, password
  std::optional<scripted_reply> reply;  // none: nothing listens
  int exit_code;
  std::string out;
  std::string err;
};

void PrintTo(const echo_case &c, std::ostream *os) { *os << c.name; }

class DriverEcho : public Driver, public testing::WithParamInterface<echo_case> {};

// Both outputs are compared whole, so a mask in the wrong place, or a missing one, fails the case.
TEST_P(DriverEcho, MasksOnlyWhatCameFromOutside) {
  const auto &c = GetParam();
  // Empty when the case has no reply, so nothing listens on the port.
  std::optional<auth_service> service;
  if (c.reply) service.emplace(*c.reply);
  const auto r = run_driver(c.args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DriverEcho,
    testing::Values(
        echo_case{"JsonEscapedSlashes",
                  {"vpn", "alice", "ab/cd/ef7"},
                  scripted_reply{http_reply(kOk, R"({"echo":"ab\/cd\/ef7"})")},
                  0,
                  "{\"echo\":\"***\"}\n",
                  kSuccess},
        echo_case{"UpperCasePercentCodesInTheError",
                  {"vpn", "alice", "p*q&r9"},
                  scripted_reply{http_reply(kOk, R"({"exception":"bad p%2Aq%26r9"})")},
                  1,
                  "{\"exception\":\"bad ###\"}\n",
                  "ERROR - user alice login error: bad ###\n"},
        echo_case{"PercentCodesAndPlusForABlank",
                  {"vpn", "alice", "a b~c"},
                  scripted_reply{http_reply(kOk, R"({"q":"a+b%7ec","r":"a%20b%7Ec"})")},
                  0,
                  "{\"q\":\"***\",\"r\":\"***\"}\n",
                  kSuccess},
        echo_case{"JsonEscapesOfQuoteAndBackslash",
                  {"vpn", "alice", "q\"\\z"},
                  scripted_reply{http_reply(kOk, R"({"e":"q\"\\z","f":"q\u0022\u005Cz"})")},
                  0,
                  "{\"e\":\"***\",\"f\":\"***\"}\n",
                  kSuccess},
        echo_case{"UnicodeEscapesUpToSurrogatePairs",
                  {"vpn", "alice", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"},
                  scripted_reply{http_reply(kOk, R"({"exception":"no \u00e9\u20AC\ud83d\uDE00z"})")},
                  1,
                  "{\"exception\":\"no ***\"}\n",
                  "ERROR - user alice login error: no ***\n"},
        echo_case{"MixedFormsWithinOneEcho",
                  {"vpn", "alice", "ab/cd e\"f"},
                  scripted_reply{http_reply(kOk, R"({"echo":"a\u0062%2Fcd+e\"f"})")},
                  0,
                  "{\"echo\":\"***\"}\n",
                  kSuccess},
        echo_case{"NoServiceWithAOneLetterPassword",
                  {"vpn", "alice", "p"},
                  std::nullopt,
                  11,
                  "",
                  "ERROR - error opening socket\n"},
        echo_case{"HeaderErrorWithAPasswordOfItsLetters",
                  {"vpn", "alice", "e"},
                  scripted_reply{"X-Banner: hello\r\n\r\n{}"},
                  13,
                  "",
                  kHeaderError},
        echo_case{
            "SuccessWordsStand", {"vpn", "alice", "login"}, scripted_reply{http_reply(kOk, "{}")}, 0, "{}\n", kSuccess},
        echo_case{"ErrorWordsStandTheErrorTextIsMasked",
                  {"vpn", "alice", "error"},
                  scripted_reply{http_reply(kOk, R"({"exception":"error"})")},
                  1,
                  "{\"exception\":\"***\"}\n",
                  "ERROR - user alice login error: ***\n"},
        echo_case{"TextThatIsNoJson",
                  {"vpn", "alice", "o"},
                  scripted_reply{http_reply(kOk, "not json")},
                  15,
                  "n***t js***n\n",
                  kJsonError},
        echo_case{"UserNameEqualToThePassword",
                  {"vpn", "s3cret", "s3cret"},
                  scripted_reply{http_reply(kOk, "{}")},
                  0,
                  "{}\n",
                  "INFO - user *** login success\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

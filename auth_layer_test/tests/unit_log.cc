// Messages of the client layer: level prefixes on standard error, syslog records (ident,
// facility, priority), and the replies judged in syslog mode, where nothing reaches standard
// output or error and the password reaches no record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_service.h"
#include "capture.h"
#include "sandbox.h"
#include "tal_client.h"

namespace {

// Syslog puts facility times eight plus severity in the "<PRI>" field, and facility 10 gives 80,
// so a record at level 3 carries <83> and one at level 6 carries <86>.
constexpr int kAuthpriv = 10 << 3;

// "<PRI>" and the text behind the ident of one record; pri -1 when the record is malformed.
struct record {
  int pri = -1;
  std::string text;
  bool operator==(const record &) const = default;
};

std::ostream &operator<<(std::ostream &os, const record &r) { return os << "<" << r.pri << ">" << r.text; }

// A line counts as a record only if it starts with '<' and holds the ident. Otherwise pri stays -1
// and text keeps the whole line, so stray output shows up as a mismatch instead of being dropped.
// stoi reads the digits after '<' and stops at '>', so "<86>… ident: user alice login success"
// yields {86, "user alice login success"}.
std::vector<record> parse(const std::vector<std::string> &raw) {
  std::vector<record> out;
  const std::string ident = " pam_tavrin_auth_layer: ";
  for (const auto &line : raw) {
    record r;
    const auto at = line.find(ident);
    if (line.size() > 2 && line[0] == '<' && at != std::string::npos) {
      r.pri = std::stoi(line.substr(1));
      r.text = line.substr(at + ident.size());
    } else {
      r.text = line;
    }
    out.push_back(r);
  }
  return out;
}

struct level_case {
  int level;
  std::string prefix;
};

// First argument 0 sends the message to standard error. Levels 1 to 7 get a prefix, while 0, 8 and
// -1 get none, and standard output stays empty in every case. Each call runs in its own child, so
// its output is captured alone.
TEST(LogToStandardError, EachLevelHasItsPrefix) {
  const std::vector<level_case> cases = {{0, ""},           {1, "ALERT - "},  {2, "CRITICAL - "}, {3, "ERROR - "},
                                         {4, "WARNING - "}, {5, "NOTICE - "}, {6, "INFO - "},     {7, "DEBUG - "},
                                         {8, ""},           {-1, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = run_in_child([&] {
      tal_log(0, c.level, "msg %d %s", 42, "x");
      return 0;
    });
    EXPECT_EQ(r.err, c.prefix + "msg 42 x\n");
    EXPECT_EQ(r.out, "");
  }
}

class Syslog : public testing::Test {
 protected:
  void SetUp() override {
    enter_private_network();
    sink_ = std::make_unique<syslog_sink>();
  }
  std::unique_ptr<syslog_sink> sink_;
};

TEST_F(Syslog, RecordsCarryIdentFacilityAndLevel) {
  const auto r = run_in_child([] {
    // With first argument 1, every level from 0 to 7 must become exactly one record, in order, at
    // 80 to 87, and nothing may reach the child's standard output or error.
    for (int level = 0; level < 8; ++level) tal_log(1, level, "level %d", level);
    return 0;
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  std::vector<record> expected;
  for (int level = 0; level < 8; ++level) expected.push_back({kAuthpriv + level, "level " + std::to_string(level)});
  EXPECT_EQ(parse(sink_->records()), expected);
}

// The marker holds a quote, a slash, '&', '+', a blank and non-ASCII bytes, so its raw,
// percent-encoded and JSON-escaped forms all differ. The next two constants spell those forms with
// the blank as '+', lower-case hex codes and the quote escaped by a backslash.
const std::string kMarker = "Mk9 \"pw\"/&+\xc3\xa9";
const std::string kMarkerEncoded = "Mk9+%22pw%22%2f%26%2b%c3%a9";
const std::string kMarkerJson = "Mk9 \\\"pw\\\"/&+\xc3\xa9";

struct syslog_reply_case {
  const char *name;
  scripted_reply reply;
  int result;
  std::vector<record> records;
};

void PrintTo(const syslog_reply_case &c, std::ostream *os) { *os << c.name; }

class SyslogReply : public Syslog, public testing::WithParamInterface<syslog_reply_case> {};

TEST_P(SyslogReply, JudgesTheReplyIntoRecordsOnly) {
  const auto &c = GetParam();
  const auth_service service(c.reply);
  // The lambda captures nothing because kMarker is a namespace constant. First argument 1 selects
  // syslog mode, where the exit code and the records are the only results.
  const auto r = run_in_child([] { return tal_authenticate(1, "127.0.0.1", 3132, "alice", kMarker.c_str(), "vpn"); });
  EXPECT_EQ(r.exit_code, c.result);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const auto raw = sink_->records();
  EXPECT_EQ(parse(raw), c.records);
  // Every raw line, malformed ones included, is searched for each of the three forms of the
  // password, so a leak into any record fails even when the parsed records match.
  for (const auto &line : raw)
    for (const auto &form : {kMarker, kMarkerEncoded, kMarkerJson})
      EXPECT_EQ(line.find(form), std::string::npos) << line;
}

const std::string kOk = "HTTP/1.0 200 OK";
// 83 and 86 are the error and info severities at facility 10.
constexpr int kError = kAuthpriv + 3;
constexpr int kInfo = kAuthpriv + 6;

// Exit 0 is success with an info record. Exit 1 is a refusal whose text comes from an "exception"
// key in either letter case, or "unknown error" when its value is not a string. Exits 13, 15, 16
// and 17 are header, JSON, body and timeout failures. A refusal repeating the password has each
// form replaced by ***. The oversized body holds (1 << 20) + 100 = 1,048,676 blanks ahead of "{}".
// NoBody expects exit 16 with no record at all.
INSTANTIATE_TEST_SUITE_P(
    Replies, SyslogReply,
    testing::Values(
        syslog_reply_case{"Success", {http_reply(kOk, "{}")}, 0, {{kInfo, "user alice login success"}}},
        syslog_reply_case{"Refusal",
                          {http_reply(kOk, R"({"EXCEPTION":"expired"})")},
                          1,
                          {{kError, "user alice login error: expired"}}},
        syslog_reply_case{"RefusalWithoutText",
                          {http_reply(kOk, R"({"exception":[1]})")},
                          1,
                          {{kError, "user alice login error: unknown error"}}},
        syslog_reply_case{"RefusalNamingThePassword",
                          {http_reply(kOk, "{\"exception\":\"bad " + kMarkerJson + " / " + kMarkerEncoded + "\"}")},
                          1,
                          {{kError, "user alice login error: bad *** / ***"}}},
        syslog_reply_case{
            "NotJson", {http_reply(kOk, "<html>" + kMarker + "</html>")}, 15, {{kError, "error in json decoding"}}},
        syslog_reply_case{"NoStatusLine", {"\r\n{}"}, 13, {{kError, "HTTP header error"}}},
        syslog_reply_case{"NoBody", {http_reply(kOk, "")}, 16, {}},
        syslog_reply_case{"BodyOverOneMebibyte",
                          {http_reply(kOk, std::string((1 << 20) + 100, ' ') + "{}")},
                          16,
                          {{kError, "failed to alocate memory"}}},
        syslog_reply_case{
            "BodyHeldOpen", {http_reply(kOk, "{}"), reply_end::hold}, 17, {{kError, "connection timeout"}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct mask_case {
  const char *name;
  std::string password;
  std::string body;  // a JSON text, echoed on standard output
  std::string echoed;
};

void PrintTo(const mask_case &c, std::ostream *os) { *os << c.name; }

class PasswordMask : public testing::TestWithParam<mask_case> {
 protected:
  void SetUp() override { enter_private_network(); }
};

TEST_P(PasswordMask, ReplacesEachRunOfThePasswordInTheEcho) {
  const auto &c = GetParam();
  const auth_service service({http_reply(kOk, c.body)});
  const auto r =
      run_in_child([&] { return tal_authenticate(0, "127.0.0.1", 3132, "alice", c.password.c_str(), "vpn"); });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, c.echoed + "\n");
  EXPECT_EQ(r.err, "INFO - user alice login success\n");
}

// Adjacent or overlapping occurrences join into one run, so "ababa!" with password "aba" (hits at
// 0 and 2) becomes "***!". The encoded form, with '+' for the blank and %2f, is masked like the
// raw one. A 300-byte password is matched by the 253 bytes the service got.
INSTANTIATE_TEST_SUITE_P(Runs, PasswordMask,
                         testing::Values(mask_case{"SeparateOccurrences", "pw", R"(["pw-pw"])", R"(["***-***"])"},
                                         mask_case{"AdjacentOccurrencesMakeOneRun", "ab", R"(["xababy"])",
                                                   R"(["x***y"])"},
                                         mask_case{"OverlappingOccurrences", "aba", R"(["ababa!"])", R"(["***!"])"},
                                         mask_case{"MaskIsNeverPartOfThePassword", "p*ss", R"(["p*ss"])", R"(["###"])"},
                                         mask_case{"NextMaskWhenTwoAreTaken", "*#", R"(["*#"])", R"(["???"])"},
                                         mask_case{"EncodedForm", "a b/", R"(["a+b%2f", "a b/"])", R"(["***", "***"])"},
                                         mask_case{"CutPasswordAsTheServiceGotIt", std::string(300, 'q'),
                                                   "[\"" + std::string(253, 'q') + "\"]", R"(["***"])"},
                                         mask_case{"EmptyPasswordMasksNothing", "", R"({"a":""})", R"({"a":""})"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

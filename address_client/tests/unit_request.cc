// The request line (plain form, scrambling, the refusal of settings that cannot travel) and
// the reading of reply fields into the state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvalink.h"
#include "push_ip.h"

namespace korvalink {
namespace {

// Every plain line starts with 'A' of "AuthCode=", so the first byte gives the shift: a 'D' means
// 3. Each byte but the final, unshifted newline is moved back by that shift modulo 256.
std::string unscramble(const char* line, size_t length) {
  EXPECT_GT(length, 1u);
  EXPECT_EQ(line[length - 1], '\n');
  const int shift = static_cast<unsigned char>(line[0]) - 'A';
  EXPECT_GE(shift, 1);
  EXPECT_LE(shift, 12);
  std::string plain;
  for (size_t i = 0; i + 1 < length; ++i)
    plain += static_cast<char>((static_cast<unsigned char>(line[i]) - shift) & 0xff);
  return plain;
}

// Resets every global the request line reads, because this state is static and shared by all
// tests.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    set(account, "");
    set(domain, "");
    set(hostname, "");
    set(passwd, "");
    offline = false;
    haveReply = 0;
    ec = ec2 = dnsdiff = dnsproblem = 0;
    actualIPv6[0] = 0;
    // A fixed session keeps the expected lines constant.
    std::strcpy(sessionId, "QRS");
  }
  static void set(char* target, const std::string& value) { std::strcpy(target, value.c_str()); }
};

TEST_F(Settings, RequestLineCarriesFieldsInOrder) {
  set(account, "ab");
  set(domain, "domain12");
  set(hostname, "ignored-host.example");
  set(passwd, "secret");
  std::strcpy(actualIPv6, "2001:db8::1");
  haveReply = 1;
  ec = 3;
  ec2 = 4;
  dnsdiff = 999;
  dnsproblem = 2;
  size_t length = 0;
  const char* line = buildPushIPRequest(&length);
  EXPECT_EQ(unscramble(line, length),
            "AuthCode=DOCEXAMPLES&build=111213&expire=5M&session=QRS&ec=3&ec2=4&dnsdiff=999"
            "&dnsproblem=2&ipv6=2001:db8::1&Account=ab&Domain=domain12&Passwd=secret");

  set(account, "a");
  // An account of one character leaves account mode, so the host name is sent instead; offline
  // adds "&offline=1" before the password, and haveReply 0 zeroes the counters, which is checked
  // at the end.
  offline = true;
  haveReply = 0;
  line = buildPushIPRequest(&length);
  EXPECT_EQ(unscramble(line, length),
            "AuthCode=DOCEXAMPLES&build=111213&expire=5M&session=QRS&ec=0&ec2=0&dnsdiff=0"
            "&dnsproblem=0&ipv6=2001:db8::1&Hostname=ignored-host.example&offline=1&Passwd=secret");
  EXPECT_EQ(ec + ec2 + dnsdiff + dnsproblem, 0);
}

TEST_F(Settings, EveryShiftKeepsTheLineWhole) {
  set(hostname, "host.example.org");
  set(passwd, std::string("\x7e\xf3 ok", 5));
  ASSERT_EQ(requestSettingsProblem(), nullptr);
  // Two hundred random shifts make it very likely that every shift from 1 to 12 is tried.
  for (int round = 0; round < 200; ++round) {
    size_t length = 0;
    const char* line = buildPushIPRequest(&length);
    ASSERT_EQ(std::strlen(line), length);
    ASSERT_EQ(std::memchr(line, '\n', length - 1), nullptr);
    // The last 13 characters are the 8 of "&Passwd=" and the 5-byte password.
    ASSERT_EQ(unscramble(line, length).substr(unscramble(line, length).size() - 13),
              std::string("&Passwd=\x7e\xf3 ok", 13));
  }
}

TEST_F(Settings, SettingsThatCannotTravelAreRefused) {
  const struct {
    const char* account;
    const char* domain;
    const char* hostname;
    std::string passwd;
    bool offline;
    bool refused;
  } cases[] = {
      {"ab", "domain12", "", "pw", false, false},
      {"", "", "host.example.org", "pw", false, false},
      {"ab", "domain12", "", std::string("p\xf4"), false, true},
      {"ab", "domain12", "", std::string("p\xff"), false, true},
      {"ab", "domain12", "", "p\tw", false, true},
      {"ab", "domain\n12", "", "pw", false, true},
      {"", "", "host\x01.example.org", "pw", false, true},
      // a byte that would not travel in a field that is not sent does not matter
      {"ab", "domain12", "host\x01.example.org", "pw", false, false},
      // account + domain + password: 58 characters fit, 59 do not, 48 with offline mode
      {"ab", "domain12", "", std::string(48, 'p'), false, false},
      {"ab", "domain12", "", std::string(49, 'p'), false, true},
      {"ab", "domain12", "", std::string(38, 'p'), true, false},
      {"ab", "domain12", "", std::string(39, 'p'), true, true},
      {"", "", "host.example.org", std::string(49, 'p'), false, false},
      {"", "", "host.example.org", std::string(50, 'p'), false, true},
  };
  // A line is refused when the widest plain line, with counters at INT32_MAX and a 39-character
  // IPv6 text, exceeds 253 characters. "&Hostname=host.example.org" has 26 characters against 27
  // for "&Account=ab&Domain=domain12", so it allows one more password character; "&offline=1"
  // takes 10.
  for (const auto& c : cases) {
    set(account, c.account);
    set(domain, c.domain);
    set(hostname, c.hostname);
    set(passwd, c.passwd);
    offline = c.offline;
    EXPECT_EQ(requestSettingsProblem() != nullptr, c.refused)
        << c.account << "|" << c.domain << "|" << c.hostname << "|" << c.passwd.size();
  }
}

// At the limit, 253 plain characters plus the newline make 254, so the clamp in buildPushIPRequest
// cuts nothing.
TEST_F(Settings, LongestAcceptedLineIsSentWhole) {
  set(account, "ab");
  set(domain, "domain12");
  set(passwd, std::string(48, 'p'));
  ASSERT_EQ(requestSettingsProblem(), nullptr);
  haveReply = 1;
  ec = ec2 = dnsdiff = dnsproblem = INT32_MAX;
  std::memset(actualIPv6, 'f', 39);
  actualIPv6[39] = 0;
  size_t length = 0;
  const char* line = buildPushIPRequest(&length);
  EXPECT_EQ(length, 254u);
  // The last 56 characters are "&Passwd=" and the 48 'p'.
  EXPECT_EQ(unscramble(line, length).substr(unscramble(line, length).size() - 56),
            "&Passwd=" + std::string(48, 'p'));
}

class Reply : public ::testing::Test {
 protected:
  // Sets the start values of state.cc, so a timer at 1 shows readReply left it alone and 1800
  // shows it applied the default.
  void SetUp() override {
    TimerSI = 1;
    TimerMI = TimerRI = TimerCI = TimerHI = 0;
    std::strcpy(registeredIP, "0.0.0.0");
    std::strcpy(pushIPSocketIP, "0.0.0.0");
    std::strcpy(ownIPSocketIP, "0.0.0.0");
    std::strcpy(HBSocketIP, "0.0.0.0");
    HBcode[0] = 0;
    haveReply = 0;
  }
  // The reply is copied into a zeroed area of full size, at most kBufferSize - 1 characters, like
  // a reply from recvReply.
  ReplyOutcome read(const std::string& text) {
    std::memset(reply_, 0, sizeof reply_);
    std::strncpy(reply_, text.c_str(), sizeof reply_ - 1);
    return readReply(reply_);
  }
  char reply_[kBufferSize];
};

TEST_F(Reply, FieldsSetTimersAndAddresses) {
  ASSERT_EQ(read("IP: 203.0.113.5\nSI: 600\nMI:30 RI:7 CI:8 HI:90 HB:abcdefghijklmnopqrst\n"
                 "SIP:192.0.2.1 MIP:192.0.2.2 HIP:192.0.2.3\n"),
            ReplyOutcome::kGood);
  EXPECT_STREQ(registeredIP, "203.0.113.5");
  EXPECT_EQ(haveReply, 1);
  EXPECT_EQ(TimerSI, 600);
  EXPECT_EQ(TimerMI, 30);
  EXPECT_EQ(TimerRI, 7);
  EXPECT_EQ(TimerCI, 8);
  EXPECT_EQ(TimerHI, 90);
  EXPECT_STREQ(HBcode, "abcdefghijklmnopqrst");
  EXPECT_STREQ(pushIPSocketIP, "192.0.2.1");
  EXPECT_STREQ(ownIPSocketIP, "192.0.2.2");
  EXPECT_STREQ(HBSocketIP, "192.0.2.3");
}

TEST_F(Reply, MissingKeysTakeDefaults) {
  std::strcpy(ownIPSocketIP, "198.51.100.1");
  ASSERT_EQ(read("IP:203.0.113.5 HI:5"), ReplyOutcome::kGood);
  EXPECT_EQ(TimerSI, 1800);
  EXPECT_EQ(TimerMI, 120);
  EXPECT_EQ(TimerRI, 0);
  EXPECT_EQ(TimerCI, 0);
  // HI:5 is present, but a missing HB: resets TimerHI to 3600.
  EXPECT_EQ(TimerHI, 3600);  // no heartbeat code: HI: does not count
  EXPECT_STREQ(HBcode, "");
  // Without MIP: the address check server stays as it was.
  EXPECT_STREQ(ownIPSocketIP, "198.51.100.1");
}

TEST_F(Reply, OddRepliesAreReadSafely) {
  const struct {
    const char* reply;
    ReplyOutcome outcome;
    const char* registered;
    int64_t timerSI;
  } cases[] = {
      {"blocked\n", ReplyOutcome::kBlocked, "0.0.0.0", 1},
      {"blocked", ReplyOutcome::kNoIP, "0.0.0.0", 1},
      {"blocked\nIP:1.2.3.4", ReplyOutcome::kGood, "1.2.3.4", 1800},
      {"", ReplyOutcome::kNoIP, "0.0.0.0", 1},
      {"IP:", ReplyOutcome::kGood, "0.0.0.0", 1800},
      {"IP:   \n\n", ReplyOutcome::kGood, "0.0.0.0", 1800},
      {"SI:", ReplyOutcome::kNoIP, "0.0.0.0", 1},
      {"IP:1.2.3.4 SI:", ReplyOutcome::kGood, "1.2.3.4", 1800},
      {"IP:1.2.3.4\r\nSI:60\r\n", ReplyOutcome::kGood, "0.0.0.0", 60},
      {"SIP:9.8.7.6 SI:-4", ReplyOutcome::kGood, "9.8.7.6", -4},
      {"IP:1.2.3.4 SI:abc", ReplyOutcome::kGood, "1.2.3.4", 0},
      {"IP:1.2.3.4 SI:4294967396", ReplyOutcome::kGood, "1.2.3.4", 100},
      {"MESS:see SI:5 !IP:1.2.3.4", ReplyOutcome::kGood, "1.2.3.4", 5},
      {"IP:1.2.3.4 C1:3", ReplyOutcome::kStop, "1.2.3.4", 1800},
      {"IP:1.2.3.4 MESS:bye! C1:3", ReplyOutcome::kGood, "1.2.3.4", 1800},
      {"IP:1.2.3.4 MESS:bye\nC1:3", ReplyOutcome::kGood, "1.2.3.4", 1800},
      {"IP:1.2.3.4 C1:3 MESS:bye!", ReplyOutcome::kStop, "1.2.3.4", 1800},
      {"IP:1.2.3.4 MESS:bye C1:3", ReplyOutcome::kStop, "1.2.3.4", 1800},
      {"IP:1.2.3.4 MESS:", ReplyOutcome::kGood, "1.2.3.4", 1800},
      {"IP:1.2.3.4 C1:", ReplyOutcome::kGood, "1.2.3.4", 1800},
  };
  // SetUp runs again for each case, so no case sees another's state.
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(read(c.reply), c.outcome) << c.reply;
    EXPECT_STREQ(registeredIP, c.registered) << c.reply;
    EXPECT_EQ(TimerSI, c.timerSI) << c.reply;
  }
}

// HBcode is cut at 21 characters and each address at 20, the size of its area less the zero.
TEST_F(Reply, OverlongValuesStayInsideTheirAreas) {
  const std::string longValue(60, '7');
  ASSERT_EQ(read("IP:1.2.3.4 HB:" + longValue + " SIP:" + longValue + " MIP:" + longValue),
            ReplyOutcome::kGood);
  EXPECT_EQ(std::strlen(HBcode), 21u);
  EXPECT_EQ(std::strlen(pushIPSocketIP), 20u);
  EXPECT_EQ(std::strlen(ownIPSocketIP), 20u);
  // A reply filling the whole area with a key at its very end.
  std::string full(kBufferSize - 1 - 4, ' ');
  // Here 10 characters, 240 spaces and "HIP:" fill 254 characters; nothing follows the key, so no
  // value is found and HBSocketIP keeps its value.
  ASSERT_EQ(read("IP:1.2.3.4" + full.substr(10) + "HIP:"), ReplyOutcome::kGood);
  EXPECT_STREQ(HBSocketIP, "0.0.0.0");
}

}  // namespace
}  // namespace korvalink

// SIGINT: a report while the scan waits on a pipe, for input or for room
// on standard error, exactly one more for any number of SIGINTs during a
// report (in a wait and between steps), reports that leave the scan as it
// was, and SIGINTs ignored during the final report. The expected outputs
// come from the reference model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "child_process.h"

using statist_test::Child;
using statist_test::reference_command;
using statist_test::run;
using statist_test::statist_path;
using statist_test::word_text;

namespace {

int reports_in(const std::string& out) {
  int n = 0;
  for (auto at = out.find("References: "); at != std::string::npos;
       at = out.find("References: ", at + 1))
    ++n;
  return n;
}

bool complete(const std::string& out, int reports) {
  return reports_in(out) == reports && !out.empty() && out.back() == '\n';
}

// Sleeps in its wait for input: nothing left in the pipe, blocked in ppoll.
bool waiting_for_input(const Child& child) {
  return child.input_pending() == 0 && child.blocked_in(SYS_ppoll, -1);
}

// Reads the child's output for a while and fails when a report more arrives.
void expect_no_more_reports(Child& child, const std::string& out, int reports) {
  child.wait_until([] { return false; }, 300);
  EXPECT_EQ(reports_in(out), reports);
}

// A pipe for standard output (or error) that is full before the child
// starts, so that the child's first report (or progress output) cannot be
// written until the test drains it.
struct FullPipe {
  int read_end = -1;
  int write_end = -1;
  std::string filler;
  FullPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    read_end = p[0];
    write_end = p[1];
    fcntl(write_end, F_SETPIPE_SZ, 4096);
    fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string block(512, 'F');
    for (int i = 0; i < 1024 && write(write_end, block.data(), block.size()) > 0; ++i)
      filler += block;
    fcntl(write_end, F_SETFL, 0);
    fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~FullPipe() {
    close_write_end();
    if (read_end >= 0) close(read_end);
  }
  void close_write_end() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  // Appends what is in the pipe to out; false once the pipe has ended.
  bool drain(std::string& out) const {
    char buf[4096];
    for (int i = 0; i < 1024; ++i) {
      const ssize_t got = read(read_end, buf, sizeof buf);
      if (got == 0) return false;
      if (got < 0) return true;
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
};

TEST(StatistInterrupt, ReportWhileWaitingOnAPipe) {
  const std::string data = word_text(12000, 11);
  // In the start-up read and in the main loop.
  for (size_t offset : {100u, 5000u}) {
    SCOPED_TRACE(offset);
    Child child({statist_path()});
    ASSERT_TRUE(child.write_input(data.substr(0, offset)));
    ASSERT_TRUE(child.wait_until([&] { return waiting_for_input(child); }));
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait_until([&] { return complete(child.out, 1); }));
    expect_no_more_reports(child, child.out, 1);
    ASSERT_TRUE(child.write_input(data.substr(offset)));
    ASSERT_EQ(child.finish(), 0);

    const auto expected =
        run(reference_command({"--wait-report", std::to_string(offset) + ":1"}), data);
    ASSERT_EQ(expected.status, 0);
    EXPECT_EQ(child.out, expected.out);
    EXPECT_EQ(child.err, expected.err);
  }
}

TEST(StatistInterrupt, ReportWhileProgressWaitsForAFullStandardError) {
  // The first step matches the blanks in front of the data: the reports
  // held up with the first progress output count that match.
  const std::string data = std::string(300, ' ') + word_text(20000, 15);
  FullPipe err;
  Child child({statist_path()}, -1, -1, err.write_end);
  err.close_write_end();
  ASSERT_TRUE(child.write_input(data));
  // All input taken, so the scan can only be held up by its progress output.
  ASSERT_TRUE(child.wait_until([&] {
    return child.input_pending() == 0 &&
           (child.blocked_in(SYS_ppoll, -1) || child.blocked_in(SYS_write, 2));
  }));
  for (int reports = 1; reports <= 2; ++reports) {
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait_until([&] { return complete(child.out, reports); })) << reports;
  }
  expect_no_more_reports(child, child.out, 2);
  child.close_input();
  std::string got;
  ASSERT_TRUE(child.wait_until([&] { return !err.drain(got); }));
  ASSERT_EQ(child.finish(), 0);

  const auto expected = run(reference_command({"--progress-report", "0:2"}), data);
  ASSERT_NE(expected.out.find("References: 1\n"), std::string::npos);
  EXPECT_EQ(child.out, expected.out);
  EXPECT_EQ(got, err.filler + expected.err);
}

TEST(StatistInterrupt, SigintsDuringAReportBringExactlyOneMore) {
  // Skewed class counts: the first report reduces, so the second differs.
  std::string data = word_text(3000, 5);
  for (int i = 0; i < 400; ++i)
    data += data.substr(data.size() - 1 - (i * 37 % 2900), 5) + char('A' + i % 26);
  const size_t offset = data.size();
  data += word_text(4000, 6);

  FullPipe out;
  Child child({statist_path()}, out.write_end);
  out.close_write_end();
  std::string got;
  ASSERT_TRUE(child.write_input(data.substr(0, offset)));
  ASSERT_TRUE(child.wait_until([&] { return waiting_for_input(child); }));
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_until([&] { return child.blocked_in(SYS_write, 1); }));
  for (int i = 0; i < 3; ++i) {
    child.signal(SIGINT);
    child.wait_until([] { return false; }, 20);
  }
  ASSERT_TRUE(child.wait_until([&] {
    out.drain(got);
    return complete(got, 2) && waiting_for_input(child);
  }));
  child.wait_until(
      [&] {
        out.drain(got);
        return false;
      },
      300);
  EXPECT_EQ(reports_in(got), 2);
  ASSERT_TRUE(child.write_input(data.substr(offset)));
  ASSERT_EQ(child.finish(), 0);
  ASSERT_TRUE(child.wait_until([&] { return !out.drain(got); }));

  const auto expected =
      run(reference_command({"--wait-report", std::to_string(offset) + ":2"}), data);
  ASSERT_NE(expected.out.find("reducing"), std::string::npos);
  EXPECT_EQ(got, out.filler + expected.out);
  EXPECT_EQ(child.err, expected.err);
}

TEST(StatistInterrupt, ReportsBetweenStepsLeaveTheScanAsItWas) {
  char path[] = "/tmp/statist-interrupt-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const std::string data = word_text(12 << 20, 9);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));

  lseek(fd, 0, SEEK_SET);
  Child plain({statist_path(), "-x"}, -1, fd);
  ASSERT_EQ(plain.finish(), 0);

  lseek(fd, 0, SEEK_SET);
  FullPipe out;
  Child child({statist_path(), "-x"}, out.write_end, fd);
  out.close_write_end();
  close(fd);
  // From a regular file the scan never waits: the report comes between
  // steps, and SIGINTs while it is written bring one more.
  ASSERT_TRUE(child.wait_until([&] { return child.err.size() > 13 * 64; }));
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_until([&] { return child.blocked_in(SYS_write, 1); }));
  for (int i = 0; i < 3; ++i) {
    child.signal(SIGINT);
    child.wait_until([] { return false; }, 20);
  }
  std::string got;
  ASSERT_TRUE(child.wait_until([&] { return !out.drain(got); }, 60000));
  ASSERT_EQ(child.finish(), 0);

  ASSERT_EQ(got.substr(0, out.filler.size()), out.filler);
  got.erase(0, out.filler.size());
  ASSERT_EQ(reports_in(got), 3);
  const auto final_at = got.rfind("Non-monotonities");
  EXPECT_EQ(got.substr(final_at), plain.out);
  const std::string interim = got.substr(0, final_at);
  EXPECT_EQ(interim.find("reducing"), std::string::npos);
  EXPECT_LT(std::atol(interim.c_str() + interim.rfind("References: ") + 12),
            std::atol(plain.out.c_str() + plain.out.find("References: ") + 12));
  EXPECT_EQ(child.err, plain.err);
}

TEST(StatistInterrupt, SigintDuringTheFinalReportIsIgnored) {
  const std::string data = word_text(6000, 13);
  FullPipe out;
  Child child({statist_path()}, out.write_end);
  out.close_write_end();
  ASSERT_TRUE(child.write_input(data));
  child.close_input();
  ASSERT_TRUE(child.wait_until([&] { return child.blocked_in(SYS_write, 1); }));
  child.signal(SIGINT);
  child.wait_until([] { return false; }, 20);
  child.signal(SIGINT);
  std::string got;
  ASSERT_TRUE(child.wait_until([&] { return !out.drain(got); }));
  const int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto expected = run(reference_command({}), data);
  EXPECT_EQ(got, out.filler + expected.out);
  EXPECT_EQ(child.err, expected.err);
}

}  // namespace

// What the program is built to: the C library only, no allocation, and
// positions that wrap past 2^32 after about 4 GiB of input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "child_process.h"

using statist_test::Child;
using statist_test::reference_command;
using statist_test::run;
using statist_test::statist_path;
using statist_test::word_text;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

TEST(StatistLimits, LinksOnlyTheCLibrary) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitized build links the sanitizer runtimes";
  FILE* p = popen(("readelf -d " + statist_path()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string needed;
  char line[512];
  while (fgets(line, sizeof line, p))
    if (std::string(line).find("(NEEDED)") != std::string::npos) needed += line;
  ASSERT_EQ(pclose(p), 0);
  EXPECT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
  EXPECT_EQ(needed.find('\n'), needed.size() - 1) << needed;
}

TEST(StatistLimits, AllocatesNothingWhileScanningAndReporting) {
  if (kUnderAsan)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the one the probe counts";
  char dir[] = "/tmp/statist-alloc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string count_file = std::string(dir) + "/count";
  setenv("LD_PRELOAD", ALLOC_PROBE, 1);
  setenv("ALLOC_PROBE_OUT", count_file.c_str(), 1);
  std::string counts;
  {
    Child child({statist_path(), "-g"});
    unsetenv("LD_PRELOAD");
    unsetenv("ALLOC_PROBE_OUT");
    const std::string data = word_text(300000, 17);
    ASSERT_TRUE(child.write_input(data.substr(0, 100000)));
    ASSERT_TRUE(child.wait_until(
        [&] { return child.input_pending() == 0 && child.blocked_in(SYS_ppoll, -1); }));
    child.signal(SIGINT);  // an interim report as well
    ASSERT_TRUE(
        child.wait_until([&] { return child.out.find("References") != std::string::npos; }));
    ASSERT_TRUE(child.write_input(data.substr(100000)));
    ASSERT_EQ(child.finish(), 0);
    std::ifstream in(count_file);
    std::getline(in, counts);
  }
  unlink(count_file.c_str());
  rmdir(dir);
  EXPECT_EQ(counts, "0");
}

TEST(StatistLimits, PositionsWrapPast32BitsWithoutChangingAMatch) {
  // Data that straddles the wrap of positions (input byte 2^32 - 7,937)
  // after a run of zero bytes, each 256 of which is one match at distance 1.
  // Any number of zeros that leaves the same offset modulo the window gives
  // the same scan of the text, so the model scans a short run of zeros and
  // adds the matches of the rest.
  const uint64_t wrap_at = (uint64_t{1} << 32) - 7937;
  // Random bytes around the wrap leave stored positions of every age, some
  // older than a window, in the chains and heads that the rebase rewrites.
  std::string noise(32 << 10, '\0');
  unsigned state = 5;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string text = word_text(16 << 10, 21) + noise + word_text(16 << 10, 22);
  const uint64_t zeros = wrap_at - 32768;
  const uint64_t modelled_zeros = 2 * 8192 + zeros % 8192;

  Child child({statist_path()});
  const std::string chunk(1 << 20, '\0');
  uint64_t left = zeros;
  for (int i = 0; left > 0 && i < 8192; ++i) {
    const size_t piece = left < chunk.size() ? left : chunk.size();
    ASSERT_TRUE(child.write_input(std::string_view(chunk).substr(0, piece), 60000));
    left -= piece;
  }
  ASSERT_EQ(left, 0u);
  ASSERT_TRUE(child.write_input(text));
  ASSERT_EQ(child.finish(180000), 0);

  const std::string added = "256:0:" + std::to_string((zeros - modelled_zeros) / 256);
  const auto expected =
      run(reference_command({"--add-matches", added}), std::string(modelled_zeros, '\0') + text);
  ASSERT_EQ(expected.status, 0);
  EXPECT_EQ(child.out, expected.out);
  // One progress output per 4,096 bytes read: a step reads at most 257
  // bytes, so each shows the 4 K it has just passed.
  std::string progress;
  char field[32];
  for (uint64_t k = 0; k <= (zeros + text.size() - 1) / 4096; ++k) {
    std::snprintf(field, sizeof field, "%5dK\b\b\b\b\b\b", static_cast<int>(4 * k));
    progress += field;
  }
  EXPECT_TRUE(child.err == progress) << "progress differs, " << child.err.size() << " bytes";
}

}  // namespace

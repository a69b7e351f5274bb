// The report over counts set directly: 64-bit sums and thresholds with
// millions of matches, what a report leaves in the live class counts, the
// node choice of the Huffman build and the integer square root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report.h"

namespace {

using namespace statist;

// Fixture for the report, which reads and changes global state (length_counts, distance_counts,
// references, reduced), so each test must start from a known state.
class Report : public testing::Test {
 protected:
  // SetUp zeroes every global the report reads, so a test starts with no matches and no earlier
  // reduction.
  void SetUp() override {
    std::memset(length_counts, 0, sizeof length_counts);
    std::memset(distance_counts, 0, sizeof distance_counts);
    references = 0;
    reduced = 0;
  }
  // Captures everything show_statistics prints to standard output, so a test can compare the whole
  // text.
  static std::string report() {
    testing::internal::CaptureStdout();
    show_statistics();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Report, MillionsOfMatchesReportCorrectly) {
  const struct {
    const char* name;
    int short_count, long_count, short_length, long_length;
    const char* statistics;
  } cases[] = {
      {"2,000,000 of 5 and 1,000,000 of 9", 2000000, 1000000, 5, 9,
       "Average match length: 6.33\n"
       "Percentile 99.9: 9\nPercentile 99.5: 9\nPercentile 99.0: 9\nPercentile 97.0: 9\n"
       "Percentile 95.0: 9\nPercentile 90.0: 9\nPercentile 80.0: 9\nPercentile 70.0: 9\n"
       "Percentile 50.0: 5\nSigma: 1.9\nReferences: 3000000\n"},
      // 999 x 300,000,000 and 100 x the sum of lengths pass 2^32.
      {"200,000,000 of 255 and 100,000,000 of 3", 100000000, 200000000, 3, 255,
       "Average match length: 171.00\n"
       "Percentile 99.9: 255\nPercentile 99.5: 255\nPercentile 99.0: 255\nPercentile 97.0: 255\n"
       "Percentile 95.0: 255\nPercentile 90.0: 255\nPercentile 80.0: 255\nPercentile 70.0: 255\n"
       "Percentile 50.0: 255\nSigma: 118.7\nReferences: 300000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once per test, so each case calls it again; otherwise the previous case's
    // counts would add to this one's.
    SetUp();
    length_counts[c.short_length] = c.short_count;
    length_counts[c.long_length] = c.long_count;
    references = c.short_count + c.long_count;
    // All matches go in distance class 0, which gives the fixed class-zero code lines expected
    // below. Worked average for the first case: (2,000,000×5 + 1,000,000×9) / 3,000,000 =
    // 19,000,000 / 3,000,000 = 6.33.
    distance_counts[0] = static_cast<uint64_t>(references);
    EXPECT_EQ(report(), std::string("Non-monotonities are in: 59, 60, 61, \b\b.\n"
                                    "1,0,0,0,0,3,58,0 (uncertainty = 3)\n") +
                            c.statistics);
  }
}

TEST_F(Report, FittingCountsAreLeftAsTheyAre) {
  // Counts rise slowly: 1000, 1037, 1074 and so on. The test expects a code of at most 8 levels,
  // so there is no "reducing" line, the counts are unchanged and reduced stays 0.
  for (unsigned c = 0; c < DISTANCE_CLASSES; ++c) distance_counts[c] = 1000 + 37 * c;
  uint64_t before[DISTANCE_CLASSES];
  std::memcpy(before, distance_counts, sizeof before);
  const std::string out = report();
  EXPECT_EQ(out.find("reducing"), std::string::npos);
  EXPECT_EQ(std::memcmp(before, distance_counts, sizeof before), 0);
  EXPECT_EQ(reduced, 0);
}

// Counts doubling from class to class need a code far deeper than 8 levels.
void set_doubling_counts() {
  // Class c gets 2^(20−c), which runs from 1,048,576 for class 0 down to 2 for class 19. Classes
  // 20 and up stay 0 from SetUp.
  for (unsigned c = 0; c < 20; ++c) distance_counts[c] = uint64_t{1} << (20 - c);
}

// With reduced at 0, the test expects the first pass to lift only the zero classes to 1. Every
// later pass halves all counts, rounding up.
TEST_F(Report, FirstReducingPassOfTheRunOnlyLiftsZeros) {
  set_doubling_counts();
  const std::string out = report();
  ASSERT_NE(out.find("Huffman tree has more than 8 levels, reducing...\n"), std::string::npos);
  EXPECT_EQ(reduced, 1);
  // Every pass after the first halved the counts, rounding up; none is 0.
  int passes = 0;
  for (auto at = out.find("reducing"); at != std::string::npos; at = out.find("reducing", at + 1))
    ++passes;
  // The first pass lifted zeros without halving, so the count of halvings is one less than the
  // count of "reducing" lines.
  const uint64_t halvings = static_cast<uint64_t>(passes - 1);
  for (unsigned c = 0; c < 20; ++c) {
    uint64_t expected = uint64_t{1} << (20 - c);
    for (uint64_t h = 0; h < halvings; ++h) expected = (expected + 1) / 2;
    EXPECT_EQ(distance_counts[c], expected) << "class " << c;
  }
  for (unsigned c = 20; c < DISTANCE_CLASSES; ++c)
    EXPECT_EQ(distance_counts[c], 1u) << "class " << c;
}

TEST_F(Report, LaterReportHalvesInItsFirstReducingPass) {
  set_doubling_counts();
  // Once reduced is 1, the first pass halves too, so class 0 is halved once for every "reducing"
  // line.
  reduced = 1;  // as after an earlier report that had to reduce
  const std::string out = report();
  ASSERT_NE(out.find("reducing"), std::string::npos);
  int passes = 0;
  for (auto at = out.find("reducing"); at != std::string::npos; at = out.find("reducing", at + 1))
    ++passes;
  uint64_t expected = uint64_t{1} << 20;
  for (int h = 0; h < passes; ++h) expected = (expected + 1) / 2;
  EXPECT_EQ(distance_counts[0], expected);
  EXPECT_EQ(distance_counts[40], 1u);
  // The code that was printed fills the 256 units of 8 levels.
  const auto line = out.substr(out.find('\n', out.rfind("Non-monotonities")) + 1);
  int n[9] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d,%d,%d", &n[1], &n[2], &n[3], &n[4], &n[5],
                        &n[6], &n[7], &n[8]),
            8);
  int units = 0, codes = 0;
  for (int d = 1; d <= 8; ++d) {
    // A code of depth d takes 2^(8−d) of the 256 units that 8 levels offer. For example, one
    // depth-1 code takes 128 units. A complete code's units add up to exactly 256.
    units += n[d] << (8 - d);
    codes += n[d];
  }
  EXPECT_EQ(units, 256);
  EXPECT_EQ(codes, 62);
}

TEST_F(Report, NodeChoiceTakesSmallestLowestIndexAndSkipsCappedCounts) {
  // The expected order takes 0 at index 6 first, then 1 at index 4. The two 3s come next, the
  // lower index (1) before index 3. Then come 5 at index 0 and NODE_COUNT_CAP−1 at index 5. The
  // counts at or over the cap, at indices 2 and 7, come last.
  const uint64_t counts[] = {5, 3, NODE_COUNT_CAP, 3, 1, NODE_COUNT_CAP - 1, 0, NODE_COUNT_CAP + 5};
  clear_huffman_tables(0);
  std::memcpy(distance_counts, counts, sizeof counts);
  const int k = sizeof counts / sizeof counts[0];
  // Below the cap first, then what is left (only past the Part's limits).
  const int order[] = {6, 4, 1, 3, 0, 5, 2, 7};
  for (int expected : order) EXPECT_EQ(take_smallest_node(k), expected);
}

TEST(Isqrt64, IsTheFloorOfTheSquareRoot) {
  const uint64_t cases[][2] = {
      {0, 0},
      {1, 1},
      {2, 1},
      {3, 1},
      {4, 2},
      {15, 3},
      {16, 4},
      {99, 9},
      {100, 10},
      {366, 19},
      {1134250, 1065},
      {uint64_t{1} << 32, uint64_t{1} << 16},
      {(uint64_t{1} << 62) - 1, (uint64_t{1} << 31) - 1},
      {uint64_t{1} << 62, uint64_t{1} << 31},
      {0xFFFFFFFE00000001u, 0xFFFFFFFFu},  // (2^32 - 1)^2
      {0xFFFFFFFE00000000u, 0xFFFFFFFEu},  // one below it
      {UINT64_MAX, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(isqrt64(c[0]), c[1]) << c[0];
  // x runs 1, 4, 13, 40 and on, tripling each time. Staying below 2^60 keeps (r+1)² from
  // overflowing 64 bits, so these checks prove r is the floor of the square root.
  for (uint64_t x = 1; x < (uint64_t{1} << 60); x = x * 3 + 1) {
    const uint64_t r = isqrt64(x);
    EXPECT_LE(r * r, x);
    EXPECT_GT((r + 1) * (r + 1), x);
  }
}

}  // namespace

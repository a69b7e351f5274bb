// The rebase of stored positions when the current position wraps past 2^32.
#include <gtest/gtest.h>

#include <cstring>

#include "scanner.h"

namespace {

using namespace statist;

TEST(Rebase, KeepsDistancesAndDropsWhatIsOlderThanAWindow) {
  const struct {
    uint32_t before, after;
  } cases[] = {
      {0, 0},                     // none stays none
      {0xFFFFFFFFu, 8191},        // the byte before the wrap: distance 1 from 8,192
      {0xFFFFFFFFu - 7935, 256},  // distance 7,936, the farthest that matches
      {0xFFFFE001u, 1},           // 8,191 back, out of reach but kept as it lies below
      {0xFFFFE000u, 0},           // exactly a window back
      {0xFFFFDFFFu, 0},           // older: would land above the new position
      {0x80000000u, 0},
      {7937, 0},  // from the start of a long run
  };
  std::memset(chain_links, 0, sizeof chain_links);
  std::memset(hash_heads, 0, sizeof hash_heads);
  for (unsigned i = 0; i < std::size(cases); ++i) {
    chain_links[i * 1000] = cases[i].before;
    hash_heads[i * 2000 + 1] = cases[i].before;
  }
  EXPECT_EQ(rebase_positions(0), 8192u);
  for (unsigned i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].before);
    EXPECT_EQ(chain_links[i * 1000], cases[i].after);
    EXPECT_EQ(hash_heads[i * 2000 + 1], cases[i].after);
  }
}

}  // namespace

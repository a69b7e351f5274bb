// The report: Huffman build over the distance classes, the 8-level fit test
// and its reduction passes, and the match-length statistics.
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace statist {

int gx_level;
// 0 until the first reduction pass, then 1 for the rest of the run, so a later report that reduces
// halves at once.
int reduced;
uint64_t distance_counts[HUFFMAN_NODES];
uint16_t node_used[HUFFMAN_NODES];
uint16_t node_parent[HUFFMAN_NODES];
// Indexed by code length; only 1 to 6 come from the tree, while 7 and 8 are derived in
// show_code_lengths.
uint16_t code_length_counts[MAX_CODE_LENGTH + 1];

namespace {

// Nodes are built in index order from 62, so the last one, 122, joins the last two and is the
// root.
constexpr int ROOT = HUFFMAN_NODES - 1;
constexpr int SHORT_CODES = 6;  // lengths counted from the tree itself
// The whole code space in units of one 8-bit code: a code of length d takes 2^(8-d) of the 256.
constexpr int CODE_UNITS = 1 << MAX_CODE_LENGTH;
// Descending, so the percentile loop meets them in order as the length falls from 256.
constexpr int PERMILLE[] = {999, 995, 990, 970, 950, 900, 800, 700, 500};

// errno of the first report that did not reach standard output whole, 0 while all did.
int first_output_error;

// Node k always finds two unused nodes below it (124 - k remain, 2 at k = 122); class counts are
// kept and only internal nodes are cleared.
void build_huffman_tree() {
  clear_huffman_tables(DISTANCE_CLASSES);
  for (int k = DISTANCE_CLASSES; k < static_cast<int>(HUFFMAN_NODES); ++k) {
    const int a = take_smallest_node(k);
    const int b = take_smallest_node(k);
    distance_counts[k] = distance_counts[a] + distance_counts[b];
    node_parent[a] = node_parent[b] = static_cast<uint16_t>(k);
  }
}

int leaf_depth(int leaf) {
  int depth = 0;
  for (int node = leaf; node != ROOT; node = node_parent[node]) ++depth;
  return depth;
}

// Counts the short codes and prints the classes coded shorter than a lower
// class; returns the sum of how much shorter each of them is.
int count_codes_and_show_non_monotonities() {
  std::memset(code_length_counts, 0, sizeof code_length_counts);
  std::fputs("Non-monotonities are in: ", stdout);
  int running = 0;
  int uncertainty = 0;
  bool listed = false;
  for (int c = 0; c < static_cast<int>(DISTANCE_CLASSES); ++c) {
    const int depth = leaf_depth(c);
    if (depth <= SHORT_CODES) ++code_length_counts[depth];
    // running is the deepest code among lower classes; e.g. depths 3, 5, 4 list class 2 and add 1
    // to the uncertainty.
    if (running > depth) {
      std::printf("%d, ", c);
      uncertainty += running - depth;
      listed = true;
    } else {
      running = depth;
    }
  }
  // On a terminal the backspaces step back over the trailing ", ", or over "in: " when nothing was
  // listed.
  std::fputs(listed ? "\b\b.\n" : "\b\b\b\babsent.\n", stdout);
  return uncertainty;
}

// Halves the class counts; the first pass of the run only lifts zeros to 1.
void reduce_class_counts() {
  // Rounding up keeps every count at 1 or more, e.g. 5 becomes 3 and 1 stays 1.
  for (unsigned c = 0; c < DISTANCE_CLASSES; ++c) {
    if (distance_counts[c] == 0)
      distance_counts[c] = 1;
    else if (reduced)
      distance_counts[c] = (distance_counts[c] + 1) / 2;
  }
  reduced = 1;
}

void show_code_lengths() {
  int uncertainty;
  int sevens;
  int deep;
  for (;;) {
    build_huffman_tree();
    uncertainty = count_codes_and_show_non_monotonities();
    deep = static_cast<int>(DISTANCE_CLASSES);
    int units = CODE_UNITS;
    for (int d = 1; d <= SHORT_CODES; ++d) {
      deep -= code_length_counts[d];
      units -= code_length_counts[d] << (MAX_CODE_LENGTH - d);
    }
    // With only 7- and 8-bit deep codes, 2·sevens + eights = units and sevens + eights = deep, so
    // sevens = units - deep: units 50 and deep 40 give 10 and 30.
    sevens = units - deep;
    if (sevens >= 0 && sevens <= deep) break;
    std::puts("Huffman tree has more than 8 levels, reducing...");
    reduce_class_counts();
  }
  code_length_counts[7] = static_cast<uint16_t>(sevens);
  code_length_counts[8] = static_cast<uint16_t>(deep - sevens);
  std::printf("%d,%d,%d,%d,%d,%d,%d,%d (uncertainty = %d)\n", code_length_counts[1],
              code_length_counts[2], code_length_counts[3], code_length_counts[4],
              code_length_counts[5], code_length_counts[6], code_length_counts[7],
              code_length_counts[8], uncertainty);
}

void show_length_statistics() {
  uint64_t matches = 0;
  uint64_t sum = 0;
  for (int n = MIN_MATCH; n <= MAX_MATCH; ++n) {
    matches += static_cast<uint64_t>(length_counts[n]);
    sum += static_cast<uint64_t>(n) * static_cast<uint64_t>(length_counts[n]);
  }
  // With no matches the divisions use 1, and the report prints zeros.
  if (matches == 0) matches = 1;
  // Two decimals of the mean: sum 1000 over 300 matches gives 3 and (100000 / 300) % 100 = 33,
  // printed 3.33.
  const uint64_t hundredths = 100 * sum / matches % 100;
  std::printf("Average match length: %d.%02d\n", static_cast<int>(sum / matches),
              static_cast<int>(hundredths));

  uint64_t shorter = matches;
  unsigned next = 0;
  // shorter counts matches below n; each percentile prints the first n from the top with at most
  // that share shorter: 1000 matches, 2 of 256 and the rest of 3, give 99.9 at 256 and all others
  // at 3.
  for (int n = MAX_MATCH; n >= MIN_MATCH && next < std::size(PERMILLE); --n) {
    shorter -= static_cast<uint64_t>(length_counts[n]);
    for (; next < std::size(PERMILLE) &&
           shorter <= static_cast<uint64_t>(PERMILLE[next]) * matches / 1000;
         ++next)
      std::printf("Percentile %d.%d: %d\n", PERMILLE[next] / 10, PERMILLE[next] % 10, n);
  }

  // The deviation is taken around the mean rounded to a whole length, rounding up from .50.
  const int64_t rounded = static_cast<int64_t>(sum / matches + (hundredths >= 50 ? 1 : 0));
  uint64_t squares = 0;
  for (int n = MIN_MATCH; n <= MAX_MATCH; ++n) {
    const int64_t off = n - rounded;
    squares += static_cast<uint64_t>(off * off) * static_cast<uint64_t>(length_counts[n]);
  }
  // The variance times 100 has sigma times 10 as its root: variance 2.25 gives 225, root 15,
  // printed 1.5.
  const uint64_t sigma = isqrt64(100 * squares / matches);
  std::printf("Sigma: %d.%1d\n", static_cast<int>(sigma / 10), static_cast<int>(sigma % 10));
}

}  // namespace

void clear_huffman_tables(int first) {
  std::memset(distance_counts + first, 0, (HUFFMAN_NODES - first) * sizeof distance_counts[0]);
  std::memset(node_used, 0, sizeof node_used);
  std::memset(node_parent, 0, sizeof node_parent);
}

int take_smallest_node(int k) {
  auto smallest_below = [k](uint64_t limit) {
    int pick = -1;
    for (int i = 0; i < k; ++i)
      if (!node_used[i] && distance_counts[i] < limit &&
          (pick < 0 || distance_counts[i] < distance_counts[pick]))
        pick = i;
    return pick;
  };
  // Nodes at or above the cap are passed over while any smaller unused node remains.
  int pick = smallest_below(NODE_COUNT_CAP);
  // Only with a thousand million matches and more: the capped nodes are
  // taken last, smallest first, so that the tree stays whole.
  if (pick < 0) pick = smallest_below(UINT64_MAX);
  node_used[pick] = 1;
  return pick;
}

// Digit-by-digit binary root: each of the 32 steps brings the top two bits of x into rest and
// keeps the next root bit when rest holds 4·root + 1; e.g. x = 10 gives 3.
uint64_t isqrt64(uint64_t x) {
  uint64_t root = 0;
  uint64_t rest = 0;
  for (int step = 0; step < 32; ++step) {
    rest = (rest << 2) | (x >> 62);
    x <<= 2;
    root <<= 1;
    const uint64_t trial = (root << 1) | 1;
    if (rest >= trial) {
      rest -= trial;
      root |= 1;
    }
  }
  return root;
}

void show_statistics() {
  show_code_lengths();
  show_length_statistics();
  std::printf("References: %ld\n", references);
  // A failure with errno 0 still counts, as EIO; only the first failing report sets the error, and
  // later ones keep it.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && first_output_error == 0)
    first_output_error = errno != 0 ? errno : EIO;
}

int output_error() { return first_output_error; }

}  // namespace statist

// The scan: start-up, the main loop with its lazy step, the chain walk and
// the rebase of positions. See scanner.h for the design.
#include "scanner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input.h"
#include "interrupt.h"
#include "report.h"

namespace statist {

unsigned char window[WINDOW_SIZE + MAX_MATCH];
uint32_t hash_heads[HASH_SIZE];
uint32_t chain_links[WINDOW_SIZE];
int search_depth;
int match_index;
int length_counts[MAX_MATCH + 1];
long references;
long bytes_read;
long progress_mark;

static_assert(sizeof window > (WINDOW_SIZE - 1) + MAX_MATCH,
              "the quick check reads up to 256 bytes past the last window index");

namespace {

// Bytes mirrored past the end of the window (one less than a full match,
// the last index is only ever read by a quick check that cannot succeed).
constexpr unsigned MIRRORED = MAX_MATCH - 1;
constexpr unsigned BLANKS_FROM = FIRST_POSITION - 1 - MIRRORED;  // 7,681
constexpr uint32_t LOWEST_UNWRAPPED = MAX_DISTANCE;              // below: wrapped past 2^32
constexpr long PROGRESS_STEP = 4096;

uint32_t current_position;
unsigned write_index;
int lookahead;

inline unsigned index_of(uint32_t position) { return position & WINDOW_MASK; }

inline void insert_position(uint32_t position) {
  const unsigned i = index_of(position);
  const unsigned h = (window[i] + 8u * window[i + 1] + 64u * window[i + 2]) & (HASH_SIZE - 1);
  chain_links[i] = hash_heads[h];
  hash_heads[h] = position;
}

inline void store_byte(int byte) {
  window[write_index] = static_cast<unsigned char>(byte);
  if (write_index < MIRRORED) window[write_index + WINDOW_SIZE] = static_cast<unsigned char>(byte);
  write_index = (write_index + 1) & WINDOW_MASK;
}

// Takes the next input byte into the window; false at the end of the input.
inline bool take_byte() {
  const int byte = read_input_byte();
  if (byte < 0) return false;
  store_byte(byte);
  ++bytes_read;
  return true;
}

inline void move_on() {
  if (++current_position < LOWEST_UNWRAPPED) current_position = rebase_positions(current_position);
  insert_position(current_position);
}

// Copies count bytes to the write index and its mirror, wrapping at the end.
inline void store_bytes(const unsigned char* bytes, unsigned count) {
  while (count > 0) {
    const unsigned room = WINDOW_SIZE - write_index;
    const unsigned piece = count < room ? count : room;
    std::memcpy(window + write_index, bytes, piece);
    if (write_index < MIRRORED) {
      const unsigned mirrored = MIRRORED - write_index;
      std::memcpy(window + WINDOW_SIZE + write_index, bytes, piece < mirrored ? piece : mirrored);
    }
    write_index = (write_index + piece) & WINDOW_MASK;
    bytes += piece;
    count -= piece;
  }
}

// Moves on by steps positions, reading one byte for each while input lasts.
inline void advance(int steps) {
  if (buffered_input() >= steps && current_position <= UINT32_MAX - steps) {
    // Same result as byte by byte: the bytes that these insertions hash are
    // in the window either way, and the bytes taken (256 and more positions
    // ahead, less than a window) never share an index with them.
    store_bytes(take_buffered_input(steps), static_cast<unsigned>(steps));
    bytes_read += steps;
    for (int s = 0; s < steps; ++s) insert_position(++current_position);
    return;
  }
  while (steps-- > 0) {
    if (!take_byte()) --lookahead;
    move_on();
  }
}

// Common prefix of the 256 bytes at a and b, eight bytes at a time.
inline int common_prefix(const unsigned char* a, const unsigned char* b) {
  for (int n = 0; n < MAX_MATCH; n += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, sizeof x);
    std::memcpy(&y, b + n, sizeof y);
    if (const uint64_t diff = x ^ y) return n + __builtin_ctzll(diff) / 8;
  }
  return MAX_MATCH;
}

inline int capped(int length) { return length < lookahead ? length : lookahead; }

void count_match(int length, uint32_t position, int index) {
  const uint32_t distance = (position - static_cast<uint32_t>(index)) & WINDOW_MASK;
  ++length_counts[length];
  ++distance_counts[(distance - 1) / DISTANCES_PER_CLASS];
  ++references;
}

// Writes all of text to standard error. While standard error takes no more
// (a full pipe), the scan waits where SIGINT reaches it, so a report asked
// for meanwhile is printed at once; a write that fails drops the rest.
void write_progress(const char* text, size_t size) {
  while (size > 0 && wait_for_descriptor(STDERR_FILENO, POLLOUT)) {
    const ssize_t put = write(STDERR_FILENO, text, size);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    text += put;
    size -= static_cast<size_t>(put);
  }
}

void show_progress() {
  if (bytes_read <= progress_mark) return;
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%5dK\b\b\b\b\b\b", static_cast<int>(bytes_read / 1024));
  write_progress(text, static_cast<size_t>(n));
  progress_mark += PROGRESS_STEP;
}

// Fills the look-ahead and the blanks in front of it; the bytes read.
int start_up() {
  clear_huffman_tables(0);
  init_hash_table();
  write_index = FIRST_POSITION;
  int got = 0;
  for (int byte; got < MAX_MATCH && (byte = read_input_byte()) >= 0; ++got) store_byte(byte);
  bytes_read = got;
  // 255 blanks, then the zero byte at index 7,936 in front of the data.
  std::memset(window + BLANKS_FROM, ' ', MIRRORED);
  for (uint32_t p = BLANKS_FROM; p <= FIRST_POSITION; ++p) insert_position(p);
  return got;
}

// One step of the main loop: a literal, a match, or the lazy pair of both.
inline void scan_step() {
  const int length = capped(longest_match(2 - MAX_MATCH, current_position) + MAX_MATCH);
  if (length <= 2) {
    advance(1);
  } else if (length >= search_depth) {
    count_match(length, current_position, match_index);
    advance(length);
  } else {
    const int remembered = match_index;
    if (!take_byte()) --lookahead;
    move_on();
    const int next = capped(longest_match(length - MAX_MATCH, current_position) + MAX_MATCH);
    if (next > length) {
      count_match(next, current_position, match_index);
      advance(next);
    } else {
      count_match(length, current_position - 1, remembered);
      advance(length - 1);
    }
  }
}

}  // namespace

void init_hash_table() {
  std::memset(hash_heads, 0, sizeof hash_heads);
  // 127 >> level would shift by 32 or more from level 32 on; 1 from level 7.
  if (gx_level < 0)
    search_depth = 512;
  else if (gx_level >= 7)
    search_depth = 1;
  else
    search_depth = (127 >> gx_level) + 1;
}

int longest_match(int beat_minus_max, uint32_t position) {
  int best = beat_minus_max + MAX_MATCH;
  int budget = search_depth;
  const uint32_t lowest = position - MAX_DISTANCE;
  const unsigned char* const here = window + index_of(position);
  uint32_t candidate = chain_links[index_of(position)];
  while (candidate >= lowest) {
    const unsigned i = index_of(candidate);
    const unsigned char* const there = window + i;
    if (there[best] == here[best]) {
      const int length = common_prefix(there, here);
      if (length <= best) {
        if (--budget <= 0) break;
      } else {
        match_index = static_cast<int>(i);
        if (length == MAX_MATCH) return 0;
        best = length;
        budget -= 3;
        if (budget <= 0) break;
      }
    }
    candidate = chain_links[i];
  }
  return best - MAX_MATCH;
}

uint32_t rebase_positions(uint32_t position) {
  const uint32_t rebased = position + WINDOW_SIZE;
  auto shift = [rebased](uint32_t& p) {
    if (p == 0) return;
    p += WINDOW_SIZE;
    if (p > rebased) p = 0;
  };
  for (uint32_t& p : chain_links) shift(p);
  for (uint32_t& p : hash_heads) shift(p);
  return rebased;
}

void scan_input() {
  lookahead = start_up();
  if (lookahead == 0) return;
  current_position = FIRST_POSITION;
  while (lookahead > 0) {
    scan_step();
    show_progress();
    report_if_requested();
  }
}

}  // namespace statist

// The LZ77 match scanner of statist.
//
// The scan runs the match search of an LZ77 coder over standard input and
// counts what such a coder would emit, without coding anything:
//
//  - A sliding window of 8,192 bytes plus a 256-byte look-ahead. Position p
//    (a 32-bit counter) lives at index p mod 8,192. Indexes 8,192 to 8,446
//    mirror indexes 0 to 254, so the 256 bytes from any index are contiguous
//    and a comparison never has to wrap.
//  - Hash chains over three-byte prefixes: `hash_heads` holds the newest
//    position per hash, `chain_links` (one entry per window index) the
//    position inserted before it with the same hash. 0 means none; positions
//    start at 7,937 so that 0 always lies below the reachable distance.
//  - A search budget per match search. A candidate must first agree with
//    the current position at the offset of the best length so far (the quick
//    check, free of budget) before it is compared in full; of equally long
//    matches the most recent one wins.
//  - One-step lazy evaluation: a match shorter than the budget is held back
//    while the next position is searched, and the longer of the two wins.
//
// Positions wrap past 2^32 after about 4 GiB; `rebase_positions` then moves
// every stored position up by one window so that distances stay the same.
//
// All state is static and of fixed size; nothing is allocated.
#pragma once

#include <cstdint>

namespace statist {

constexpr unsigned WINDOW_SIZE = 8192;
constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
constexpr int MAX_MATCH = 256;
constexpr int MIN_MATCH = 3;
constexpr uint32_t MAX_DISTANCE = 7936;
constexpr unsigned HASH_SIZE = 16384;
constexpr unsigned DISTANCE_CLASSES = 62;
constexpr unsigned DISTANCES_PER_CLASS = 128;
constexpr uint32_t FIRST_POSITION = 7937;

// The search reads at most MAX_MATCH bytes past the last window index (the
// quick check at offset 256 when the length to beat is a full match).
extern unsigned char window[WINDOW_SIZE + MAX_MATCH];
extern uint32_t hash_heads[HASH_SIZE];
extern uint32_t chain_links[WINDOW_SIZE];
extern int search_depth;
extern int match_index;

// Counts read by the report; they only grow.
extern int length_counts[MAX_MATCH + 1];
extern long references;
extern long bytes_read;
extern long progress_mark;

// Runs the whole scan over standard input; returns at its end.
void scan_input();
// Empties the hash heads and sets the search depth from the level.
void init_hash_table();
// Longest match at position against its chain; takes the length to beat
// minus 256 and returns the best length minus 256 (0 for a full match).
// Sets match_index whenever it takes a longer candidate.
int longest_match(int beat_minus_max, uint32_t position);
// Moves every stored position up by one window; returns position + 8,192.
uint32_t rebase_positions(uint32_t position);

}  // namespace statist

// The statistics report of statist and the level chosen on its command line.
//
// The report builds a Huffman code over the 62 distance classes, halves the
// class counts until the code needs no more than 8 levels, and prints the
// code-length counts with the length statistics of the matches. It runs at
// the end of the scan and at each SIGINT during it, over the live counts: a
// report that has to reduce rewrites the class counts the scan goes on with.
#pragma once

#include <cstdint>

#include "scanner.h"

namespace statist {

constexpr unsigned HUFFMAN_NODES = 2 * DISTANCE_CLASSES - 1;  // 123, root last
constexpr unsigned MAX_CODE_LENGTH = 8;
// Nodes whose count reaches this are left for last (see take_smallest_node).
constexpr uint64_t NODE_COUNT_CAP = (uint64_t{1} << 30) - 1;

extern int gx_level;
extern int reduced;
// 0 to 61: matches per distance class; 62 to 122: internal nodes.
extern uint64_t distance_counts[HUFFMAN_NODES];
extern uint16_t node_used[HUFFMAN_NODES];
extern uint16_t node_parent[HUFFMAN_NODES];
extern uint16_t code_length_counts[MAX_CODE_LENGTH + 1];

// Prints the report on standard output and flushes it.
void show_statistics();
// errno of the first report that could not be written whole (a write or its
// flush failed), 0 while every report was.
int output_error();
// Unused node below k with the smallest count (lowest index on ties), marked used.
int take_smallest_node(int k);
// Zeroes distance_counts from first on, and all node marks and parents.
void clear_huffman_tables(int first);
// The largest integer whose square is at most x.
uint64_t isqrt64(uint64_t x);

}  // namespace statist

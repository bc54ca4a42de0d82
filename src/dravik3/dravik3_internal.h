// Internals of the transform shared between its source files and its unit
// tests. Nothing outside src/dravik3 and tests/dravik3 includes this.
#pragma once
#include <cstdint>

#include "dravik3/dravik3.h"

namespace dravik3 {

// One thread's tables of the forward transform, rebuilt for every block.
// Zero when allocated (NewSortTables).
struct SortTables {
  // Bucket starts; may be lent while no block is encoded (LendBucketTable,
  // the engine's own tables only). A small block (few keys) keeps its n
  // two-byte keys here in ascending order instead, and finds bucket starts
  // by search.
  alignas(16) int32_t r[65537];
  // Bucket fill pointers, one per two-byte key (for a small block: scratch
  // of n entries, then one per bucket at its start slot).
  int32_t fill[65536];
  // First slot of each group (contexts beginning with byte c, c = 0 .. 255;
  // position 0 first in its group), n at index 256.
  int32_t group[257];
  // Group starts (next free slot of each group in the last pass).
  int32_t cnt[256];
};

// Work tables of the inverse transform (decode.cpp), rebuilt for every
// block and used by nothing else. Blocks are inverted by one thread, the
// run's main thread, one at a time.
struct InverseTables;
struct InverseTablesDelete {
  void operator()(InverseTables* t) const noexcept;
};
// New inverse tables; nullptr when the memory is not there.
std::unique_ptr<InverseTables, InverseTablesDelete> NewInverseTables();

struct Engine {
  // The index array: set.block + 1 entries. The sorting kernel works in it
  // while a block sorts (begin_block); between blocks it may be lent
  // (LendIndexArea).
  int32_t* sa = nullptr;
  TransformSettings set;
  TransformReport report;
  SortTablesPtr tables;  // the run's main thread's
  std::unique_ptr<InverseTables, InverseTablesDelete> inverse;
  bool indexLent = false;
  bool bucketsLent = false;

  void Report(const char* text) const {
    if (report) report(text);
  }
};

}  // namespace dravik3

// Sets up the calling thread's periodic solver tables for blocks of block
// bytes. Returns the bytes they stand for in the memory report, or 0 when an
// allocation failed.
int32_t PrepareGroups(int32_t block);

// The forward transform without the coder, in the engine's own tables and
// index array: prints the progress letters D, W and E, reverses the block
// when the order is not 0, sorts it and leaves the output byte of slot j in
// e.sa[j] for j = 0 .. n-1. Returns the primary index.
// REQUIRES: 1 <= n <= the block size; p[-420 .. -1] are zero; p[n] exists.
// Leaves p reversed (by the order) and p[n] = 0.
int32_t TransformBlock(Engine& e, uint8_t* p, int32_t n);

// The inverse transform without the coder: the n output bytes L[0 .. n-1]
// and the primary index give back the block, which is written over L in
// the order it had before encoding (the engine's order as when it was
// encoded) and then handed to sink as one span. Prints "\bH". Any L and
// primary in range are safe: every access stays within L, the index array
// and fixed tables.
// REQUIRES: 1 <= n <= the block size; 0 <= primary < n.
void InvertBlock(Engine& e, uint8_t* L, int32_t n, int32_t primary, BlockSink sink);

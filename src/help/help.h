// The sorting kernel of the transform: a multikey quicksort on 4-byte words
// for the seeds of one bucket, with an insertion sort for small ranges, a
// deeper two-word quicksort for contexts that agree beyond 200 bytes, a deep
// comparison that learns long repeats, and a solver for periodic ranges.
//
// Addresses are signed byte offsets from the first byte of the block being
// sorted (offset 0 is s[0]); negative offsets down to -kMaxDepth lie in the
// zero area in front of the block. A depth pointer boff names, for a position
// v, the word of the four bytes at offsets boff + v ... boff + v + 3, read as
// a little-endian number (so its most significant byte is the highest one,
// the direction in which contexts run). getdeep(x) = -x.
#pragma once
#include <cstdint>

// Zero bytes the caller keeps in front of every block that is sorted.
constexpr int32_t kZeroArea = 420;  // maxdp

// Statistics of the run. Zero at start, never reset during a run; counted by
// the kernel, printed by the transform's statistics line.
struct SortStats {
  int32_t LimSt;     // most learnt entries the repeat table has held (<= 80)
  int32_t LimGr;     // largest group number the periodic solver reached
  int32_t SmartIns;  // insertion-sort runs that left at least one tie group
  int32_t DeepRay;   // calls of the deep quicksort, recursive ones included
  int32_t Magnito;   // periodic-solver runs that passed their preconditions
};
// The figures of the blocks sorted on the calling thread: each thread that
// sorts counts its own, and a thread that sorts blocks for another hands
// each block's figures over (merge_stats), so the run's line comes out the
// same whatever thread sorted which block.
extern constinit thread_local SortStats g_stats;

// Adds one block's figures to the calling thread's g_stats: the greatest of
// LimSt and LimGr, the sums of the counts. Merging per-block figures gives
// the same line in any order, and in the order of the blocks.
void merge_stats(const SortStats& block);

// Allocates the periodic solver's tables for a run: maxgr + 1 group records
// and maxgr group numbers (at least one byte). Frees the tables of an earlier
// run first. Returns false when an allocation failed. The tables belong to
// the calling thread (every thread that sorts needs its own) and live until
// the process ends, the next call or free_groups on that thread.
bool alloc_groups(int32_t maxgr);
// Frees the calling thread's solver tables; a thread that sorted blocks
// calls it before it ends.
void free_groups();

// Starts the sort of one block on the calling thread (each thread sorts its
// own block, in its own kernel state): s is its first byte, n its length, sa
// the index array the ranges live in, block the run's block size (n <=
// block; the periodic solver's keys are offsets from it). Resets the repeat
// table (its base entry covers the whole block, no learnt entries).
// REQUIRES: s[-kMaxDepth .. -1] are zero and stay so while the block sorts;
// s[0 .. n-1] stay unchanged until the block's last sort_range returns.
void begin_block(const uint8_t* s, int32_t n, int32_t* sa, int32_t block);

// Sorts sa[first .. last-1], positions of the current block whose contexts
// agree above the word at boff, into ascending context order.
// REQUIRES: begin_block was called for this block; 1 <= each position <= n-1;
// -201 <= boff <= -5 (the first word lies in the block or the zero area).
void sort_range(int32_t first, int32_t last, int32_t boff);

// The induced seed sort: puts the seeds of a block of n bytes, each bucket's
// in ascending context order, where sort_range would leave them, in time
// linear in n whatever the data, without the kernel and without its
// statistics. Every slot of sa other than the buckets' seed slots and
// position 0's slot is left undefined (the induction passes fill them).
// s: the block (contexts run towards s[0]); s[n] is set to 255.
// sa: n + 1 entries, all of them work space.
// start: bucket starts, 65,537 entries (bucket k = first byte << 8 | second
// byte; position 0 takes the first slot of bucket s[0] << 8, whose start
// counts it). group: the 257 group starts (start[c << 8], n at 256).
// groupFree: the first slot of each group after position 0.
// scratch: 65,536 entries of work space.
// Returns false, with sa undefined, when the reduced string's bucket table
// fits neither the free part of sa nor scratch (seeds nearly every second
// byte and over 65,536 different seed substrings); the caller then sorts the
// block with the kernel.
// REQUIRES: 2 <= n; s[-1] == 0.
bool SortSeedsInduced(uint8_t* s, int32_t n, int32_t* sa, const int32_t* start, const int32_t* group,
                      const int32_t* groupFree, int32_t* scratch);

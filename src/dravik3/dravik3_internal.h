// Internals of the transform shared between its source files and its unit
// tests. Nothing outside src/dravik3 and tests/dravik3 includes this.
#pragma once
#include <cstdint>

namespace dravik3 {

// The index array: the block size of PrepareEngine + 1 entries, allocated by
// PrepareEngine and freed by ReleaseEngine. The sorting kernel works in it
// while a block sorts (begin_block); between blocks it may be lent
// (LendIndexArea).
extern int32_t* sa;
// The tables below exist once per thread (thread-local): two threads may
// transform two blocks at once, each in its own tables. Zero at a thread's
// start; constinit, so no access goes through an initialisation check. The
// bucket table lent out (LendBucketTable) is that of the thread that lends
// it: the run's main thread. Their addresses are not handed to the C
// library's memory functions (memset, memcpy, std::copy of them): the
// sanitizers' null-argument check misreads a thread-local address.

// Bucket starts of the forward transform; may be lent while no block is
// encoded (LendBucketTable). A small block (few keys) keeps its n two-byte
// keys here in ascending order instead, and finds bucket starts by search.
extern constinit thread_local int32_t r[65537];
// Bucket fill pointers of the forward transform, one per two-byte key (for a
// small block: scratch of n entries, then one per bucket at its start slot).
// Rebuilt for every block by the forward transform; no one else uses them.
extern constinit thread_local int32_t fill[65536];
// First slot of each group of the forward transform (contexts beginning with
// byte c, c = 0 .. 255; position 0 first in its group), n at index 256.
// Rebuilt for every block.
extern constinit thread_local int32_t group[257];
// Group starts (next free slot of each group in the last pass) of the
// forward transform. Rebuilt for every block; the inverse keeps its own.
extern constinit thread_local int32_t cnt[256];

// True when the index area or the bucket table is out on loan.
bool IndexAreaLent();
bool BucketTableLent();

}  // namespace dravik3

// Sets up the calling thread's periodic solver tables for blocks of st.block
// bytes. Returns the bytes they stand for in the memory report, or 0 when an
// allocation failed.
int32_t PrepareGroups();

// The forward transform without the coder: prints the progress letters D, W
// and E, reverses the block when st.order is not 0, sorts it and leaves the
// output byte of slot j in sa[j] for j = 0 .. n-1. Returns the primary index.
// REQUIRES: 1 <= n <= st.block; sa holds n + 1 entries; p[-420 .. -1] are
// zero; p[n] exists. Leaves p reversed (by st.order) and p[n] = 0.
int32_t TransformBlock(uint8_t* p, int32_t n);

// The inverse transform without the coder: the n output bytes L[0 .. n-1]
// and the primary index give back the block, which is written over L in
// the order it had before encoding (st.order as when it was encoded) and
// then handed to sink as one span. Prints "\bH". Any L and primary in
// range are safe: every access stays within L, sa and fixed tables.
// REQUIRES: 1 <= n <= st.block; 0 <= primary < n; sa holds n entries.
void InvertBlock(uint8_t* L, int32_t n, int32_t primary, BlockSink sink);

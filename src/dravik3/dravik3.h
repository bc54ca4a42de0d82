// The BWT engine: forward transform of one block, its inverse, and the
// run-level set-up of the transform's tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "help/help.h"

// Space that must be zero in front of every block handed to EncodeBlock: the
// kernel's zero area.
constexpr int kMaxDepth = kZeroArea;  // maxdp

// Transform part of the run set-up: allocates the index array for n-byte
// blocks, sets up the solver's tables and adds the bytes they stand for to
// total. Returns 0 on success, -1 if an allocation failed.
int PrepareEngine(int32_t n, uint64_t& total);
// Prints the statistics when st.info >= 2 and frees the index array; every
// loan ends with it.
void ReleaseEngine();

// Transforms the n bytes at p and codes them into the open coded stream: the
// length first, so n = 0 codes nothing else.
// REQUIRES: 0 <= n <= st.block; p[-420..-1] are zero; p[n] exists (it is
// overwritten and the caller restores it); nothing is out on loan. The
// block's bytes are not meaningful afterwards.
void EncodeBlock(uint8_t* p, int32_t n);

// Decodes the next block of the open coded stream into the area p (room for
// st.block + 1 bytes, used as work space) and hands every restored byte, in
// order, to sink. Returns the block length, 0 for the end block.
// REQUIRES: the index area is not out on loan. The inverse transform never
// touches the bucket table, so that may stay lent while blocks decode.
uint32_t DecodeBlock(uint8_t* p, void (*sink)(unsigned char));

// Statistics print of the run (information level 2).
void PrintStats();

namespace dravik3 {

// Lending of the transform's work tables while their owner is idle. A loan
// is one region at a time: lending what is out already, or returning what is
// not, is a fault (checked in the assertion build), and so is coding a block
// while the tables it uses are out (EncodeBlock, DecodeBlock above). The
// bytes hold nothing meaningful when lent; the transform overwrites them
// after the return.

// The index array's first 4 * n bytes (n: the block size of PrepareEngine),
// 16-byte aligned: the solid name table while names are gathered.
std::span<std::byte> LendIndexArea();
void ReturnIndexArea();

// The bucket table (65537 entries, 4-byte aligned): genius mode's fragment
// table while a directory is cut and grouped, and a group's fragment entries
// while its block is decoded.
std::span<std::byte> LendBucketTable();
void ReturnBucketTable();

}  // namespace dravik3

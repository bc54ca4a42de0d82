// The BWT engine: forward transform of one block, its inverse, and the
// run-level set-up of the transform's tables.
#pragma once
#include <cstdint>
#include <cstdio>

// Space that must be zero in front of every block handed to EncodeBlock.
constexpr int kMaxDepth = 420;  // maxdp

// The index array: st.block + 1 entries, allocated by PrepareEngine and
// freed by ReleaseEngine. Between blocks its first 4*st.block bytes are lent
// to the container as the solid name table.
extern int32_t* sa;

// The bucket table r (65537 entries). While no block is being encoded it is
// lent to genius mode as the fragment table (9362 records of 28 bytes).
extern int32_t r[65537];

// Transform and coder part of the run set-up: initialises the coder's model,
// allocates the index array for n-byte blocks, sets up the solver's tables,
// binds the coder to f with mode (1 compress, 2 extract) and adds the bytes
// it stands for to total. Returns 0 on success, -1 if an allocation failed.
int PrepareEngine(int32_t n, uint8_t mode, FILE* f, uint64_t& total);
// Prints the statistics when st.info >= 2 and frees the index array.
void ReleaseEngine();

// Transforms the n bytes at p and codes them into the open coded stream: the
// length first, so n = 0 codes nothing else.
// REQUIRES: 0 <= n <= st.block; p[-420..-1] are zero; p[n] exists (it is
// overwritten and the caller restores it). The block's bytes are not
// meaningful afterwards.
void EncodeBlock(uint8_t* p, int32_t n);

// Decodes the next block of the open coded stream into the area p (room for
// st.block + 1 bytes, used as work space) and hands every restored byte, in
// order, to sink. Returns the block length, 0 for the end block.
uint32_t DecodeBlock(uint8_t* p, void (*sink)(unsigned char));

// Statistics print of the run (information level 2).
void PrintStats();

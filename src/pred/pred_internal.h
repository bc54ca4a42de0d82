// State shared by the block pipeline's source files (and its tests).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pred/pred.h"

// A chunk of 4096 block positions, as the fragmentator rates it.
struct Chunk {
  int32_t mark;  // 0 free, 1 blocked by a neighbouring cut, 2 chosen as a cut
  int32_t peak;  // greatest window difference seen at a position inside the chunk
  int32_t at;    // block position at which peak was first reached
};

namespace pred {

// The pipeline's module-wide state. Set by Predator::Prepare, freed by
// Predator::Release; the buffers are reused by every block of the run.
struct PipelineState {
  int32_t bs = 0;             // BS: the run's block size
  uint8_t* cbin = nullptr;    // first byte of the block area (mem + 420)
  Chunk* lotab = nullptr;     // fragmentator's chunk table, lomax records
  int32_t lomax = 0;          // (BS >> 12) + 1
  FILE* fout = nullptr;       // output of Predator::Extract; nullptr drops the bytes
};
extern PipelineState g_pipe;

// Genius mode's tables, both in the transform's bucket table and only while
// it is lent. Compression: frag is taken by the first AddChain of a
// directory and returned by GroupFragments once the groups are written out,
// before the first group is encoded. Extraction: a group's fragment entries
// (12 bytes each, as stored) are read before its block is decoded, which
// leaves the bucket table alone, and returned by EndGroup.
struct GeniusState {
  Chain* frag = nullptr;          // kMaxFragments records + 1 sentinel, while lent
  int32_t nfa = 0;                // records in use
  int32_t cfid = 0;               // file index AddChain stores in new records
  int64_t cbase = 0;              // offset in the file of the byte at cbin
  uint8_t* group = nullptr;       // the entries of the group being decoded, while lent
  uint32_t groupSize = 0;         // entries at group
  // Per file index of the directory being packed: its size when it was cut
  // (its fragments cover exactly that), and whether a failure to read it as
  // measured was reported already (once per file). Set by ChainFile, read
  // and emptied by EncodeGroups.
  std::vector<int64_t> sizes;
  std::vector<uint8_t> failed;
};
extern GeniusState g_genius;

// Encodes one block where it lies: zeroes the 420 bytes in front, keeps the
// byte after it, reports progress. The fragment handler of plain blocks.
void PackBlock(uint8_t* p, int32_t n);

// Records one fragment of the current genius file. The fragment handler of
// genius mode.
void AddChain(uint8_t* p, int32_t n);

// Reads exactly n bytes from f into p; what the file does not deliver is
// zero-filled (all of it when f is null: a file that vanished). Returns
// false when f delivered fewer than n bytes.
bool ReadExactly(FILE* f, uint8_t* p, size_t n);

}  // namespace pred
